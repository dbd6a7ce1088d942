"""Reading archives: header search, tables, file data and a full check."""

import hashlib
import struct
import zlib

from . import layout as L
from .compression import decompress, explode_sector, DecompressError
from .names import name_hash, jenkins_name_hash, file_key
from .scramble import descramble
from .table import HASH_TABLE_KEY, BLOCK_TABLE_KEY

SEARCH_STEP = 512
MAX_TABLE_BYTES = 1 << 26  # no archive this tool meets has larger tables
SPECIAL_NAMES = ("(signature)", "(listfile)", "(attributes)")
M32 = 0xFFFFFFFF


class ArchiveError(Exception):
    pass


def region_size(stored, chunk):
    if chunk <= 0 or stored <= 0:
        return stored
    return stored + 16 * ((stored + chunk - 1) // chunk)


def chunk_digests(data, chunk):
    return b"".join(hashlib.md5(data[i:i + chunk]).digest() for i in range(0, len(data), chunk))


def sector_checksum(stored):
    """Adler-32 started at 0; a computed 0 is kept as all ones."""
    return zlib.adler32(stored, 0) or 0xFFFFFFFF


def find_header(data, take_last=False):
    """Search a file for an archive header. Returns (position, Header,
    user data (position, size) or None, notes of rejected candidates)."""
    size = len(data)
    pos = 0
    notes = []
    found = None
    user = None
    while True:
        if pos + 44 > size:
            if found is not None:
                return found + (notes,)
            raise ArchiveError("not an archive (%s)" % ("; ".join(notes) or "no header"))
        magic = data[pos:pos + 4]
        if magic == L.USER_DATA_MAGIC:
            user_size, step = struct.unpack_from("<II", data, pos + 4)
            nxt = pos + step
            # The search must move strictly forward and stay inside the file.
            if nxt <= pos or nxt >= size:
                raise ArchiveError("user-data header at %d points to %d" % (pos, nxt))
            user = (pos + 12, user_size)
            pos = nxt
            continue
        if magic == L.HEADER_MAGIC:
            try:
                h = _header_at(data, pos)
                if take_last:
                    found = (pos, h, user)
                    pos = (pos + h.archive_size + SEARCH_STEP - 1) // SEARCH_STEP * SEARCH_STEP
                    user = None
                    continue
                return pos, h, user, notes
            except L.FormatError as e:
                notes.append("header at %d: %s" % (pos, e))
        pos += SEARCH_STEP


def _header_at(data, pos):
    raw = data[pos:pos + 208]
    h = L.parse_header(raw)
    if h.stored_version > 2 and h.header_size >= 208 and not L.header_md5_ok(raw):
        raise L.FormatError("header MD5 does not match")
    L.validate_header(h, len(data) - pos)
    return h



def _unpack_table(what, stored, size, key):
    """A table's plain bytes: descrambled, and decompressed when stored smaller."""
    plain = descramble(stored, key)
    if len(stored) == size:
        return plain
    try:
        out = decompress(plain, size)
    except DecompressError as e:
        raise ArchiveError("%s does not decompress: %s" % (what, e))
    if len(out) != size:
        raise ArchiveError("%s decompresses to %d bytes, not %d" % (what, len(out), size))
    return out


class Archive:
    """One archive inside a file, its tables read and checked."""

    def __init__(self, data, take_last=False, use_het=False):
        self.data = bytes(data)
        self.pos, self.header, self.user_area, self.search_notes = find_header(self.data, take_last)
        self.problems = []
        self.use_het = use_het
        self.chunk = self.header.raw_chunk
        self.het = self.bet = None
        self._load_tables()
        self.listfile = self._load_listfile()
        self.attributes = None
        self._load_attributes()

    @classmethod
    def open(cls, path, **kw):
        with open(path, "rb") as f:
            return cls(f.read(), **kw)

    # ------------------------------------------------------------ tables

    def _span(self, offset, length):
        """Bytes of the archive at an archive-relative offset; must all exist."""
        start = self.pos + offset
        if offset < 0 or length < 0 or start + length > len(self.data):
            raise ArchiveError("range %d+%d outside the file" % (offset, length))
        return self.data[start:start + length]

    def _stored_table(self, what, pos, stored, size, key, md5=None):
        if stored > size or size > MAX_TABLE_BYTES:
            raise ArchiveError("%s of %d stored bytes for %d" % (what, stored, size))
        raw = self._span(pos, stored)
        if md5 is not None and self.header.version == 3 and any(md5):
            self._check_md5(what, raw, md5)
        return _unpack_table(what, raw, size, key)

    def _check_md5(self, what, raw, md5):
        """Archives with chunk digests refuse a table whose MD5 differs; for
        the others the mismatch is only reported by verify."""
        if hashlib.md5(raw).digest() == md5:
            return
        why = "%s MD5 does not match the header" % what
        if self.chunk > 0:
            raise ArchiveError(why)
        self.problems.append(why)

    def _load_tables(self):
        h = self.header
        if h.hash_count == 0 or h.block_count == 0:
            raise ArchiveError("empty hash or block table")
        if h.hash_count & (h.hash_count - 1):
            raise ArchiveError("hash entry count %d is no power of two" % h.hash_count)
        raw = self._stored_table("hash table", h.hash_pos, h.hash_size, 16 * h.hash_count,
                                 HASH_TABLE_KEY, h.hash_md5)
        self.hash_table = L.parse_hash_table(raw, h.hash_count, h.block_count)
        raw = self._stored_table("block table", h.block_pos, h.block_size, 16 * h.block_count,
                                 BLOCK_TABLE_KEY, h.block_md5)
        self.blocks = L.parse_block_table(raw, h.block_count)
        if h.hiblock_pos:
            raw = self._span(h.hiblock_pos, 2 * h.block_count)
            if h.version == 3 and any(h.hiblock_md5):
                self._check_md5("high-block table", raw, h.hiblock_md5)
            for i, e in enumerate(self.blocks):
                e.offset |= L.u16(raw, 2 * i) << 32
        if h.version == 3 and h.het_pos and h.bet_pos:
            self._load_ext_tables()

    def _ext_table(self, what, pos, stored, signature, key, md5):
        if stored < L.EXT_HEAD_SIZE:
            raise ArchiveError("%s of %d stored bytes" % (what, stored))
        raw = self._span(pos, stored)
        if any(md5):
            self._check_md5(what, raw, md5)
        if self.chunk > 0:
            digests = self._span(pos + stored, 16 * ((stored + self.chunk - 1) // self.chunk))
            if chunk_digests(raw, self.chunk) != digests:
                self.problems.append("%s chunk digests do not match" % what)
        sig, _version, size = struct.unpack_from("<III", raw, 0)
        if sig != signature:
            raise ArchiveError("%s signature %08x" % (what, sig))
        body = raw[L.EXT_HEAD_SIZE:]
        if len(body) > size or size > MAX_TABLE_BYTES:
            raise ArchiveError("%s of %d stored data bytes for %d" % (what, len(body), size))
        return _unpack_table(what, body, size, key)

    def _load_ext_tables(self):
        h = self.header
        try:
            self.bet = L.parse_bet_data(self._ext_table(
                "BET table", h.bet_pos, h.bet_size, L.BET_SIGNATURE, BLOCK_TABLE_KEY, h.bet_md5),
                h.block_count)
            self.het = L.parse_het_data(self._ext_table(
                "HET table", h.het_pos, h.het_size, L.HET_SIGNATURE, HASH_TABLE_KEY, h.het_md5),
                h.block_count)
        except (ArchiveError, L.FormatError) as e:
            self.problems.append(str(e))
            self.het = self.bet = None

    # ------------------------------------------------------------ lookups

    def find_block(self, name, locale=0, platform=0):
        """Block index of a name (classic lookup, neutral entries allowed), or -1."""
        if self.use_het and self.het is not None:
            return self.het.lookup(jenkins_name_hash(name), self.bet)
        n = len(self.hash_table)
        start = name_hash(name, 0) & (n - 1)
        a, b = name_hash(name, 1), name_hash(name, 2)
        fallback = -1
        for step in range(n):
            e = self.hash_table[(start + step) % n]
            if e.block == L.HASH_EMPTY:
                break
            if e.block == L.HASH_DELETED or e.check_a != a or e.check_b != b:
                continue
            if e.locale == locale and e.platform == platform:
                return e.block
            if e.locale in (0, locale) and e.platform in (0, platform):
                fallback = e.block
        return fallback

    def entry(self, index):
        if self.use_het and self.bet is not None:
            got = self.bet.entry(index)
            if got is None:
                raise ArchiveError("BET entry %d has no flag word" % index)
            e = self.blocks[index]
            return L.BlockEntry(got[0], got[2], got[1], got[3], e.file_time, e.crc32, e.md5,
                                e.patch_bit)
        return self.blocks[index]

    def lookup(self, name):
        """The usable entry of a name, or None when absent or hidden by a marker."""
        idx = self.find_block(name)
        if idx < 0:
            return None
        e = self.entry(idx)
        if not e.exists or e.flags & L.FLAG_DELETE_MARKER:
            return None
        return idx, e

    # ------------------------------------------------------------ file data

    def read_entry(self, e, name=None):
        """The content of a block entry; `name` gives the key of a scrambled file."""
        if not e.exists:
            raise ArchiveError("entry does not exist")
        if not (e.flags & L.FLAG_USABLE_COMPRESSION) and e.stored_size != e.file_size:
            raise ArchiveError("uncompressed entry with stored %d and file size %d"
                               % (e.stored_size, e.file_size))
        if e.flags & L.FLAG_ANY_PATCH:
            raise ArchiveError("patch files are not read by this tool")
        if e.file_size == 0:
            return b""
        if not e.flags & L.FLAG_ANY_COMPRESSION:
            return self._span(e.offset, e.file_size)
        stored = self._span(e.offset, e.stored_size)
        key = None
        if e.flags & L.FLAG_ANY_SCRAMBLE:
            if name is None:
                raise ArchiveError("scrambled file without a name")
            key = file_key(name, e.offset, e.file_size, bool(e.flags & L.FLAG_KEY_ADJUSTED))
        # Flag 0x200 alone in its byte: the method byte leads each sector.
        decode = decompress if (e.flags >> 8) & 0xFF == 0x02 else explode_sector
        if e.flags & L.FLAG_SINGLE_UNIT:
            return self._sector(stored, 0, e.file_size, key, None, decode)
        return b"".join(self._sectors(e, stored, key, decode))

    def _sectors(self, e, stored, key, decode):
        ss = self.header.sector_size
        n = (e.file_size - 1) // ss + 1
        if (n + 1) * 4 > e.stored_size:
            raise ArchiveError("sector table of %d sectors beyond %d stored bytes" % (n, e.stored_size))
        want = n * 4 + 8
        raw = stored[:want].ljust(want, b"\x00")
        if key is not None:
            raw = descramble(raw, (key - 1) & M32)
        t = struct.unpack("<%dI" % (n + 2), raw)
        for i in range(1, n + 1):
            if t[i] <= t[i - 1] or (e.stored_size < 1 << 32 and t[i] > e.stored_size):
                raise ArchiveError("sector table entry %d: %d after %d" % (i, t[i], t[i - 1]))
        checks = self._checksums(t, n, stored)
        for i in range(n):
            expected = ss if i < n - 1 else e.file_size - ss * (n - 1)
            yield self._sector(stored[t[i]:t[i + 1]], i, expected, key,
                               checks[i] if checks else None, decode)

    def _checksums(self, t, n, stored):
        if t[0] < n * 4 + 8 or t[n + 1] == t[n]:
            return None
        size = t[n + 1] - t[n]
        if t[n + 1] < t[n] or size > n * 4 or t[n + 1] > len(stored):
            raise ArchiveError("sector checksum table of %d bytes for %d sectors" % (size, n))
        try:
            plain = decompress(stored[t[n]:t[n + 1]], n * 4)
        except DecompressError as e:
            raise ArchiveError("sector checksum table does not decompress: %s" % e)
        if len(plain) != n * 4:
            raise ArchiveError("sector checksum table of %d bytes" % len(plain))
        return struct.unpack("<%dI" % n, plain)

    def _sector(self, p, i, expected, key, check, decode):
        if key is not None:
            p = descramble(p, (key + i) & M32)
        if check and sector_checksum(p) != check:
            raise ArchiveError("sector %d checksum %08x, stored %08x" % (i, sector_checksum(p), check))
        try:
            out = decode(p, expected)
        except DecompressError as e:
            raise ArchiveError("sector %d: %s" % (i, e))
        if len(out) != expected:
            raise ArchiveError("sector %d gives %d bytes, not %d" % (i, len(out), expected))
        return out

    def read(self, name):
        found = self.lookup(name)
        if found is None:
            raise KeyError(name)
        return self.read_entry(found[1], name)

    # ------------------------------------------------------------ special files

    def _load_listfile(self):
        found = self.lookup("(listfile)")
        if found is None:
            return None
        try:
            text = self.read_entry(found[1], "(listfile)")
        except ArchiveError as e:
            self.problems.append("listfile: %s" % e)
            return None
        names = text.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
        return [n.decode("utf-8", "surrogateescape") for n in names if n]

    def _load_attributes(self):
        found = self.lookup("(attributes)")
        if found is None:
            return
        try:
            raw = self.read_entry(found[1], "(attributes)")
            self.attributes = L.parse_attributes(raw, len(self.blocks))
        except (ArchiveError, L.FormatError) as e:
            self.problems.append("attributes: %s" % e)
            return
        a = self.attributes
        for i, e in enumerate(self.blocks):
            if a.crc32:
                e.crc32 = a.crc32[i]
            if a.file_time:
                e.file_time = a.file_time[i]
            if a.md5:
                e.md5 = a.md5[i]
            if a.patch_bits:
                e.patch_bit = a.patch_bits[i]

    def names(self):
        """Listed names that resolve to a file (deletion markers left out)."""
        return [n for n in (self.listfile or []) if self.lookup(n) is not None]

    def user_data(self):
        if self.user_area is None:
            return None
        pos, size = self.user_area
        return self.data[pos:pos + size]

    # ------------------------------------------------------------ verify

    def verify(self):
        """Every check this tool knows; returns a list of failures (empty = sound)."""
        out = list(self.problems)
        out += self._verify_layout()
        named = {}
        for n in self.listfile or []:
            idx = self.find_block(n)
            if idx < 0:
                out.append("listfile names %r, which the tables lack" % n)
            else:
                named.setdefault(idx, n)
        for s in SPECIAL_NAMES:
            idx = self.find_block(s)
            if idx >= 0:
                named.setdefault(idx, s)
        for i, e in enumerate(self.blocks):
            if not e.exists or e.flags & L.FLAG_DELETE_MARKER:
                continue
            name = named.get(i)
            if name is None and e.flags & L.FLAG_ANY_SCRAMBLE:
                continue  # no name, no key: nothing to check it with
            out += ["block %d (%s): %s" % (i, name, m) for m in self._verify_file(e, name)]
        out += self._verify_ext_tables(named)
        return out

    def _verify_layout(self):
        out = []
        h = self.header
        end = h.archive_size
        spans = []
        free = []
        for i, e in enumerate(self.blocks):
            if not e.exists and e.stored_size and not e.flags & L.FLAG_DELETE_MARKER:
                free.append((e.offset, e.offset + region_size(e.stored_size, self.chunk), i))
            if not e.exists or e.flags & L.FLAG_DELETE_MARKER:
                continue
            size = region_size(e.stored_size, self.chunk)
            if e.offset < h.header_size or e.offset + size > end:
                out.append("block %d at %d+%d outside the archive (%d)" % (i, e.offset, size, end))
            spans.append((e.offset, e.offset + size, i))
        spans.sort()
        for (a0, a1, ai), (b0, b1, bi) in zip(spans, spans[1:]):
            if b0 < a1:
                out.append("blocks %d and %d overlap" % (ai, bi))
        # A free area (an entry without the exists bit that keeps a stored
        # size) is where the next writer may put data: never over a live one.
        for f0, f1, fi in free:
            for s0, s1, si in spans:
                if f0 < s1 and s0 < f1 and s1 > s0:
                    out.append("free area of block %d overlaps block %d" % (fi, si))
        return out

    def _verify_file(self, e, name):
        out = []
        if self.chunk > 0 and (e.stored_size or e.file_size):
            covered = e.stored_size or e.file_size
            try:
                stored = self._span(e.offset, covered)
                digests = self._span(e.offset + covered, 16 * ((covered + self.chunk - 1) // self.chunk))
                if chunk_digests(stored, self.chunk) != digests:
                    out.append("chunk digests do not match")
            except ArchiveError as err:
                out.append("chunk digests: %s" % err)
        if e.flags & L.FLAG_ANY_PATCH:
            return out  # size and digests are those of the patched result
        try:
            content = self.read_entry(e, name)
        except ArchiveError as err:
            return out + [str(err)]
        if e.crc32 and zlib.crc32(content) != e.crc32:
            out.append("CRC-32 %08x, attributes say %08x" % (zlib.crc32(content), e.crc32))
        if any(e.md5) and hashlib.md5(content).digest() != e.md5:
            out.append("MD5 %s, attributes say %s" % (hashlib.md5(content).hexdigest(), e.md5.hex()))
        return out

    def _verify_ext_tables(self, named):
        if self.het is None or self.bet is None:
            return []
        out = []
        if self.bet.entries != len(self.blocks):
            out.append("BET holds %d entries, block table %d" % (self.bet.entries, len(self.blocks)))
            return out
        for i, e in enumerate(self.blocks):
            got = self.bet.entry(i)
            if got is None or got != (e.offset, e.file_size, e.stored_size, e.flags):
                out.append("BET entry %d differs from the block table" % i)
        for idx, name in named.items():
            found = self.het.lookup(jenkins_name_hash(name), self.bet)
            if found != idx:
                out.append("HET finds %r at %d, hash table at %d" % (name, found, idx))
        return out
