import hashlib
import os
import random
import struct
import subprocess
import sys

import pytest

import kvrref
from kvrref import layout as L
from kvrref.reader import Archive, ArchiveError

TOOL = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
rng = random.Random(20)

CONTENTS = {
    "random.bin": bytes(rng.getrandbits(8) for _ in range(20000)),
    "text.txt": b"".join(b"%d: the quick brown fox\n" % i for i in range(1500)),
    "holes.dat": bytes(5000) + b"mid" * 700 + bytes(6000),
    "empty": b"",
    "tiny": b"abcde",
    "onesector": bytes(rng.getrandbits(3) for _ in range(4096)),
    "justover": b"z" * 4097,
}


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    d = tmp_path_factory.mktemp("src")
    for name, data in CONTENTS.items():
        (d / name).write_bytes(data)
    (d / "user.bin").write_bytes(b"user data " * 30)
    return d


def run(*args, check=True):
    r = subprocess.run([sys.executable, TOOL, *map(str, args)], capture_output=True)
    if check:
        assert r.returncode == 0, r.stderr.decode() + r.stdout.decode()
    return r


def file_args(src, per_file=""):
    return ["%s=dir/%s%s" % (src / n, n, per_file) for n in CONTENTS]


OPTION_SETS = [
    ("v0", ["--version", "0"], ""),
    ("v1 junk compressed tables", ["--junk", "1024", "--compress-tables"], ""),
    ("v2 scrambled small sectors", ["--version", "2", "--scramble", "--sector-shift", "0"], ""),
    ("v3 chunks lzma adjusted", ["--raw-chunk", "16384", "--method", "lzma", "--adjusted-key"], ""),
    ("v3 no het sparse-zlib user data", ["--version", "3", "--no-het-bet", "--method",
                                         "sparse-zlib", "--user-data", "@user"], ""),
    ("v3 chunk 512 user data", ["--raw-chunk", "512", "--user-data", "@user", "--compress-tables",
                                "--attributes", "crc,time,md5"], "::sparse-bzip2,time=1234"),
    ("single units high-block", ["--single-unit", "--high-block", "--method", "bzip2+zlib"], ""),
    ("stored sectors, checksums all unchecked", ["--method", "stored", "--sector-shift", "0"], ""),
    ("stored sectors no checksums", ["--method", "stored", "--no-checksums"], "::scramble"),
    ("plain files", ["--method", "plain", "--sector-shift", "1"], ""),
    ("sparse and bzip2 adjusted", ["--version", "3", "--method", "sparse"], "::adjusted"),
    ("implode files", ["--method", "implode", "--scramble"], ""),
    ("method byte 8", ["--method", "dcl", "--sector-shift", "1"], ""),
    ("single implode units", ["--version", "3"], "::implode,single"),
    ("mixed", ["--method", "sparse-bzip2+lzma+zlib+sparse", "--sector-shift", "4"], ""),
]


@pytest.mark.parametrize("label, opts, per_file", OPTION_SETS, ids=[o[0] for o in OPTION_SETS])
def test_created_archives_read_back(tmp_path, sources, label, opts, per_file):
    arc = tmp_path / "a.kvr"
    opts = [str(sources / "user.bin") if o == "@user" else o for o in opts]
    run("create", arc, *opts, *file_args(sources, per_file), "--delete-marker", "dir/gone")
    assert run("verify", arc).stdout == b"ok\n"
    want = sorted("%s  dir\\%s" % (hashlib.md5(d).hexdigest(), n) for n, d in CONTENTS.items())
    assert sorted(run("md5", arc).stdout.decode().splitlines()) == want
    assert run("cat", arc, "dir/text.txt").stdout == CONTENTS["text.txt"]
    assert "dir\\gone" not in run("ls", arc).stdout.decode()
    assert run("cat", arc, "dir/gone", check=False).returncode == 1
    a = Archive.open(arc)
    assert a.header.stored_version == (3 if "--raw-chunk" in opts else
                                       int(opts[opts.index("--version") + 1]) if "--version" in opts else 1)
    if a.het is not None:
        assert run("verify", "--het", arc).stdout == b"ok\n"
        assert run("cat", "--het", arc, "dir\\random.bin").stdout == CONTENTS["random.bin"]
    if "--user-data" in opts:
        assert a.user_data() == (sources / "user.bin").read_bytes()[:len(a.user_data())]


def test_layout_rules_of_the_writer():
    files = [kvrref.FileSpec("f%d" % i, bytes([i]) * 5000) for i in range(3)]
    a = Archive(kvrref.build_archive(files, kvrref.ArchiveOptions(version=3, raw_chunk=16384)))
    assert a.header.hash_count == 8 and len(a.blocks) == 5       # 3 files, listfile, attributes
    assert a.het is not None and a.bet is not None
    assert a.listfile == ["f0", "f1", "f2"]
    e = a.blocks[0]
    assert e.flags == L.FLAG_EXISTS | L.FLAG_COMPRESS | L.FLAG_SECTOR_CHECKSUMS
    assert a.attributes.flags == L.ATTR_CRC | L.ATTR_MD5
    assert a.blocks[4].md5 == bytes(16)      # the attributes file records nothing of itself
    # A user-data area beyond the raw chunk gets room for its digests.
    ud = kvrref.build_archive(files, kvrref.ArchiveOptions(user_data=bytes(1000), raw_chunk=512))
    assert struct.unpack_from("<II", ud, 4) == (1000 + 16 * 2, 1536)
    with pytest.raises(kvrref.CreateError):
        kvrref.build_archive(files, kvrref.ArchiveOptions(user_data=b"x", raw_chunk=300))


def test_two_archives_in_one_file(tmp_path, sources):
    arc = tmp_path / "two.kvr"
    run("create", arc, "%s=first" % (sources / "tiny"))
    run("create", arc, "--append", "--version", "3", "%s=second" % (sources / "tiny"))
    assert run("ls", arc).stdout == b"first\n"
    assert run("ls", "--last", arc).stdout == b"second\n"
    assert run("verify", "--last", arc).returncode == 0
    a = Archive.open(arc, take_last=True)
    assert a.pos % 512 == 0 and a.pos > 0


def test_header_versions_as_read():
    files = [kvrref.FileSpec("x", b"data" * 100)]
    v2 = Archive(kvrref.build_archive(files, kvrref.ArchiveOptions(version=2)))
    assert (v2.header.stored_version, v2.header.version, v2.header.header_size) == (2, 1, 68)
    # A 32-bit archive size beyond the block table gives the end of the block table.
    img = bytearray(kvrref.build_archive(files, kvrref.ArchiveOptions(version=0)) + bytes(600))
    struct.pack_into("<I", img, 8, len(img))
    h = Archive(img).header
    assert h.archive_size == h.block_pos + 16 * h.block_count


def damage(img, at, xor=0x55):
    out = bytearray(img)
    out[at] ^= xor
    return bytes(out)


@pytest.fixture(scope="module")
def sound():
    files = [kvrref.FileSpec("a.bin", CONTENTS["text.txt"], scramble=True),
             kvrref.FileSpec("b.bin", CONTENTS["holes.dat"], methods=[(32, 0)]),
             kvrref.FileSpec("raw.bin", CONTENTS["random.bin"][:3000], methods=None)]
    img = kvrref.build_archive(files, kvrref.ArchiveOptions(version=3, raw_chunk=16384))
    return img, Archive(img)


def _places(a):
    h = a.header
    e = a.blocks[0]
    b = a.blocks[1]
    raw = a.blocks[2]
    n = (b.file_size - 1) // h.sector_size + 1
    table = struct.unpack_from("<%dI" % (n + 2), a.data, b.offset)
    return {
        "header": (20, "not an archive"),
        "hash table": (h.hash_pos + 5, "hash table MD5"),
        "block table": (h.block_pos + 5, "block table"),
        "HET table": (h.het_pos + 40, "HET table"),
        "BET table": (h.bet_pos + 40, "BET table"),
        "scrambled sector": (e.offset + e.stored_size - 30, "block 0"),
        "sector offset table": (b.offset + 4, "block 1"),
        "sector": (b.offset + table[1] + 2, "checksum"),
        "checksum table": (b.offset + table[n] + 1, "block 1"),
        "chunk digest": (raw.offset + raw.stored_size + 3, "chunk digests"),
    }


@pytest.mark.parametrize("part", ["header", "hash table", "block table", "HET table", "BET table",
                                  "scrambled sector", "sector offset table", "sector",
                                  "checksum table", "chunk digest"])
def test_damage_fails_verify(tmp_path, sound, part):
    img, a = sound
    at, words = _places(a)[part]
    arc = tmp_path / "bad.kvr"
    arc.write_bytes(damage(img, at))
    r = run("verify", arc, check=False)
    assert r.returncode == 1
    assert words in r.stdout.decode()


def test_attributes_catch_damage_no_other_check_sees(tmp_path):
    img = kvrref.build_archive([kvrref.FileSpec("raw", b"plain bytes " * 50, methods=None)])
    a = Archive(img)
    arc = tmp_path / "bad.kvr"
    arc.write_bytes(damage(img, a.blocks[0].offset + 7))
    out = run("verify", arc, check=False).stdout.decode()
    assert "CRC-32" in out and "MD5" in out


def _hostile(img, at, fmt, value):
    out = bytearray(img)
    struct.pack_into(fmt, out, at, value)
    return bytes(out)


@pytest.mark.parametrize("what, at, fmt, value", [
    ("hash count huge", 24, "<I", 1 << 28),
    ("hash count not a power of two", 24, "<I", 3),
    ("block count huge", 28, "<I", 0x7FFFFFFF),
    ("block count zero", 28, "<I", 0),
    ("hash position zero", 16, "<I", 0),
    ("block position beyond the file", 20, "<I", 1 << 30),
    ("header size of version 0 wrong", 4, "<I", 44),
])
def test_hostile_headers_give_errors(what, at, fmt, value):
    img = kvrref.build_archive([kvrref.FileSpec("x", b"y" * 100)], kvrref.ArchiveOptions(version=0))
    with pytest.raises(ArchiveError):
        Archive(_hostile(img, at, fmt, value))


@pytest.mark.parametrize("step", [0, -512 & 0xFFFFFFFF, 1 << 31])
def test_user_data_pointer_must_move_forward(step):
    img = b"KVR\x1b" + struct.pack("<II", 0, step) + bytes(1024)
    with pytest.raises(ArchiveError):
        Archive(img)


def test_header_behind_junk_is_found_only_on_a_512_boundary():
    files = [kvrref.FileSpec("x", b"y" * 100)]
    assert Archive(kvrref.build_archive(files, kvrref.ArchiveOptions(junk=1024))).pos == 1024
    with pytest.raises(ArchiveError):
        Archive(kvrref.build_archive(files, kvrref.ArchiveOptions(junk=1000)))
    with pytest.raises(ArchiveError):
        Archive(bytes(43))


@pytest.mark.parametrize("field, value", [
    (0, 1 << 20),      # HET size field beyond the data
    (4, 1 << 30),      # entries far beyond the block count
    (12, 72),          # name hash bits beyond 64
])
def test_hostile_het_is_dropped_not_fatal(field, value):
    img = kvrref.build_archive([kvrref.FileSpec("x", b"y" * 100)], kvrref.ArchiveOptions(version=3))
    h = Archive(img).header
    # The HET data is scrambled; write the plain data back scrambled.
    raw = Archive(img)._ext_table("HET table", h.het_pos, h.het_size, L.HET_SIGNATURE,
                                  kvrref.table.HASH_TABLE_KEY, bytes(16))
    bad = bytearray(raw)
    struct.pack_into("<I", bad, field, value)
    stored = kvrref.scramble(bytes(bad), kvrref.table.HASH_TABLE_KEY)
    img = img[:h.het_pos + 12] + stored + img[h.het_pos + 12 + len(stored):]
    a = Archive(img)
    assert a.het is None
    assert any("HET" in p for p in a.problems)
    assert a.read("x") == b"y" * 100


@pytest.mark.parametrize("size, flags, ok", [
    (7, 1, False),                       # shorter than the head
    (8 + 4 * 3, 1, True),
    (8 + 4 * 3 + 1, 1, False),           # known flags: size must be exact
    (8 + 4 * 3 + 5, 1 | 16, True),       # an unknown flag allows extra bytes
    (8 + 16 * 3 + 1, 4 | 8, True),       # patch bits: N - 1 bits in (N + 6) / 8 bytes
    (8 + 4 * 3, 8, True),                # older patch layout, 4 bytes per block
    (8 + 512 * 3 + 1, 16, False),        # beyond 512 bytes per block
    (8 + 4, 1, False),                   # arrays do not fit
])
def test_attributes_sizes(size, flags, ok):
    raw = struct.pack("<II", 100, flags).ljust(size, b"\x80")[:size]
    if ok:
        a = L.parse_attributes(raw, 3)
        assert a.flags == flags
        if flags & 8:
            assert len(a.patch_bits) == 3
    else:
        with pytest.raises(L.FormatError):
            L.parse_attributes(raw, 3)


def test_classic_lookup_walks_deleted_slots_and_stops_at_empty():
    files = [kvrref.FileSpec("n%d" % i, b"%d" % i) for i in range(40)]
    a = Archive(kvrref.build_archive(files))
    n = len(a.hash_table)
    # Find a name whose chain passes another used slot, and delete that slot.
    for f in files:
        start = kvrref.name_hash(f.name, 0) & (n - 1)
        slot = next(s for s in range(n) if a.hash_table[(start + s) % n].block == a.find_block(f.name))
        if slot:
            a.hash_table[start].block = L.HASH_DELETED
            assert a.read(f.name) == f.data
            a.hash_table[start].block = L.HASH_EMPTY
            assert a.lookup(f.name) is None
            return
    pytest.fail("no probe chain longer than one slot")


def test_empty_archive_and_duplicate_names():
    a = Archive(kvrref.build_archive([]))
    assert len(a.hash_table) == 4 and len(a.blocks) == 1
    assert a.listfile is None or a.listfile == []
    assert a.lookup("(attributes)") is None and a.verify() == []
    with pytest.raises(kvrref.CreateError):
        kvrref.build_archive([kvrref.FileSpec("a/b", b"1"), kvrref.FileSpec("A\\B", b"2")])
