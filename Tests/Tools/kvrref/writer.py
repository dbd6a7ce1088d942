"""Writing archives: every variant the format allows, laid out the way the
library's own write-back does (file data, listfile, attributes, HET, BET,
hash table, block table, high-block table)."""

import hashlib
import struct
import zlib
from dataclasses import dataclass, field
from typing import Optional

from . import layout as L
from .compression import compress, implode_sector, DEFLATE
from .names import name_hash, jenkins_name_hash, file_key
from .reader import chunk_digests, sector_checksum
from .scramble import scramble
from .table import HASH_TABLE_KEY, BLOCK_TABLE_KEY

M32 = 0xFFFFFFFF
ZLIB = [(DEFLATE, 0)]


class CreateError(Exception):
    pass


@dataclass
class FileSpec:
    name: str
    data: bytes = b""
    methods: Optional[list] = field(default_factory=lambda: list(ZLIB))  # None: plain
    implode_format: bool = False   # sectors imploded, no method byte (flag 0x100)
    scramble: bool = False
    adjusted: bool = False
    checksums: bool = True
    single_unit: bool = False
    file_time: int = 0
    delete_marker: bool = False
    patch_result: Optional[bytes] = None  # data is a patch turning a base into this


@dataclass
class ArchiveOptions:
    version: int = 1
    sector_shift: int = 3
    raw_chunk: int = 0
    het_bet: Optional[bool] = None      # default: with version 3
    compress_tables: bool = False
    listfile: bool = True
    attributes: int = L.ATTR_CRC | L.ATTR_MD5
    user_data: Optional[bytes] = None
    junk: int = 0
    high_block: bool = False


def normalize(name):
    return name.replace("/", "\\")


def _fold(name):
    """Case folding of the name hashes: ASCII letters only."""
    return name.encode("utf-8", "surrogateescape").lower()


def _round_up(v, step):
    return (v + step - 1) // step * step


def _junk(n):
    out = bytearray()
    seed = b"junk"
    while len(out) < n:
        seed = hashlib.sha256(seed).digest()
        out += seed
    return bytes(out[:n])


def _check_spec(f):
    if "\r" in f.name or "\n" in f.name:
        raise CreateError("name %r holds a line break" % f.name)
    if f.methods is None and not f.implode_format and (f.scramble or f.adjusted or f.single_unit):
        raise CreateError("%s: scrambling and single units need a sectored file" % f.name)


def _file_flags(f):
    flags = L.FLAG_EXISTS
    if f.implode_format:
        flags |= L.FLAG_IMPLODE
    elif f.methods is not None:
        flags |= L.FLAG_COMPRESS
    if f.scramble or f.adjusted:
        flags |= L.FLAG_SCRAMBLED
    if f.adjusted:
        flags |= L.FLAG_KEY_ADJUSTED
    if f.single_unit and f.data:
        flags |= L.FLAG_SINGLE_UNIT
    return flags


def _stored_bytes(f, flags, offset, sector_size):
    """Stored form of a file placed at `offset`; returns (bytes, flags)."""
    data = bytes(f.data)
    if not data or not flags & L.FLAG_ANY_COMPRESSION:
        return data, flags
    key = None
    if flags & L.FLAG_ANY_SCRAMBLE:
        key = file_key(f.name, offset, len(data), bool(flags & L.FLAG_KEY_ADJUSTED))
    if f.implode_format:
        pack = implode_sector
    else:
        def pack(b):
            return compress(b, f.methods, with_implode=True)
    if flags & L.FLAG_SINGLE_UNIT:
        block, _ = pack(data)
        return (scramble(block, key) if key is not None else block), flags
    stored, with_checks = _sectored(data, pack, key, sector_size, f.checksums)
    return stored, flags | (L.FLAG_SECTOR_CHECKSUMS if with_checks else 0)


def _sectored(data, pack, key, sector_size, checksums):
    """Sector offset table, sectors and checksum table of a file."""
    n = (len(data) - 1) // sector_size + 1
    sectors, checks = [], []
    for i in range(n):
        block, _ = pack(data[i * sector_size:(i + 1) * sector_size])
        # Compressed sectors carry their checksum; stored ones are left unchecked.
        plain_len = min(sector_size, len(data) - i * sector_size)
        checks.append(sector_checksum(block) if len(block) < plain_len else 0)
        sectors.append(scramble(block, (key + i) & M32) if key is not None else block)
    with_checks = checksums and n > 1
    table_words = n + 2 if with_checks else n + 1
    offsets = [table_words * 4]
    for s in sectors:
        offsets.append(offsets[-1] + len(s))
    tail = b""
    if with_checks:
        tail, _ = compress(struct.pack("<%dI" % n, *checks), [(32, 0)])
        offsets.append(offsets[-1] + len(tail))
    table = struct.pack("<%dI" % len(offsets), *offsets)
    if key is not None:
        table = scramble(table, (key - 1) & M32)
    return table + b"".join(sectors) + tail, with_checks


class _Builder:
    def __init__(self, opts):
        self.opts = opts
        self.version = 3 if opts.raw_chunk > 0 else opts.version
        if self.version not in L.HEADER_SIZES:
            raise CreateError("version %d unknown" % self.version)
        self.chunk = opts.raw_chunk if self.version == 3 else 0
        self.het_bet = self.version == 3 if opts.het_bet is None else opts.het_bet
        if self.het_bet and self.version != 3:
            raise CreateError("HET and BET tables need version 3")
        self.header_size = L.HEADER_SIZES[self.version]
        self.image = bytearray(self.header_size)
        self.blocks = []
        self.names = []        # name of each block index
        self.seen = set()

    @property
    def end(self):
        return len(self.image)

    def place(self, stored, digests=True):
        at = self.end
        self.image += stored
        if digests and self.chunk > 0 and stored:
            self.image += chunk_digests(stored, self.chunk)
        return at

    def add_file(self, f):
        _check_spec(f)
        name = normalize(f.name)
        if _fold(name) in self.seen:
            raise CreateError("%s is named twice" % name)
        self.seen.add(_fold(name))
        if f.delete_marker:
            e = L.BlockEntry(self.end, 0, 0, L.FLAG_EXISTS | L.FLAG_DELETE_MARKER)
        else:
            spec = FileSpec(**{**f.__dict__, "name": name})
            flags = _file_flags(spec)
            stored, flags = _stored_bytes(spec, flags, self.end, 512 << self.opts.sector_shift)
            content = spec.data
            if spec.patch_result is not None:
                # A patch file: its 28-byte information ahead of the patch
                # sectors; the entry describes the rebuilt file.
                stored = struct.pack("<III", 28, 0x80000000, len(spec.data)) + \
                    hashlib.md5(spec.data).digest() + stored
                flags |= 0x00100000
                content = spec.patch_result
            offset = self.place(stored)
            # Digests are taken as bytes pass; an empty file records none.
            md5 = hashlib.md5(content).digest() if content else bytes(16)
            e = L.BlockEntry(offset, len(stored), len(content), flags, spec.file_time,
                             zlib.crc32(content), md5)
        self.blocks.append(e)
        self.names.append(name)

    def add_special(self, name, data):
        self.add_file(FileSpec(name, data))

    def listfile_text(self):
        order = sorted(range(len(self.names)), key=lambda i: (_fold(self.names[i]), i))
        return b"".join(self.names[i].encode("utf-8", "surrogateescape") + b"\r\n" for i in order)

    def attributes(self):
        mask = self.opts.attributes
        kept = []
        for e in self.blocks:
            marker = e.flags & L.FLAG_DELETE_MARKER
            kept.append(L.BlockEntry(
                crc32=e.crc32 if mask & L.ATTR_CRC and not marker else 0,
                file_time=e.file_time if mask & L.ATTR_TIME else 0,
                md5=e.md5 if mask & L.ATTR_MD5 and not marker else bytes(16)))
        return L.build_attributes(kept)

    def stored_table(self, raw, key, head=b""):
        if self.opts.compress_tables:
            raw, _ = compress(raw, ZLIB)
        return head + scramble(raw, key)

    def hash_table(self):
        n = L.hash_table_size(len(self.blocks))
        slots = [L.HashEntry() for _ in range(n)]
        for i, name in enumerate(self.names):
            s = name_hash(name, 0) & (n - 1)
            while slots[s].block != L.HASH_EMPTY:
                s = (s + 1) % n
            slots[s] = L.HashEntry(name_hash(name, 1), name_hash(name, 2), 0, 0, i)
        return slots

    def ext_tables(self, listed):
        """HET (None when a name does not fit) and BET of the block list."""
        hashes = [jenkins_name_hash(n) if n is not None else 0 for n in self.names]
        bet = L.new_bet(self.blocks, hashes, 64)
        het = L.new_het(len(self.blocks))
        index = {_fold(n): i for i, n in enumerate(self.names)}
        wanted = list(listed) + [s for s in ("(signature)", "(listfile)", "(attributes)")
                                 if s not in listed and _fold(s) in index]
        for n in wanted:
            if not L.het_insert(het, jenkins_name_hash(n), index[_fold(n)]):
                return None, bet
        return het, bet

    def place_ext(self, data, signature, key):
        head = struct.pack("<III", signature, 1, len(data))
        stored = self.stored_table(data, key, head)
        return self.place(stored), stored


def _build(files, opts):
    b = _Builder(opts)
    for f in files:
        b.add_file(f)
    text = b""
    if opts.listfile:
        text = b.listfile_text()
        b.add_special("(listfile)", text)
    if opts.attributes:
        attrs = b.attributes()
        if attrs:
            b.add_special("(attributes)", attrs)
    h = L.Header(version=b.version, stored_version=b.version, header_size=b.header_size,
                 sector_shift=opts.sector_shift, raw_chunk=b.chunk)
    if b.het_bet and text:
        listed = [n for n in text.decode("utf-8", "surrogateescape").split("\r\n") if n]
        het, bet = b.ext_tables(listed)
        if het is not None:
            h.het_pos, stored = b.place_ext(L.build_het_data(het), L.HET_SIGNATURE, HASH_TABLE_KEY)
            h.het_size, h.het_md5 = len(stored), hashlib.md5(stored).digest()
        h.bet_pos, stored = b.place_ext(L.build_bet_data(bet), L.BET_SIGNATURE, BLOCK_TABLE_KEY)
        h.bet_size, h.bet_md5 = len(stored), hashlib.md5(stored).digest()
    slots = b.hash_table()
    stored = b.stored_table(L.build_hash_table(slots), HASH_TABLE_KEY)
    h.hash_pos, h.hash_size, h.hash_count = b.place(stored, False), len(stored), len(slots)
    h.hash_md5 = hashlib.md5(stored).digest()
    stored = b.stored_table(L.build_block_table(b.blocks), BLOCK_TABLE_KEY)
    h.block_pos, h.block_size, h.block_count = b.place(stored, False), len(stored), len(b.blocks)
    h.block_md5 = hashlib.md5(stored).digest()
    if opts.high_block or any(e.offset >> 32 for e in b.blocks):
        if b.version == 0:
            raise CreateError("a version-0 archive cannot hold 64-bit offsets")
        stored = L.build_hiblock_table(b.blocks)
        h.hiblock_pos, h.hiblock_size = b.place(stored, False), len(stored)
        h.hiblock_md5 = hashlib.md5(stored).digest()
    h.archive_size = b.end
    b.image[0:b.header_size] = L.build_header(h)
    return bytes(b.image)


def _user_area(opts):
    """User-data header, user data and padding up to the archive header."""
    ud = bytes(opts.user_data)
    size = len(ud)
    chunk = opts.raw_chunk
    if 1 <= chunk <= 511:
        raise CreateError("user data needs a raw chunk size of 0 or at least 512")
    at = _round_up(size + 12, 512)
    if chunk > 0 and at > chunk:
        size += 16 * ((at + chunk - 1) // chunk)
        at = _round_up(size + 12, 512)
    return (L.build_user_data_header(size, at) + ud).ljust(at, b"\x00")


def build_archive(files, opts=None):
    """Bytes of one archive, with its junk and user-data prefix."""
    opts = opts or ArchiveOptions()
    prefix = _junk(opts.junk)
    if opts.user_data is not None:
        prefix += _user_area(opts)
    return prefix + _build(files, opts)


def create_archive(path, files, opts=None, append=False):
    """Write an archive file; with `append`, add the archive behind the ones
    already in the file, at the next multiple of 512."""
    image = build_archive(files, opts)
    old = b""
    if append:
        with open(path, "rb") as f:
            old = f.read()
        old = old.ljust(_round_up(len(old), 512), b"\x00")
    with open(path, "wb") as f:
        f.write(old + image)
    return len(old)
