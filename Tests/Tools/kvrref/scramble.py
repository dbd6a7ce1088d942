"""The keystream scrambler of tables and sectors."""

import struct

from .table import T, SCRAMBLE_SLICE, SCRAMBLE_ACC_START, SCRAMBLE_KEY_STEP, SCRAMBLE_KEY_ROTATE

M32 = 0xFFFFFFFF


def _step_key(k):
    rot = ((k >> SCRAMBLE_KEY_ROTATE) | (k << (32 - SCRAMBLE_KEY_ROTATE))) & M32
    return (rot + SCRAMBLE_KEY_STEP) & M32


def _walk(data, key, forward):
    n = len(data) // 4
    words = struct.unpack_from("<%dI" % n, data)
    out = []
    k = key & M32
    acc = SCRAMBLE_ACC_START
    for w in words:
        acc = (acc + T[SCRAMBLE_SLICE + (k & 0xFF)]) & M32
        o = w ^ ((k + acc) & M32)
        plain = w if forward else o
        out.append(o)
        k = _step_key(k)
        acc = (plain + acc * 33 + 3) & M32
    return struct.pack("<%dI" % n, *out) + bytes(data[n * 4:])


def scramble(data, key):
    """Scramble whole 32-bit words; a tail of 1-3 bytes stays plain."""
    return _walk(bytes(data), key, True)


def descramble(data, key):
    return _walk(bytes(data), key, False)
