"""PKWARE Data Compression Library implode format with uncoded literals:
an encoder (the library never writes this format, the tool does so that
readers can be tested on it) and the matching decoder."""

# Huffman code lengths in compact form: each byte is (count - 1) << 4 | length.
_LENGTH_CODE = (2, 35, 36, 53, 38, 23)
_DISTANCE_CODE = (2, 20, 53, 230, 247, 151, 248)
_LENGTH_BASE = (3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264)
_LENGTH_EXTRA = (0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8)
END_LENGTH = 519
MAX_MATCH = 518


class ImplodeError(Exception):
    pass


def _lengths(compact):
    out = []
    for b in compact:
        out += [b & 15] * ((b >> 4) + 1)
    return out


def _canonical(lengths):
    """Code of each symbol: canonical, shorter codes first, then by symbol."""
    codes = [0] * len(lengths)
    code = 0
    for n in range(1, max(lengths) + 1):
        for sym, ln in enumerate(lengths):
            if ln == n:
                codes[sym] = code
                code += 1
        code <<= 1
    return codes


_LEN_LENGTHS = _lengths(_LENGTH_CODE)
_DIST_LENGTHS = _lengths(_DISTANCE_CODE)
_LEN_CODES = _canonical(_LEN_LENGTHS)
_DIST_CODES = _canonical(_DIST_LENGTHS)
_LEN_DECODE = {(ln, c): s for s, (ln, c) in enumerate(zip(_LEN_LENGTHS, _LEN_CODES))}
_DIST_DECODE = {(ln, c): s for s, (ln, c) in enumerate(zip(_DIST_LENGTHS, _DIST_CODES))}


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        self.acc |= (value & ((1 << count) - 1)) << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):
        # Codes travel first bit first, each bit inverted.
        for i in range(length - 1, -1, -1):
            self.bits(((code >> i) & 1) ^ 1, 1)

    def finish(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def _length_symbol(length):
    for s in range(16):
        if _LENGTH_BASE[s] <= length < _LENGTH_BASE[s] + (1 << _LENGTH_EXTRA[s]):
            return s
    raise ValueError(length)


def implode(data, dict_bits=6):
    """Compress with uncoded literals and a 1, 2 or 4 KiB window (bits 4-6)."""
    if dict_bits not in (4, 5, 6):
        raise ValueError("dictionary bits must be 4, 5 or 6")
    window = 64 << dict_bits
    w = _BitWriter()
    w.bits(0, 8)
    w.bits(dict_bits, 8)
    heads = {}
    pos, n = 0, len(data)
    while pos < n:
        length, dist = _longest_match(data, pos, heads, window)
        if length >= 2:
            s = _length_symbol(length)
            w.bits(1, 1)
            w.code(_LEN_CODES[s], _LEN_LENGTHS[s])
            w.bits(length - _LENGTH_BASE[s], _LENGTH_EXTRA[s])
            shift = 2 if length == 2 else dict_bits
            d = dist - 1
            w.code(_DIST_CODES[d >> shift], _DIST_LENGTHS[d >> shift])
            w.bits(d, shift)
        else:
            length = 1
            w.bits(0, 1)
            w.bits(data[pos], 8)
        for p in range(pos, min(pos + length, n - 2)):
            heads.setdefault(data[p:p + 3], []).append(p)
        pos += length
    s = _length_symbol(END_LENGTH)
    w.bits(1, 1)
    w.code(_LEN_CODES[s], _LEN_LENGTHS[s])
    w.bits(END_LENGTH - _LENGTH_BASE[s], _LENGTH_EXTRA[s])
    return w.finish()


def _longest_match(data, pos, heads, window):
    best, best_dist = 0, 0
    limit = min(MAX_MATCH, len(data) - pos)
    for p in reversed(heads.get(data[pos:pos + 3], [])[-32:]):
        dist = pos - p
        if dist > window:
            break
        k = 0
        while k < limit and data[p + k] == data[pos + k]:
            k += 1
        if k > best:
            best, best_dist = k, dist
    if best < 3 and pos >= 1:
        # Two-byte matches reach back 256 bytes at most.
        for dist in range(1, min(pos, 256) + 1):
            if data[pos - dist:pos - dist + 2] == data[pos:pos + 2] and limit >= 2:
                return 2, dist
        return 0, 0
    return best, best_dist


class _BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.acc = 0
        self.n = 0

    def bits(self, count):
        while self.n < count:
            if self.pos >= len(self.data):
                raise ImplodeError("stream ends early")
            self.acc |= self.data[self.pos] << self.n
            self.pos += 1
            self.n += 8
        v = self.acc & ((1 << count) - 1)
        self.acc >>= count
        self.n -= count
        return v

    def decode(self, table):
        code = 0
        for length in range(1, 14):
            code = (code << 1) | (self.bits(1) ^ 1)
            sym = table.get((length, code))
            if sym is not None:
                return sym
        raise ImplodeError("bad code")


def explode(data, capacity):
    """Decode into at most `capacity` bytes."""
    r = _BitReader(bytes(data))
    literal_mode, dict_bits = r.bits(8), r.bits(8)
    if literal_mode != 0:
        raise ImplodeError("coded literals are not read by this tool")
    if dict_bits not in (4, 5, 6):
        raise ImplodeError("dictionary size %d" % dict_bits)
    out = bytearray()
    while True:
        if r.bits(1):
            s = r.decode(_LEN_DECODE)
            length = _LENGTH_BASE[s] + r.bits(_LENGTH_EXTRA[s])
            if length == END_LENGTH:
                return bytes(out)
            shift = 2 if length == 2 else dict_bits
            dist = (r.decode(_DIST_DECODE) << shift) + r.bits(shift) + 1
            if dist > len(out):
                raise ImplodeError("distance %d beyond the output" % dist)
            if len(out) + length > capacity:
                raise ImplodeError("output beyond %d bytes" % capacity)
            for _ in range(length):
                out.append(out[-dist])
        else:
            if len(out) >= capacity:
                raise ImplodeError("output beyond %d bytes" % capacity)
            out.append(r.bits(8))
