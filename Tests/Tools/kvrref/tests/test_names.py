import os
import subprocess
import sys

import pytest

from kvrref.names import name_hash, jenkins_name_hash, hashlittle2, file_key
from kvrref.scramble import scramble, descramble

TOOL = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def all_hashes(name):
    return tuple(name_hash(name, k) for k in range(4)) + (jenkins_name_hash(name),)


@pytest.mark.parametrize("a, b, same", [
    ("data\\a.txt", "DATA/A.TXT", True),
    ("data\\a.txt", "Data/a.txt", True),
    ("x" * 300, "x" * 259, None),  # only the Jenkins hash stops at 259
    ("data\\a.txt", "data\\b.txt", False),
    ("ab", "ba", False),
    ("", "a", False),
])
def test_name_hash_equivalence(a, b, same):
    if same is None:
        assert jenkins_name_hash(a) == jenkins_name_hash(b)
        assert name_hash(a, 0) != name_hash(b, 0)
    elif same:
        assert all_hashes(a) == all_hashes(b)
    else:
        ha, hb = all_hashes(a), all_hashes(b)
        assert all(x != y for x, y in zip(ha, hb))


@pytest.mark.parametrize("data, pc, pb, want", [
    # Published lookup3 check values.
    (b"", 0, 0, (0xDEADBEEF, 0xDEADBEEF)),
    (b"", 0, 0xDEADBEEF, (0xBD5B7DDE, 0xDEADBEEF)),
    (b"", 0xDEADBEEF, 0xDEADBEEF, (0x9C093CCD, 0xBD5B7DDE)),
    (b"Four score and seven years ago", 0, 0, (0x17770551, None)),
    (b"Four score and seven years ago", 1, 0, (0xCD628161, None)),
])
def test_hashlittle2_reference_values(data, pc, pb, want):
    c, b = hashlittle2(data, pc, pb)
    assert c == want[0]
    if want[1] is not None:
        assert b == want[1]


def test_kinds_differ_and_file_key_uses_base_name():
    hs = [name_hash("orc.mdl", k) for k in range(4)]
    assert len(set(hs)) == 4
    assert name_hash("units\\orc.mdl", 3) != hs[3]
    assert file_key("units\\orc.mdl") == file_key("other/dir/ORC.MDL") == hs[3]
    assert file_key("a\\orc.mdl", 0x1000, 77, adjusted=True) == ((hs[3] + 0x1000) & 0xFFFFFFFF) ^ 77


@pytest.mark.parametrize("length", [0, 1, 3, 4, 5, 8, 11, 64])
def test_scramble_round_trip_and_plain_tail(length):
    data = bytes((i * 37 + 5) & 0xFF for i in range(length))
    out = scramble(data, 0xC0FFEE01)
    whole = length // 4 * 4
    assert out[whole:] == data[whole:]
    if whole:
        assert out[:whole] != data[:whole]
    assert descramble(out, 0xC0FFEE01) == data
    assert descramble(out, 0xC0FFEE02) != data or whole == 0


def test_scramble_chains_words():
    # Changing one plain word changes every later scrambled word.
    a = bytes(16)
    b = b"\x01" + bytes(15)
    sa, sb = scramble(a, 7), scramble(b, 7)
    assert all(sa[i:i + 4] != sb[i:i + 4] for i in range(0, 16, 4))


def run_tool(*args, stdin=b""):
    return subprocess.run([sys.executable, TOOL, *args], input=stdin,
                          capture_output=True, check=True).stdout


def test_command_line_hashes_and_scramble():
    out = run_tool("hashes", stdin=b"data\\a.txt\n\nDATA/A.TXT\n").decode().splitlines()
    assert len(out) == 3 and out[0] == out[2]
    h = all_hashes("data\\a.txt")
    assert out[0] == " ".join("%08x" % x for x in h[:4]) + " %016x" % h[4]
    assert out[1].split()[0] == "%08x" % name_hash("", 0)
    data = bytes(range(23))
    s = run_tool("scramble", "deadbeef", stdin=data.hex(" ").encode() + b"\n").strip()
    assert bytes.fromhex(s.decode()) == scramble(data, 0xDEADBEEF)
    d = run_tool("descramble", "DEADBEEF", stdin=s)
    assert bytes.fromhex(d.decode().strip()) == data
