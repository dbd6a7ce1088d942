"""Name hashes: the four table-driven kinds and the 64-bit Jenkins hash."""

from .table import T, HASH_START, HASH_SECOND_START

KIND_SLOT = 0
KIND_CHECK_A = 1
KIND_CHECK_B = 2
KIND_FILE_KEY = 3

JENKINS_MAX_CHARS = 259

M32 = 0xFFFFFFFF


def _as_bytes(name):
    return name.encode("utf-8", "surrogateescape") if isinstance(name, str) else bytes(name)


def name_hash(name, kind):
    """Table hash of a name: case-blind, '/' equal to '\\'."""
    if not 0 <= kind <= 3:
        raise ValueError("hash kind must be 0-3")
    h = HASH_START
    s = HASH_SECOND_START
    base = kind * 256
    for c in _as_bytes(name):
        if 0x61 <= c <= 0x7A:
            c -= 0x20
        elif c == 0x2F:
            c = 0x5C
        h = ((h + s) & M32) ^ T[base + c]
        s = (c + h + s * 33 + 3) & M32
    return h


def _rot(x, k):
    return ((x << k) | (x >> (32 - k))) & M32


def _mix(a, b, c):
    a = (a - c) & M32; a ^= _rot(c, 4);  c = (c + b) & M32
    b = (b - a) & M32; b ^= _rot(a, 6);  a = (a + c) & M32
    c = (c - b) & M32; c ^= _rot(b, 8);  b = (b + a) & M32
    a = (a - c) & M32; a ^= _rot(c, 16); c = (c + b) & M32
    b = (b - a) & M32; b ^= _rot(a, 19); a = (a + c) & M32
    c = (c - b) & M32; c ^= _rot(b, 4);  b = (b + a) & M32
    return a, b, c


def _final(a, b, c):
    c ^= b; c = (c - _rot(b, 14)) & M32
    a ^= c; a = (a - _rot(c, 11)) & M32
    b ^= a; b = (b - _rot(a, 25)) & M32
    c ^= b; c = (c - _rot(b, 16)) & M32
    a ^= c; a = (a - _rot(c, 4)) & M32
    b ^= a; b = (b - _rot(a, 14)) & M32
    c ^= b; c = (c - _rot(b, 24)) & M32
    return a, b, c


def hashlittle2(data, pc=0, pb=0):
    """lookup3 hashlittle2 over bytes; returns (primary c, secondary b)."""
    length = len(data)
    a = b = c = (0xDEADBEEF + length + pc) & M32
    c = (c + pb) & M32
    if length == 0:
        return c, b
    pos = 0
    while length - pos > 12:
        a = (a + int.from_bytes(data[pos:pos + 4], "little")) & M32
        b = (b + int.from_bytes(data[pos + 4:pos + 8], "little")) & M32
        c = (c + int.from_bytes(data[pos + 8:pos + 12], "little")) & M32
        a, b, c = _mix(a, b, c)
        pos += 12
    tail = data[pos:] + bytes(12 - (length - pos))
    a = (a + int.from_bytes(tail[0:4], "little")) & M32
    b = (b + int.from_bytes(tail[4:8], "little")) & M32
    c = (c + int.from_bytes(tail[8:12], "little")) & M32
    a, b, c = _final(a, b, c)
    return c, b


def jenkins_name_hash(name):
    """64-bit name hash of the extended tables: lower case, '\\' separators,
    at most 259 bytes, primary result in the high half."""
    raw = _as_bytes(name)[:JENKINS_MAX_CHARS]
    norm = bytes(c + 0x20 if 0x41 <= c <= 0x5A else (0x5C if c == 0x2F else c)
                 for c in raw)
    primary, secondary = hashlittle2(norm, 1, 2)
    return (primary << 32) | secondary


def base_name(name):
    """The part after the last '/' or '\\'."""
    raw = _as_bytes(name)
    cut = max(raw.rfind(b"/"), raw.rfind(b"\\"))
    return raw[cut + 1:]


def file_key(name, offset=0, file_size=0, adjusted=False):
    """Scrambling key of a file; the adjusted form mixes in its place and size."""
    key = name_hash(base_name(name), KIND_FILE_KEY)
    if adjusted:
        key = ((key + (offset & M32)) & M32) ^ (file_size & M32)
    return key
