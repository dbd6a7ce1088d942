"""Block compression: a method byte in front, the best of a method list wins,
a block that does not shrink by at least one byte is stored as it is."""

import bz2
import lzma
import struct
import zlib

from .implode import implode, explode, ImplodeError

DEFLATE = 2
IMPLODE = 8
BZIP2 = 16
LZMA = 18
SPARSE = 32
SPARSE_DEFLATE = 34
SPARSE_BZIP2 = 48

# Stages of each method, in compression order.
STAGES = {
    DEFLATE: (DEFLATE,),
    IMPLODE: (IMPLODE,),
    BZIP2: (BZIP2,),
    LZMA: (LZMA,),
    SPARSE: (SPARSE,),
    SPARSE_DEFLATE: (SPARSE, DEFLATE),
    SPARSE_BZIP2: (SPARSE, BZIP2),
}

# Methods whose format carries its own integrity check.
SELF_CHECKED = (DEFLATE, BZIP2, LZMA)

LZMA_HEAD = 14  # filter byte, 5 property bytes, 8-byte length
LZMA_MAX_DICT = 1 << 26
LZMA_MIN_DICT = 1 << 12  # the smallest dictionary the encoder accepts


class DecompressError(Exception):
    pass


class UnknownMethod(Exception):
    pass


def _window_bits(n):
    bits = 8
    while bits < 15 and n > (1 << bits):
        bits += 1
    return bits


def _deflate(data, param):
    level = {1: 9, 2: 1}.get(param, zlib.Z_DEFAULT_COMPRESSION)
    c = zlib.compressobj(level, zlib.DEFLATED, _window_bits(len(data)), 8)
    return c.compress(data) + c.flush()


def _bzip2(data, param):
    return bz2.compress(data, 9)


def _lzma(data, param):
    dict_size = LZMA_MIN_DICT
    while dict_size <= len(data) and dict_size < LZMA_MAX_DICT:
        dict_size <<= 1
    filt = {"id": lzma.FILTER_LZMA1, "dict_size": dict_size,
            "mode": lzma.MODE_NORMAL, "nice_len": 64}
    alone = lzma.compress(data, format=lzma.FORMAT_ALONE, filters=[filt])
    # The stream's own head says "length unknown"; ours carries the length.
    return b"\x00" + alone[:5] + struct.pack("<Q", len(data)) + alone[13:]


def sparse_encode(data):
    """Zero-run coding: big-endian length, then literal and zero runs."""
    n = len(data)
    out = bytearray(struct.pack(">I", n))
    pos = 0
    while n - pos >= 4:
        start = pos
        while pos < n and not (data[pos:pos + 3] == b"\x00\x00\x00"):
            pos += 1
        lit = pos - start
        while lit > 129:
            out.append(0xFF)
            out += data[start:start + 128]
            start += 128
            lit -= 128
        if lit == 129:
            out.append(0x80)
            out += data[start:start + 1]
            start += 1
            lit -= 1
        if lit:
            out.append(0x80 | (lit - 1))
            out += data[start:start + lit]
        z = 0
        while pos < n and data[pos] == 0:
            pos += 1
            z += 1
        while z > 133:
            out.append(0x7F)
            z -= 130
        if 130 < z <= 133:
            out.append(0x00)
            z -= 3
        if z >= 3:
            out.append(z - 3)
    rest = data[pos:]
    if rest:
        if any(rest):
            out.append(0xFF)
            out += rest
        else:
            out.append(0x7F)
    return bytes(out)


def sparse_decode(block, capacity):
    if len(block) < 5:
        raise DecompressError("sparse block too short")
    n = struct.unpack_from(">I", block)[0]
    if n > capacity:
        raise DecompressError("sparse length %d beyond %d" % (n, capacity))
    out = bytearray()
    pos = 4
    while len(out) < n:
        if pos >= len(block):
            raise DecompressError("sparse runs end early")
        b = block[pos]
        pos += 1
        if b & 0x80:
            k = min((b & 0x7F) + 1, n - len(out))
            if pos + k > len(block):
                raise DecompressError("sparse literal past the block")
            out += block[pos:pos + k]
            pos += k
        else:
            out += bytes(min((b & 0x7F) + 3, n - len(out)))
    return bytes(out)


ENCODERS = {DEFLATE: _deflate, BZIP2: _bzip2, LZMA: _lzma,
            SPARSE: lambda d, p: sparse_encode(d)}


def _stage(method, data, param, with_implode):
    """One stage with the gain rule: at most input length - 2 bytes."""
    enc = ENCODERS.get(method)
    if method == IMPLODE and with_implode:
        enc = lambda d, p: implode(d)  # noqa: E731
    if enc is None or len(data) < 3:
        return None
    try:
        out = enc(data, param)
    except Exception:
        return None
    return out if len(out) <= len(data) - 2 else None


def compress(data, methods, with_implode=False):
    """Compress one block with a list of (method, parameter) pairs.
    Returns (block, needs_checksum). The library's own compressor never
    implodes; `with_implode` makes method 8 real so that fixtures hold it."""
    data = bytes(data)
    if not methods:
        return data, True
    best, best_method = data, None
    for method, param in methods:
        if method not in STAGES:
            raise UnknownMethod(method)
        cur = data
        for stage in STAGES[method]:
            cur = _stage(stage, cur, param, with_implode)
            if cur is None:
                break
        if cur is None:
            continue
        candidate = len(cur) + 1
        # A later method that ties with an earlier winner replaces it.
        if candidate < len(best) or (best_method is not None and candidate == len(best)):
            best, best_method = bytes([method]) + cur, method
    return best, best_method not in SELF_CHECKED


def _inflate(data, capacity):
    d = zlib.decompressobj()
    try:
        out = d.decompress(data, capacity)
    except zlib.error as e:
        raise DecompressError("inflate: %s" % e)
    if not d.eof:
        raise DecompressError("inflate: stream does not end within %d bytes" % capacity)
    return out


def _bunzip2(data, capacity):
    d = bz2.BZ2Decompressor()
    try:
        out = d.decompress(data, capacity)
    except (OSError, ValueError) as e:
        raise DecompressError("bzip2: %s" % e)
    if not d.eof:
        raise DecompressError("bzip2: stream does not end within %d bytes" % capacity)
    return out


def _unlzma(data, capacity):
    if len(data) <= 13:
        raise DecompressError("lzma block too short")
    if data[0] != 0 or data[1] > 224:
        raise DecompressError("lzma filter or property byte bad")
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    try:
        return d.decompress(data[1:], capacity)
    except lzma.LZMAError as e:
        raise DecompressError("lzma: %s" % e)


def _unimplode(data, capacity):
    try:
        return explode(data, capacity)
    except ImplodeError as e:
        raise DecompressError("explode: %s" % e)


def implode_sector(data):
    """A sector of a file in the implode format: no method byte; stored as it
    is unless imploding makes it shorter."""
    out = implode(data)
    return (out, True) if len(out) < len(data) else (bytes(data), False)


def explode_sector(block, expected):
    if len(block) == expected:
        return bytes(block)
    return _unimplode(block, expected)


DECODERS = {DEFLATE: _inflate, BZIP2: _bunzip2, LZMA: _unlzma,
            SPARSE: sparse_decode, IMPLODE: _unimplode}


def decompress(block, expected):
    """Decode one block to at most `expected` bytes; returns the bytes."""
    block = bytes(block)
    if expected < len(block) or not block:
        raise DecompressError("size error %d %d" % (expected, len(block)))
    if len(block) == expected:
        return block
    method = block[0]
    if method not in STAGES:
        raise DecompressError("unrecognized compression type %d" % method)
    cur = block[1:]
    for stage in reversed(STAGES[method]):
        cur = DECODERS[stage](cur, expected)
    return cur
