"""On-disk records of the archive: headers, table entries, HET/BET tables and
the attributes file, each read and written field by field (little-endian)."""

import hashlib
import struct
from dataclasses import dataclass, field

USER_DATA_MAGIC = b"KVR\x1b"
HEADER_MAGIC = b"KVR\x1a"
HET_SIGNATURE = 0x1A544548
BET_SIGNATURE = 0x1A544542

HEADER_SIZES = {0: 32, 1: 44, 2: 68, 3: 208}
HASH_ENTRY_SIZE = 16
BLOCK_RECORD_SIZE = 16
EXT_HEAD_SIZE = 12
HET_MIN_DATA = 32
BET_MIN_DATA = 76

HASH_EMPTY = 0xFFFFFFFF
HASH_DELETED = 0xFFFFFFFE

FLAG_IMPLODE = 0x00000100
FLAG_COMPRESS = 0x00000200
FLAG_ANY_COMPRESSION = 0x0000FF00
FLAG_USABLE_COMPRESSION = 0x001FFF00
FLAG_SCRAMBLED = 0x00010000
FLAG_ANY_SCRAMBLE = 0x000F0000
FLAG_KEY_ADJUSTED = 0x00020000
FLAG_ANY_PATCH = 0x00F00000
FLAG_SINGLE_UNIT = 0x01000000
FLAG_DELETE_MARKER = 0x02000000
FLAG_SECTOR_CHECKSUMS = 0x04000000
FLAG_EXISTS = 0x80000000

ATTR_CRC = 1
ATTR_TIME = 2
ATTR_MD5 = 4
ATTR_PATCH = 8
ATTR_KNOWN = ATTR_CRC | ATTR_TIME | ATTR_MD5 | ATTR_PATCH
ATTR_VERSION = 100


class FormatError(Exception):
    """The bytes do not hold what the format says they must."""


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


# ---------------------------------------------------------------- header

@dataclass
class Header:
    version: int = 1            # as used: a 68-byte version 2 header reads as 1
    stored_version: int = 1     # the version field on disk
    header_size: int = 44
    archive_size32: int = 0
    sector_shift: int = 3
    hash_pos: int = 0
    block_pos: int = 0
    hash_count: int = 0
    block_count: int = 0
    hiblock_pos: int = 0
    archive_size: int = 0
    bet_pos: int = 0
    het_pos: int = 0
    hash_size: int = 0
    block_size: int = 0
    hiblock_size: int = 0
    het_size: int = 0
    bet_size: int = 0
    raw_chunk: int = 0
    block_md5: bytes = bytes(16)
    hash_md5: bytes = bytes(16)
    hiblock_md5: bytes = bytes(16)
    bet_md5: bytes = bytes(16)
    het_md5: bytes = bytes(16)
    header_md5: bytes = bytes(16)

    @property
    def sector_size(self):
        return 512 << self.sector_shift


def parse_header(raw):
    """Parse a header from the bytes at its position (missing bytes count as
    zero). Returns a Header or raises FormatError."""
    b = bytes(raw[:208]).ljust(208, b"\x00")
    if b[:4] != HEADER_MAGIC:
        raise FormatError("no header magic")
    h = Header()
    h.header_size = u32(b, 4)
    h.archive_size32 = u32(b, 8)
    h.stored_version = u16(b, 12)
    h.sector_shift = u16(b, 14)
    if h.sector_shift > 22:
        raise FormatError("sector shift %d too large" % h.sector_shift)
    v, size = h.stored_version, h.header_size
    if v == 0 and size == 32:
        h.version = 0
    elif v == 1 and size == 44:
        h.version = 1
    elif v == 2 and size in (44, 68):
        h.version = 1
    elif v >= 3 and size >= 208:
        h.version = 3
    else:
        raise FormatError("header size %d does not fit version %d" % (size, v))
    hash_lo, block_lo = u32(b, 16), u32(b, 20)
    h.hash_count, h.block_count = u32(b, 24), u32(b, 28)
    if h.version >= 1:
        h.hiblock_pos = u64(b, 32)
        hash_lo |= u16(b, 40) << 32
        block_lo |= u16(b, 42) << 32
    h.hash_pos, h.block_pos = hash_lo, block_lo
    if h.version == 3:
        h.archive_size = u64(b, 44)
        h.bet_pos, h.het_pos = u64(b, 52), u64(b, 60)
        (h.hash_size, h.block_size, h.hiblock_size, h.het_size,
         h.bet_size) = struct.unpack_from("<5Q", b, 68)
        h.raw_chunk = u32(b, 108)
        h.block_md5, h.hash_md5, h.hiblock_md5, h.bet_md5, h.het_md5, h.header_md5 = (
            b[o:o + 16] for o in range(112, 208, 16))
    else:
        h.hash_size = h.block_pos - h.hash_pos
        h.hiblock_size = h.block_count * 2
        if h.hiblock_pos:
            h.block_size = h.hiblock_pos - h.block_pos
            h.archive_size = h.hiblock_pos + h.block_count * 2
        else:
            h.archive_size = min(h.archive_size32, h.block_pos + h.block_count * BLOCK_RECORD_SIZE)
            # A compressed block table ends where the archive does.
            h.block_size = max(h.archive_size - h.block_pos, 0)
    return h


def header_md5_ok(raw):
    """Whether a version-3 header's own MD5 matches its first 192 bytes."""
    b = bytes(raw[:208])
    return len(b) == 208 and hashlib.md5(b[:192]).digest() == b[192:208]


def validate_header(h, space):
    """Positions and counts against the bytes behind the header (`space`)."""
    H, B, X = h.hash_pos, h.block_pos, h.hiblock_pos
    nH, nB = h.hash_count, h.block_count
    checks = [
        (H > 0, "hash table position 0"),
        (H <= space, "hash table beyond the file"),
        (B >= H, "block table before the hash table"),
        (H + 16 * nH >= B, "hash table shorter than the gap to the block table"),
        (B <= space, "block table beyond the file"),
        (X == 0 or X >= B, "high-block table before the block table"),
        (X <= B + 16 * nB, "high-block table past the block table"),
        (X <= space, "high-block table beyond the file"),
        (X == 0 or X + 2 * nB <= space, "high-block table runs past the file"),
        (h.version < 3 or h.archive_size <= space, "archive size beyond the file"),
    ]
    for ok, why in checks:
        if not ok:
            raise FormatError(why)


def build_header(h):
    """Header bytes of the size its version writes (32, 44, 208, else 68)."""
    size = {0: 32, 1: 44, 3: 208}.get(h.stored_version, 68)
    b = bytearray(208)
    b[0:4] = HEADER_MAGIC
    struct.pack_into("<IIHHIIII", b, 4, size, h.archive_size & 0xFFFFFFFF, h.stored_version,
                     h.sector_shift, h.hash_pos & 0xFFFFFFFF, h.block_pos & 0xFFFFFFFF,
                     h.hash_count, h.block_count)
    struct.pack_into("<QHH", b, 32, h.hiblock_pos, (h.hash_pos >> 32) & 0xFFFF,
                     (h.block_pos >> 32) & 0xFFFF)
    struct.pack_into("<QQQ", b, 44, h.archive_size, h.bet_pos, h.het_pos)
    struct.pack_into("<5QI", b, 68, h.hash_size, h.block_size, h.hiblock_size,
                     h.het_size, h.bet_size, h.raw_chunk)
    for i, md5 in enumerate((h.block_md5, h.hash_md5, h.hiblock_md5, h.bet_md5, h.het_md5)):
        b[112 + 16 * i:128 + 16 * i] = md5
    if h.stored_version > 1:
        b[192:208] = hashlib.md5(bytes(b[:192])).digest()
    return bytes(b[:size])


def build_user_data_header(user_size, header_offset):
    return USER_DATA_MAGIC + struct.pack("<II", user_size, header_offset)


# ---------------------------------------------------------------- classic tables

@dataclass
class HashEntry:
    check_a: int = 0
    check_b: int = 0
    locale: int = 0
    platform: int = 0
    block: int = HASH_EMPTY


def parse_hash_table(raw, count, block_count):
    if len(raw) < count * HASH_ENTRY_SIZE:
        raise FormatError("hash table shorter than its entries")
    out = []
    for i in range(count):
        a, b, loc, plat, _res, blk = struct.unpack_from("<IIHBBI", raw, i * 16)
        if blk not in (HASH_EMPTY, HASH_DELETED) and blk >= block_count:
            raise FormatError("hash slot %d names block %d of %d" % (i, blk, block_count))
        out.append(HashEntry(a, b, loc, plat, blk))
    return out


def build_hash_table(entries):
    return b"".join(struct.pack("<IIHBBI", e.check_a, e.check_b, e.locale, e.platform, 0, e.block)
                    for e in entries)


@dataclass
class BlockEntry:
    offset: int = 0
    stored_size: int = 0
    file_size: int = 0
    flags: int = 0
    file_time: int = 0
    crc32: int = 0
    md5: bytes = bytes(16)
    patch_bit: bool = False

    @property
    def exists(self):
        return bool(self.flags & FLAG_EXISTS)


def parse_block_table(raw, count):
    if len(raw) < count * BLOCK_RECORD_SIZE:
        raise FormatError("block table shorter than its entries")
    return [BlockEntry(*struct.unpack_from("<IIII", raw, i * 16)) for i in range(count)]


def build_block_table(entries):
    return b"".join(struct.pack("<IIII", e.offset & 0xFFFFFFFF, e.stored_size & 0xFFFFFFFF,
                                e.file_size & 0xFFFFFFFF, e.flags) for e in entries)


def build_hiblock_table(entries):
    return b"".join(struct.pack("<H", (e.offset >> 32) & 0xFFFF) for e in entries)


def hash_table_size(m):
    """Slot count the write-back gives m block entries."""
    if 32768 <= m <= 65535:
        return 65536
    size = 4
    while size < (4 * m) // 3:
        size <<= 1
    return size


# ---------------------------------------------------------------- bit arrays

class BitArray:
    """Bit n lives in byte n // 8 at bit n % 8, least significant first."""

    def __init__(self, nbits, fill=0):
        self.nbits = nbits
        self.data = bytearray([0xFF if fill else 0]) * ((nbits + 7) // 8)

    @classmethod
    def of(cls, raw, nbits):
        arr = cls(nbits)
        arr.data[:len(raw)] = raw[:len(arr.data)]
        return arr

    def read(self, pos, count):
        if count == 0:
            return 0
        if pos + count > len(self.data) * 8:
            raise FormatError("bit field %d+%d past its array" % (pos, count))
        first, last = pos // 8, (pos + count - 1) // 8
        v = int.from_bytes(self.data[first:last + 1], "little") >> (pos % 8)
        return v & ((1 << count) - 1)

    def write(self, pos, count, value):
        if count == 0:
            return
        if pos + count > len(self.data) * 8:
            raise FormatError("bit field %d+%d past its array" % (pos, count))
        first, last = pos // 8, (pos + count - 1) // 8
        span = int.from_bytes(self.data[first:last + 1], "little")
        shift = pos % 8
        mask = ((1 << count) - 1) << shift
        span = (span & ~mask) | ((value << shift) & mask)
        self.data[first:last + 1] = span.to_bytes(last - first + 1, "little")


# ---------------------------------------------------------------- HET / BET

@dataclass
class HetTable:
    entries: int
    slots: int
    hash_bits: int
    index_total: int
    index_extra: int
    index_bits: int
    name_bytes: bytearray
    index: BitArray

    def lookup(self, jhash, bet):
        """Block index of a 64-bit name hash, or -1."""
        b = self.hash_bits
        v = (jhash & ((1 << b) - 1)) | (1 << (b - 1))
        if self.slots == 0:
            return -1
        slot = v % self.slots
        name_byte = v >> (b - 8)
        second = v & ((1 << (b - 8)) - 1)
        for step in range(self.slots):
            s = (slot + step) % self.slots
            nb = self.name_bytes[s]
            if nb == 0:
                break
            if nb == name_byte:
                blk = self.index.read(s * self.index_total, self.index_bits)
                if blk < bet.entries and bet.second_hash(blk) == second:
                    return blk
        return -1


def new_het(entries):
    slots = entries * 100 // 75
    total = entries.bit_length()
    return HetTable(entries, slots, 64, total, 0, total, bytearray(slots),
                    BitArray(slots * total, fill=1))


def het_insert(het, jhash, block):
    """Insert a name hash; False when the same name is there or no slot is free."""
    b = het.hash_bits
    v = (jhash & ((1 << b) - 1)) | (1 << (b - 1))
    if het.slots == 0:
        return False
    slot = v % het.slots
    name_byte = v >> (b - 8)
    for step in range(het.slots):
        s = (slot + step) % het.slots
        if het.name_bytes[s] == 0:
            het.name_bytes[s] = name_byte
            het.index.write(s * het.index_total, het.index_bits, block)
            return True
    return False


def build_het_data(het):
    index_bytes = len(het.index.data)
    size = 32 + het.slots + index_bytes
    head = struct.pack("<8I", size, het.entries, het.slots, het.hash_bits, het.index_total,
                       het.index_extra, het.index_bits, index_bytes)
    return head + bytes(het.name_bytes) + bytes(het.index.data)


def parse_het_data(data, max_entries):
    if len(data) < HET_MIN_DATA:
        raise FormatError("HET data of %d bytes" % len(data))
    size, entries, stored_slots, hash_bits, total, extra, bits, index_bytes = \
        struct.unpack_from("<8I", data, 0)
    if len(data) < size:
        raise FormatError("HET data shorter than its size field")
    if not 8 < hash_bits <= 64:
        raise FormatError("HET name hash of %d bits" % hash_bits)
    if bits > 32 or bits > total or total > 64:
        raise FormatError("HET index of %d/%d bits" % (bits, total))
    if entries > max_entries:
        raise FormatError("HET sized for %d entries, the archive has %d" % (entries, max_entries))
    slots = entries * 100 // 75
    name_room = min(stored_slots, slots)
    index_need = (slots * total + 7) // 8
    if 32 + name_room > size or 32 + slots + index_need > size:
        raise FormatError("HET arrays of %d slots do not fit %d bytes" % (slots, size))
    names = bytearray(slots)
    names[:name_room] = data[32:32 + name_room]
    index_at = 32 + stored_slots
    if index_at > size:
        raise FormatError("HET index array past the table")
    index_raw = data[index_at:min(size, index_at + min(index_bytes, index_need))]
    index = BitArray(slots * total, fill=1)
    index.data[:len(index_raw)] = index_raw
    return HetTable(entries, slots, hash_bits, total, extra, bits, names, index)


@dataclass
class BetTable:
    entries: int
    open_flags: int
    entry_bits: int
    pos: tuple        # bit index of offset, file size, stored size, flag index, fifth
    counts: tuple     # bit count of the same five
    hash_total: int
    hash_extra: int
    hash_bits: int
    flags: list
    table: BitArray
    hashes: BitArray

    def entry(self, i):
        """(offset, file size, stored size, flags) of entry i, or None when its
        flag index lies outside the flag list."""
        base = i * self.entry_bits
        off, fsz, ssz = (self.table.read(base + self.pos[k], self.counts[k]) for k in range(3))
        if not self.flags:
            return None
        if len(self.flags) == 1:
            fl = self.flags[0]
        else:
            fi = self.table.read(base + self.pos[3], self.counts[3])
            if fi >= len(self.flags):
                return None
            fl = self.flags[fi]
        return off, fsz, ssz, fl

    def second_hash(self, i):
        return self.hashes.read(i * self.hash_total, self.hash_bits)


def new_bet(blocks, second_hashes, hash_bits, open_flags=0x10):
    flags = []
    for e in blocks:
        if e.flags not in flags:
            flags.append(e.flags)
    c_off = max((e.offset for e in blocks), default=0).bit_length()
    c_fsz = max((e.file_size for e in blocks), default=0).bit_length()
    c_ssz = max((e.stored_size for e in blocks), default=0).bit_length()
    c_fl = len(flags).bit_length() if len(flags) > 1 else 0
    counts = (c_off, c_fsz, c_ssz, c_fl, 0)
    pos = (0, c_off, c_off + c_fsz, c_off + c_fsz + c_ssz, c_off + c_fsz + c_ssz + c_fl)
    entry_bits = sum(counts)
    n = len(blocks)
    table = BitArray(n * entry_bits)
    hbits = hash_bits - 8
    hashes = BitArray(n * hbits)
    for i, e in enumerate(blocks):
        base = i * entry_bits
        table.write(base + pos[0], c_off, e.offset)
        table.write(base + pos[1], c_fsz, e.file_size)
        table.write(base + pos[2], c_ssz, e.stored_size)
        table.write(base + pos[3], c_fl, flags.index(e.flags))
        hashes.write(i * hbits, hbits, second_hashes[i] & ((1 << hbits) - 1))
    return BetTable(n, open_flags, entry_bits, pos, counts, hbits, 0, hbits, flags, table, hashes)


def build_bet_data(bet):
    table_bytes, hash_bytes = bytes(bet.table.data), bytes(bet.hashes.data)
    size = BET_MIN_DATA + 4 * len(bet.flags) + len(table_bytes) + len(hash_bytes)
    head = struct.pack("<19I", size, bet.entries, bet.open_flags, bet.entry_bits, *bet.pos,
                       *bet.counts, bet.hash_total, bet.hash_extra, bet.hash_bits,
                       len(hash_bytes), len(bet.flags))
    return head + struct.pack("<%dI" % len(bet.flags), *bet.flags) + table_bytes + hash_bytes


def parse_bet_data(data, max_entries):
    if len(data) < BET_MIN_DATA:
        raise FormatError("BET data of %d bytes" % len(data))
    f = struct.unpack_from("<19I", data, 0)
    size, entries, open_flags, entry_bits = f[0:4]
    pos, counts = f[4:9], f[9:14]
    hash_total, hash_extra, hash_bits, hash_bytes, nflags = f[14:19]
    if len(data) < size:
        raise FormatError("BET data shorter than its size field")
    if entries > max_entries:
        raise FormatError("BET of %d entries, the archive has %d" % (entries, max_entries))
    for p, c in zip(pos, counts):
        if c > 64 or p + c > entry_bits:
            raise FormatError("BET field %d+%d outside a %d-bit entry" % (p, c, entry_bits))
    if hash_bits > 64 or hash_bits > hash_total:
        raise FormatError("BET second hash of %d/%d bits" % (hash_bits, hash_total))
    at = BET_MIN_DATA
    if at + 4 * nflags > size:
        raise FormatError("BET flag list past the table")
    flags = list(struct.unpack_from("<%dI" % nflags, data, at))
    at += 4 * nflags
    table_len = (entries * entry_bits + 7) // 8
    if at + table_len > size:
        raise FormatError("BET entry array past the table")
    table = BitArray.of(data[at:at + table_len], entries * entry_bits)
    at += table_len
    hash_need = (entries * hash_total + 7) // 8
    if at + hash_need > size:
        raise FormatError("BET second-hash array past the table")
    hashes = BitArray.of(data[at:at + min(hash_bytes, hash_need)], entries * hash_total)
    return BetTable(entries, open_flags, entry_bits, tuple(pos), tuple(counts), hash_total,
                    hash_extra, hash_bits, flags, table, hashes)


# ---------------------------------------------------------------- attributes

@dataclass
class Attributes:
    flags: int = 0
    crc32: list = field(default_factory=list)
    file_time: list = field(default_factory=list)
    md5: list = field(default_factory=list)
    patch_bits: list = field(default_factory=list)


def parse_attributes(raw, n):
    """Read the attributes file of an archive with n block entries."""
    if len(raw) < 8 or len(raw) > n * 512 + 8:
        raise FormatError("attributes file of %d bytes for %d blocks" % (len(raw), n))
    _version, flags = struct.unpack_from("<II", raw, 0)
    sizes = {ATTR_CRC: 4 * n, ATTR_TIME: 8 * n, ATTR_MD5: 16 * n}
    total = 8 + sum(sizes[f] for f in (ATTR_CRC, ATTR_TIME, ATTR_MD5) if flags & f)
    patch_len = 0
    if flags & ATTR_PATCH:
        patch_len = (n + 6) // 8
        if total + patch_len != len(raw):
            patch_len = 4 * n  # older layout
    total += patch_len
    if total > len(raw):
        raise FormatError("attribute arrays do not fit %d bytes" % len(raw))
    if not flags & ~ATTR_KNOWN and total != len(raw):
        raise FormatError("attributes file of %d bytes, arrays need %d" % (len(raw), total))
    a = Attributes(flags)
    at = 8
    if flags & ATTR_CRC:
        a.crc32 = list(struct.unpack_from("<%dI" % n, raw, at)); at += 4 * n
    if flags & ATTR_TIME:
        a.file_time = list(struct.unpack_from("<%dQ" % n, raw, at)); at += 8 * n
    if flags & ATTR_MD5:
        a.md5 = [bytes(raw[at + 16 * i:at + 16 * i + 16]) for i in range(n)]; at += 16 * n
    if flags & ATTR_PATCH:
        bits = raw[at:at + patch_len]
        if patch_len == 4 * n and n:
            a.patch_bits = [bool(u32(bits, 4 * i)) for i in range(n)]
        else:
            a.patch_bits = [bool(bits[i // 8] & (0x80 >> (i % 8))) for i in range(max(n - 1, 0))] + [False]
    return a


def build_attributes(blocks):
    """Attributes of block entries 0..N-1, sized for N + 1 blocks (the attributes
    file itself is block N). Returns b'' when no value is set."""
    n = len(blocks)
    flags = 0
    for e in blocks:
        flags |= (ATTR_CRC if e.crc32 else 0) | (ATTR_TIME if e.file_time else 0) | \
            (ATTR_MD5 if any(e.md5) else 0) | (ATTR_PATCH if e.patch_bit else 0)
    if not flags:
        return b""
    out = bytearray(struct.pack("<II", ATTR_VERSION, flags))
    if flags & ATTR_CRC:
        out += b"".join(struct.pack("<I", e.crc32) for e in blocks) + bytes(4)
    if flags & ATTR_TIME:
        out += b"".join(struct.pack("<Q", e.file_time) for e in blocks) + bytes(8)
    if flags & ATTR_MD5:
        out += b"".join(e.md5 for e in blocks) + bytes(16)
    if flags & ATTR_PATCH:
        bits = bytearray((n + 7) // 8)
        for k, e in enumerate(blocks):
            if e.patch_bit:
                bits[k // 8] |= 0x80 >> (k % 8)
        out += bits
    return bytes(out)
