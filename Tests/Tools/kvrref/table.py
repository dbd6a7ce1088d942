"""The format's own constants: table T, hash start values and table keys."""

import hashlib
import struct

TABLE_WORDS = 1280
SCRAMBLE_SLICE = 1024

HASH_START = 0x243F6A88
HASH_SECOND_START = 0x85A308D3

SCRAMBLE_ACC_START = 0x13198A2E
SCRAMBLE_KEY_STEP = 0x03707344
SCRAMBLE_KEY_ROTATE = 11

HASH_TABLE_KEY = 0xA4093822   # classic hash table and HET
BLOCK_TABLE_KEY = 0x299F31D0  # classic block table and BET


def _word(i):
    digest = hashlib.sha256(b"tarnwell-kvr-table" + struct.pack("<I", i)).digest()
    return struct.unpack_from("<I", digest)[0]


T = tuple(_word(i) for i in range(TABLE_WORDS))
