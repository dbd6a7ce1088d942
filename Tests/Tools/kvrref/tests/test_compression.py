import bz2
import lzma
import os
import random
import struct
import zlib

import pytest

from kvrref.compression import compress, decompress, sparse_encode, sparse_decode, DecompressError, UnknownMethod
from kvrref.implode import implode, explode, ImplodeError

rng = random.Random(19)
INPUTS = {
    "random": bytes(rng.getrandbits(8) for _ in range(5000)),
    "zeros": bytes(9000),
    "text": b"".join(b"line %d of the sample\r\n" % i for i in range(400)),
    "sparse": bytes(3000) + bytes(rng.getrandbits(8) for _ in range(700)) + bytes(2) + b"\x01" * 3,
    "short": b"\x00\x00\x07",
    "one": b"\x00",
}


@pytest.mark.parametrize("method", [2, 16, 18, 32, 34, 48])
@pytest.mark.parametrize("kind", sorted(INPUTS))
def test_every_method_round_trips(method, kind):
    data = INPUTS[kind]
    block, _ = compress(data, [(method, 0)])
    assert len(block) <= len(data)
    if len(block) < len(data):
        assert block[0] == method
    assert decompress(block, len(data)) == data


@pytest.mark.parametrize("data, want", [
    # 1000 zeros: length, seven 130-zero runs, one of 90.
    (bytes(1000), bytes([32]) + struct.pack(">I", 1000) + b"\x7f" * 7 + b"\x57"),
    # A literal stretch keeps zero runs of 1 or 2 bytes.
    (bytes([1, 0, 0, 2]) + bytes(100), bytes([32, 0, 0, 0, 104, 0x83, 1, 0, 0, 2, 0x61])),
])
def test_sparse_coding_of_known_inputs(data, want):
    assert compress(data, [(32, 0)])[0] == want


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 127, 128, 129, 130, 131, 133, 134, 257, 258, 1000])
def test_sparse_edges_of_runs_and_tails(n):
    # Literal stretches and zero runs around the piece limits, and short tails.
    literals = (bytes(range(1, 256)) * (n // 255 + 1))[:n]
    for data in (bytes(n), literals, literals + bytes(n) + b"\x09" * (n % 4),
                 bytes(n) + literals[:3], literals + bytes(3)):
        assert sparse_decode(sparse_encode(data), len(data)) == data


def test_method_choice_and_checksum_need():
    data = INPUTS["text"]
    assert compress(data, []) == (data, True)
    assert compress(data, [(8, 0)]) == (data, True)       # implode never wins
    assert compress(data, [(2, 0)])[1] is False
    assert compress(INPUTS["zeros"], [(32, 0)])[1] is True
    rand8 = os.urandom(8)
    assert compress(rand8, [(2, 0), (16, 0), (18, 0), (32, 0)]) == (rand8, True)
    best = compress(data, [(32, 0), (2, 0), (16, 0)])[0]
    assert best[0] == 2 or best[0] == 16
    with pytest.raises(UnknownMethod):
        compress(data, [(3, 0)])


def test_foreign_encoders_decode():
    data = INPUTS["text"]
    assert decompress(b"\x02" + zlib.compress(data, 9), len(data)) == data
    assert decompress(b"\x10" + bz2.compress(data), len(data)) == data
    alone = lzma.compress(data, format=lzma.FORMAT_ALONE)
    assert decompress(b"\x12\x00" + alone, len(data)) == data
    # And ours decode with the standard decoders.
    assert zlib.decompress(compress(data, [(2, 0)])[0][1:]) == data
    assert bz2.decompress(compress(data, [(16, 0)])[0][1:]) == data
    block = compress(data, [(18, 0)])[0]
    assert block[1] == 0 and struct.unpack_from("<Q", block, 7)[0] == len(data)
    assert lzma.decompress(block[2:], format=lzma.FORMAT_ALONE) == data


def test_stored_block_is_copied_whatever_its_first_byte():
    assert decompress(b"\x02abc", 4) == b"\x02abc"


@pytest.mark.parametrize("block, expected", [
    (b"", 10),                                     # empty source
    (b"\x02" + bytes(20), 10),                     # expected below the source length
    (b"\x03abc", 10),                              # unknown method
    (b"\x02" + zlib.compress(b"x" * 100)[:-6], 100),   # deflate stream cut short
    (b"\x02" + zlib.compress(b"x" * 100), 50),     # output beyond the capacity
    (b"\x10" + bz2.compress(b"y" * 100)[:-4], 100),
    (b"\x12\x00\x5d", 100),                        # lzma head too short
    (b"\x12\x01" + lzma.compress(b"z" * 100, format=lzma.FORMAT_ALONE), 100),  # filter byte
    (b"\x12\x00\xe1" + lzma.compress(b"z" * 100, format=lzma.FORMAT_ALONE)[1:], 100),
    (b"\x20" + struct.pack(">I", 200) + b"\x7f", 100),     # sparse length beyond capacity
    (b"\x20" + struct.pack(">I", 50) + b"\x8f\x01\x02", 100),  # literal past the block
    (b"\x20" + struct.pack(">I", 50) + b"\x00", 100),      # runs end early
    (b"\x20\x00\x00", 100),                        # sparse head too short
    (b"\x22" + zlib.compress(b"not sparse at all"), 100),  # 34: inflate then sparse
])
def test_damaged_blocks_fail(block, expected):
    with pytest.raises(DecompressError):
        decompress(block, expected)


def test_combined_method_decodes_inflate_then_sparse():
    data = bytes(500) + b"tail"
    block = b"\x22" + zlib.compress(sparse_encode(data))
    assert decompress(block, len(data)) == data


DCL_EXAMPLE = bytes.fromhex("00048224258f807f")


def _foreign_explode():
    """libdynamite's decoder, when the machine has it."""
    import ctypes
    try:
        lib = ctypes.CDLL("libdynamite.so.0")
    except OSError:
        pytest.skip("libdynamite is not installed")
    cb = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p)

    def run(data):
        state = {"pos": 0, "out": bytearray()}

        def read(buf, size, _cookie):
            chunk = data[state["pos"]:state["pos"] + size]
            ctypes.memmove(buf, chunk, len(chunk))
            state["pos"] += len(chunk)
            return len(chunk)

        def write(buf, size, _cookie):
            state["out"] += ctypes.string_at(buf, size)
            return size
        assert lib.dynamite_explode(cb(read), cb(write), None) == 0
        return bytes(state["out"])
    return run


def test_implode_example_and_foreign_decoder():
    assert explode(DCL_EXAMPLE, 100) == b"AIAIAIAIAIAIA"
    assert implode(b"AIAIAIAIAIAIA", 4) == DCL_EXAMPLE
    foreign = _foreign_explode()
    for data in INPUTS.values():
        for bits in (4, 5, 6):
            packed = implode(data, bits)
            assert explode(packed, len(data)) == data
            assert foreign(packed) == data


@pytest.mark.parametrize("block, capacity", [
    (DCL_EXAMPLE[:-2], 100),            # stream ends before its end code
    (DCL_EXAMPLE, 12),                  # output beyond the capacity
    (b"\x01" + DCL_EXAMPLE[1:], 100),   # coded literals: not read here
    (b"\x00\x07" + DCL_EXAMPLE[2:], 100),  # dictionary size out of range
    (bytes.fromhex("00041ffefe01"), 100),  # a copy before any output
])
def test_damaged_implode_fails(block, capacity):
    with pytest.raises(ImplodeError):
        explode(block, capacity)


def test_method_8_is_real_only_for_fixtures():
    data = INPUTS["text"]
    assert compress(data, [(8, 0)]) == (data, True)
    block, _ = compress(data, [(8, 0)], with_implode=True)
    assert block[0] == 8 and decompress(block, len(data)) == data
