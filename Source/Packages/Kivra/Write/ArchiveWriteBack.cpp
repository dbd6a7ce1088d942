// Storing a changed archive when its last reference goes: compaction of the
// block table, a fresh "(listfile)" and "(attributes)", the hash table sized
// to the files, HET and BET for newer versions, the classic tables, and the
// header last. The backup side file is removed only once all of it has been
// flushed; after any failure it stays, so the next open restores the
// archive as it was before the changes.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/ArchiveLog.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Compression/CompressionArena.h"
#include "Source/Packages/Kivra/Format/KvrExtTables.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Source/Packages/Kivra/Format/KvrTables.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Kivra/Write/WriteCacheBackup.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace System_Kivra;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kLow32 = 0xFFFFFFFFull;
constexpr uint32_t kSearchAll = 0x10;

void Say(const char* text) { LogArchiveProblem("%s", text); }

bool WriteAtArchive(KvrArchive* a, const Bytes& bytes, uint64_t position) {
    return bytes.empty() || Stream::WriteAt(a->baseStream, bytes.data(), int64_t(position), uint32_t(bytes.size()));
}

// Compressed with deflate when the option asks and it is shorter, then scrambled.
Bytes StoredTable(const KvrArchive* a, Bytes bytes, uint32_t key) {
    if (a->createOptions.compressTables && !bytes.empty()) {
        uint32_t length = uint32_t(bytes.size());
        bool unchecked = false;
        const uint16_t deflate = System_KComp::MethodCode(System_KComp::kMethodDeflate);
        Bytes packed(bytes.size());
        if (System_KComp::Compress(packed.data(), &length, &unchecked, bytes.data(), length, 1, &deflate)) {
            packed.resize(length);
            bytes.swap(packed);
        }
    }
    KvrScramble(bytes.data(), bytes.size(), key);
    return bytes;
}

// Space at the end of data for exactly the stored bytes (no chunk digests).
uint64_t PlaceTable(KvrArchive* a, uint64_t asked, uint64_t stored) {
    const uint64_t position = a->AllocateSpace(asked, false, true);
    a->CommitSpace(position, asked, stored);
    return position;
}

void Digest(const Bytes& bytes, uint8_t out[16]) { Tarnwell::MD5::Compute(bytes.data(), uint32_t(bytes.size()), out); }

bool Dropped(const KvrTableEntry& e) { return !(e.flags & kFileExists) && e.storedSize == 0; }

// In place: the entries are the largest thing the write-back holds. The map
// of new indices is made only when an entry goes (not for a new archive).
void CompactBlocks(KvrArchive* a) {
    constexpr uint32_t kGone = ~0u;
    const size_t count = a->blocks.size();
    std::vector<uint32_t> moved;
    if (std::any_of(a->blocks.begin(), a->blocks.end(), Dropped)) {
        moved.assign(count, kGone);
        uint32_t kept = 0;
        for (size_t i = 0; i < count; ++i)
            if (!Dropped(a->blocks[i])) {
                moved[i] = kept;
                a->blocks[kept++] = a->blocks[i];
            }
        a->blocks.resize(kept);
    }
    auto renumbered = [&](size_t i) { return i >= count ? kGone : moved.empty() ? uint32_t(i) : moved[i]; };
    const size_t n = a->hashes.size();
    for (size_t s = 0; s < n; ++s) {
        KvrHashEntry& h = a->hashes[s];
        if (h.blockIndex >= kHashEntryDeleted) continue;
        // A slot whose entry vanished (a file whose stream never opened).
        const uint32_t to = renumbered(h.blockIndex);
        h.blockIndex = to != kGone ? to : kHashEntryDeleted;
    }
    for (KvrNameRecord& r : a->names)
        if (r.blockIndex >= 0) {
            const uint32_t to = renumbered(size_t(r.blockIndex));
            r.blockIndex = to != kGone ? int32_t(to) : -1;
        }
    a->freeSpace.clear();
}

// An empty file takes no room, but its offset must lie inside the archive
// and outside other blocks: the end of data may have moved back below it,
// and later files may have filled the room it names.
void PlaceEmptyFiles(KvrArchive* a) {
    const uint64_t end = a->LockSpace();
    for (KvrTableEntry& e : a->blocks)
        if ((e.flags & kFileExists) && !(e.flags & kFileDeleteMarker) && e.storedSize == 0) e.dataOffset = end;
    a->UnlockSpace(0);
}

bool CopyWithin(KvrArchive* a, uint64_t from, uint64_t to, uint64_t size) {
    Bytes buffer(size_t(std::min<uint64_t>(size, 1u << 20)));
    for (uint64_t done = 0; done < size;) {
        const uint32_t step = uint32_t(std::min<uint64_t>(buffer.size(), size - done));
        uint32_t got = 0;
        if (!Stream::ReadAt(a->baseStream, buffer.data(), int64_t(from + done), step, &got) || got != step ||
            !Stream::WriteAt(a->baseStream, buffer.data(), int64_t(to + done), step))
            return false;
        done += step;
    }
    return true;
}

// Live blocks move, the last one first, into the smallest free area before
// them that holds them; the room a block leaves becomes a free area of the
// stored state (an entry without a name), and room after the last live block
// is given up when the archive is next opened for a change. A moved block's
// first copy stays as it is until the new header is written, so a restore
// of the backup still finds it, and the areas left here are not reused
// before then. Blocks whose key depends on their position stay.
void MoveBlocksIntoFreeRoom(KvrArchive* a) {
    if (a->RawChunkSize() > 0 || a->bet || a->freeSpace.empty()) return;
    std::vector<uint32_t> live;
    for (uint32_t i = 0; i < a->blocks.size(); ++i) {
        const KvrTableEntry& e = a->blocks[i];
        if ((e.flags & kFileExists) && !(e.flags & (kFileDeleteMarker | kFileAdjustedKey)) && e.storedSize)
            live.push_back(i);
    }
    std::sort(live.begin(), live.end(),
              [&](uint32_t x, uint32_t y) { return a->blocks[x].dataOffset > a->blocks[y].dataOffset; });
    std::vector<KvrTableEntry> left;
    for (uint32_t index : live) {
        KvrTableEntry& e = a->blocks[index];
        uint64_t at = 0;
        uint32_t holder = 0;
        if (!a->TakeFreeRoom(e.storedSize, &at, &holder)) continue;
        if (at >= e.dataOffset || !CopyWithin(a, e.dataOffset, at, e.storedSize)) {
            a->ReturnFreeRoom(holder, at, e.storedSize, 0);
            continue;
        }
        KvrTableEntry room;
        room.dataOffset = e.dataOffset;
        room.storedSize = e.storedSize;
        left.push_back(room);
        e.dataOffset = at;
    }
    a->blocks.insert(a->blocks.end(), left.begin(), left.end());
}

bool ListingBefore(const KvrNameRecord& x, const KvrNameRecord& y) {
    if (!x.name || !y.name) {
        if (x.name || y.name) return y.name;
        return x.order < y.order;
    }
    const int c = strcasecmp(x.name, y.name);
    if (c != 0) return c < 0;
    return x.blockIndex != y.blockIndex ? x.blockIndex < y.blockIndex : x.order < y.order;
}

// Sorted for the list in place: equal names stay in the order they had.
void SortNames(std::vector<KvrNameRecord>* names) {
    for (size_t i = 0; i < names->size(); ++i) (*names)[i].order = uint32_t(i);
    std::sort(names->begin(), names->end(), ListingBefore);
}

// A file's bytes gathered into pieces, each written once full, so no whole
// copy of a table file is held; the compressor stages one piece at a time.
// The bytes come in parts: once a write of a part fails, the rest of that
// part is dropped, and the next part is tried all the same.
class PieceWriter {
public:
    explicit PieceWriter(HKFile file) : m_file(file) { m_piece.reserve(kPiece); }
    void Put(const void* bytes, size_t size) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        while (m_ok && size > 0) {
            const size_t take = std::min(size, kPiece - m_piece.size());
            m_piece.insert(m_piece.end(), p, p + take);
            p += take;
            size -= take;
            if (m_piece.size() == kPiece) Flush();
        }
    }
    // Whether every byte of the part was written.
    bool EndPart() {
        const bool ok = Flush();
        m_ok = true;
        return ok;
    }

private:
    bool Flush() {
        if (m_ok && !m_piece.empty()) m_ok = KFileWriteFile(m_file, m_piece.data(), uint32_t(m_piece.size()));
        m_piece.clear();
        return m_ok;
    }

    // One installer sector: larger pieces only grow the compressor's staging.
    static constexpr size_t kPiece = 16 << 10;
    HKFile m_file;
    Bytes m_piece;
    bool m_ok = true;
};

// Writes a whole new file of the archive from what fill puts (false: a part
// was not written); its stream is flushed (which ends a file given fewer
// bytes than declared) before it closes. created runs once the file has its
// entry, before any of its bytes.
struct FileSteps {
    bool created = false;
    bool written = false;
    bool closed = false;
};

template <typename Fill, typename Created>
FileSteps StoreFile(KvrArchive* a, const char* name, uint32_t declared, Fill fill, Created created) {
    FileSteps steps;
    HKFile f = nullptr;
    if (!KFileCreateFile(a->handle, name, declared, kCreateCompressed, &f)) return steps;
    steps.created = true;
    created();
    PieceWriter writer(f);
    steps.written = fill(&writer);
    steps.closed = Stream::Flush(f);
    steps.closed = Stream::Close(f) && steps.closed;
    return steps;
}

// Whether the list names any file comes back in listed.
bool WriteListfile(KvrArchive* a, bool* listed) {
    SortNames(&a->names);
    size_t length = 0;
    for (const KvrNameRecord& r : a->names)
        if (r.name && r.blockIndex != -1) length += std::strlen(r.name) + 2;
    *listed = length > 0;
    // Made while the file is written, from the names before its own (which
    // the create adds at the end).
    const size_t count = a->names.size();
    auto fill = [a, count](PieceWriter* out) {
        for (size_t i = 0; i < count; ++i)
            if (const KvrNameRecord& r = a->names[i]; r.name && r.blockIndex != -1) {
                out->Put(r.name, std::strlen(r.name));
                out->Put("\r\n", 2);
            }
        return out->EndPart();
    };
    const FileSteps steps = StoreFile(a, "(listfile)", uint32_t(length), fill, [] {});
    if (!steps.created) Say("*** WriteArchiveChanges: creating listfile failed\n");
    else if (!steps.written) Say("*** WriteArchiveChanges: writing listfile failed\n");
    else if (!steps.closed) Say("*** WriteArchiveChanges: closing listfile failed\n");
    return steps.closed && steps.written;
}

// What a failed write of each part of "(attributes)" says, in AttributePart order.
constexpr const char* kAttributePartFailures[] = {
    "*** WriteAttributeFile: writing attributes file header failed\n",
    "*** WriteAttributeFile: writing attributes file CRC block failed\n",
    "*** WriteAttributeFile: writing attributes file time block failed\n",
    "*** WriteAttributeFile: writing attributes file MD5 block failed\n",
    "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n",
};

// Puts the attribute parts, naming each one whose write failed; false when any did.
bool FillAttributes(const KvrArchive* a, size_t n, uint32_t flags, PieceWriter* out) {
    bool ok = true;
    AttributePart current = AttributePart::kHead;
    auto endPart = [&] {
        if (out->EndPart()) return;
        Say(kAttributePartFailures[size_t(current)]);
        ok = false;
    };
    // From the entries before the file's own (which the create adds, and
    // which is stored as an empty one).
    EmitAttributes(a->blocks.data(), n, flags, 1, [&](AttributePart part, const uint8_t* bytes, size_t size) {
        if (part != current) {
            endPart();
            current = part;
        }
        out->Put(bytes, size);
    });
    endPart();
    return ok;
}

// The entries and the one "(attributes)" itself gets. created runs once the
// last entry of the write-back is made: with the file's, or at once when
// there is none.
template <typename Created>
bool WriteAttributeFile(KvrArchive* a, Created created) {
    const uint64_t n = a->blocks.size();
    uint32_t flags = 0;
    static const uint8_t kZero[16] = {};
    for (const KvrTableEntry& e : a->blocks) {
        if (e.crc32) flags |= kAttributeCrc32;
        if (e.fileTime) flags |= kAttributeFileTime;
        if (std::memcmp(e.md5, kZero, 16) != 0) flags |= kAttributeMd5;
        if (e.extraFlag) flags |= kAttributePatchBit;
    }
    if (flags == 0) {
        created();
        return true;
    }
    const uint64_t declared = 8 + 28 * (n + 1) + (n + 7) / 8;
    if (declared > kLow32) return false;
    auto fill = [a, n, flags](PieceWriter* out) { return FillAttributes(a, size_t(n), flags, out); };
    // The parts that failed have said so.
    const FileSteps steps = StoreFile(a, "(attributes)", uint32_t(declared), fill, created);
    if (!steps.created) Say("*** WriteAttributeFile: creating attributes file failed\n");
    else if (!steps.closed) Say("*** WriteAttributeFile: closing attributes file failed\n");
    return steps.closed && steps.written;
}

bool WriteChunkDigests(HKFile base, const Bytes& stored, uint64_t position, uint32_t chunk) {
    if (chunk == 0 || stored.empty()) return true;
    const uint64_t count = (stored.size() - 1) / chunk + 1;
    Bytes digests(size_t(count * 16));
    for (uint64_t i = 0; i < count; ++i) {
        const size_t from = size_t(i * chunk);
        const size_t length = std::min<size_t>(chunk, stored.size() - from);
        Tarnwell::MD5::Compute(stored.data() + from, uint32_t(length), digests.data() + i * 16);
    }
    return Stream::WriteAt(base, digests.data(), int64_t(position + stored.size()), uint32_t(digests.size()));
}

// The table's data as its serialiser made it (false: it refused, and only
// the head is stored).
struct PackedTable {
    uint32_t signature;
    Bytes data;
    bool serialised;
    uint32_t key;
    const char* serialiseFailure;
    const char* writeFailure;
};

bool WriteExtTable(KvrArchive* a, const PackedTable& t, uint64_t* pos, uint64_t* size, uint8_t md5[16]) {
    if (!t.serialised) Say(t.serialiseFailure);
    const Bytes stored = EncodeExtTable(t.signature, t.data, t.key, a->createOptions.compressTables);
    *pos = a->AllocateSpace(stored.size(), false, false);
    *size = stored.size();
    const bool ok = WriteAtArchive(a, stored, *pos);
    Digest(stored, md5);
    if (!ok) {
        Say(t.writeFailure);
        return false;
    }
    return t.serialised && WriteChunkDigests(a->baseStream, stored, *pos, a->RawChunkSize());
}

// HET and BET over every named entry.
bool WritePackedTables(KvrArchive* a) {
    KvrBetTable bet = KvrBetTable::Build(a->blocks, 64, a->openFlags);
    KvrHetTable het = KvrHetTable::Create(uint32_t(a->blocks.size()));
    for (const KvrNameRecord& r : a->names)
        if (r.name && r.blockIndex >= 0) het.Insert(KvrJenkinsNameHash(r.name), uint32_t(r.blockIndex), &bet);
    PackedTable hetTable{kHetSignature,
                         {},
                         false,
                         kHashTableKey,
                         "*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n",
                         "*** WriteArchiveChangesNew: writing hash table failed\n"};
    hetTable.serialised = het.Serialize(&hetTable.data);
    KvrHeader& h = a->header;
    if (!WriteExtTable(a, hetTable, &h.hetPos, &h.hetSize, h.hetMd5)) return false;
    hetTable.data = Bytes();
    PackedTable betTable{kBetSignature,
                         {},
                         false,
                         kBlockTableKey,
                         "*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n",
                         "*** WriteArchiveChangesNew: writing block table failed\n"};
    betTable.serialised = bet.Serialize(&betTable.data);
    return WriteExtTable(a, betTable, &h.betPos, &h.betSize, h.betMd5);
}

// A table of records, scrambled with key, at the position place gives for
// its stored size (false: no room), with that size and its MD5. A table
// stored plain is made, scrambled, digested and written in pieces, so no
// whole copy of it is held; a compressed one needs all its bytes at once.
template <typename Entry, typename Serialise, typename Place>
bool WriteTable(KvrArchive* a, const std::vector<Entry>& entries, size_t recordSize, Serialise serialise, uint32_t key,
                Place place, uint64_t* stored, uint8_t md5[16]) {
    const uint64_t length = entries.size() * recordSize;
    uint64_t position = 0;
    if (a->createOptions.compressTables) {
        Bytes bytes(length);
        serialise(entries.data(), entries.size(), bytes.data());
        const Bytes packed = StoredTable(a, std::move(bytes), key);
        *stored = packed.size();
        Digest(packed, md5);
        return place(length, packed.size(), &position) && WriteAtArchive(a, packed, position);
    }
    *stored = length;
    if (!place(length, length, &position)) return false;
    constexpr size_t kPiece = 4096;
    Bytes piece(std::min(entries.size(), kPiece) * recordSize);
    KvrScrambler scrambler(key);
    Tarnwell::MD5::Context digest;
    Tarnwell::MD5::Init(&digest);
    for (size_t done = 0; done < entries.size();) {
        const size_t n = std::min(kPiece, entries.size() - done);
        const uint32_t bytes = uint32_t(n * recordSize);
        serialise(entries.data() + done, n, piece.data());
        scrambler.Scramble(piece.data(), bytes);
        Tarnwell::MD5::Update(&digest, piece.data(), bytes);
        if (!Stream::WriteAt(a->baseStream, piece.data(), int64_t(position + done * recordSize), bytes)) return false;
        done += n;
    }
    Tarnwell::MD5::Final(&digest, md5);
    return true;
}

bool WriteHashTable(KvrArchive* a) {
    uint64_t position = 0, stored = 0;
    auto place = [&](uint64_t asked, uint64_t size, uint64_t* at) {
        *at = position = PlaceTable(a, asked, size);
        return true;
    };
    auto serialise = [](const KvrHashEntry* e, size_t n, uint8_t* out) { WriteHashEntries(e, n, out); };
    KvrHeader& h = a->header;
    if (!WriteTable(a, a->hashes, kHashEntrySize, serialise, kHashTableKey, place, &stored, h.hashTableMd5)) {
        Say("*** WriteArchiveChanges: writing hash table failed\n");
        return false;
    }
    h.SetHashTablePos(position);
    h.hashCount = uint32_t(a->hashes.size());
    h.hashTableSize = stored;
    return true;
}

bool NeedsHighBlockTable(const KvrArchive* a) {
    for (const KvrTableEntry& e : a->blocks)
        if (e.dataOffset > kLow32) return true;
    return false;
}

bool WriteBlockTable(KvrArchive* a, bool* needsHigh, bool relocate) {
    const uint64_t n = a->blocks.size();
    *needsHigh = NeedsHighBlockTable(a);
    KvrHeader& h = a->header;
    uint64_t position = 0, stored = 0;
    bool room = true;
    auto place = [&](uint64_t asked, uint64_t size, uint64_t* at) {
        room = relocate || h.blockTableSize >= size;
        if (room) *at = position = relocate ? PlaceTable(a, asked, size) : h.BlockTablePos();
        return room;
    };
    auto serialise = [](const KvrTableEntry* e, size_t count, uint8_t* out) { WriteBlockRecords(e, count, out); };
    uint8_t md5[16];
    if (!WriteTable(a, a->blocks, kBlockRecordSize, serialise, kBlockTableKey, place, &stored, md5)) {
        if (room) Say("*** WriteArchiveChanges: writing block table failed\n");
        return false;
    }
    if (relocate) {
        std::memcpy(h.blockTableMd5, md5, sizeof md5);
        h.SetBlockTablePos(position);
        h.blockCount = uint32_t(n);
        h.blockTableSize = stored;
        h.archiveSize = position + stored;
    }
    if (*needsHigh && h.formatVersion == 0) {
        Say("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
        return false;
    }
    return true;
}

bool WriteHighBlockTable(KvrArchive* a, bool relocate) {
    Bytes bytes(a->blocks.size() * 2);
    System_Kivra::WriteHighBlockTable(a->blocks, bytes.data());
    KvrHeader& h = a->header;
    if (!relocate && h.highBlockSize < bytes.size()) return false;
    const uint64_t position = relocate ? PlaceTable(a, bytes.size(), bytes.size()) : h.highBlockPos;
    if (!WriteAtArchive(a, bytes, position)) {
        Say("*** WriteArchiveChanges: writing extended block table failed\n");
        return false;
    }
    if (relocate) {
        Digest(bytes, h.highBlockMd5);
        h.highBlockPos = position;
        h.highBlockSize = bytes.size();
        h.archiveSize = position + bytes.size();
    }
    return true;
}

void ForgetPackedTables(KvrHeader* h) {
    h->hetPos = h->hetSize = h->betPos = h->betSize = 0;
    std::memset(h->hetMd5, 0, sizeof h->hetMd5);
    std::memset(h->betMd5, 0, sizeof h->betMd5);
}

void ForgetHighBlockTable(KvrHeader* h) {
    h->highBlockPos = h->highBlockSize = 0;
    std::memset(h->highBlockMd5, 0, sizeof h->highBlockMd5);
}

bool WriteHeaderAt(KvrArchive* a) {
    KvrHeader& h = a->header;
    h.archiveSize32 = uint32_t(h.archiveSize);
    uint8_t bytes[kHeaderSizeV3];
    const size_t n = WriteHeader(h, bytes);
    if (Stream::WriteAt(a->baseStream, bytes, 0, uint32_t(n))) return true;
    Say("*** WriteArchiveChanges: writing archive header failed\n");
    return false;
}

bool StoreEverything(KvrArchive* a) {
    // The files are in. What follows is written in sectors and pieces
    // that gain little from gathering, while its window would stay beside
    // the lists, the compressor and the tables: it goes first.
    if (!Stream::EndBufferedWrites(a->baseStream)) {
        Say("*** WriteArchiveChanges: writing gathered files failed\n");
        return false;
    }
    a->locale = 0;
    a->platform = 0;
    a->checksumFlags = kChecksumCrc32;
    MoveBlocksIntoFreeRoom(a);
    a->BuildFreeSpaceMap();
    CompactBlocks(a);
    PlaceEmptyFiles(a);
    bool listed = false;
    if (!WriteListfile(a, &listed)) return false;
    // Last of the names' users here: when nobody else holds them, they go
    // as soon as the new hash table has what it needs of them (the start
    // hashes, taken once the last entry is made), so that they are not
    // held beside the compressor while the attributes are written; the
    // packed tables still use them. The listfile's compressor goes first,
    // so that neither it nor the names are held beside the start hashes.
    const bool packed = a->header.formatVersion > 1 && listed;
    const bool lastNameUse = a->namesUseCount == 1;
    std::vector<uint32_t> starts;
    bool started = false;
    auto takeStarts = [&] {
        System_KComp::ReleaseArena();
        started = a->TakeSlotStarts(&starts);
        if (started && lastNameUse && !packed) a->DropNames();
    };
    if (!WriteAttributeFile(a, takeStarts) || !started) return false;
    // The write-back's own files are written: the compressor's arena goes
    // before the tables are made (packed tables make a new one).
    System_KComp::ReleaseArena();
    // Tables this write-back does not store must not stay named by the
    // header: their old room is reused.
    ForgetPackedTables(&a->header);
    if (packed && !WritePackedTables(a)) return false;
    if (packed && lastNameUse) a->DropNames();
    if (!a->RebuildHashTable(HashTableSizeFor(uint32_t(a->blocks.size())), starts)) return false;
    bool high = false;
    if (!WriteHashTable(a) || !WriteBlockTable(a, &high, true)) return false;
    if (high && !WriteHighBlockTable(a, true)) return false;
    if (!high) ForgetHighBlockTable(&a->header);
    if (!WriteHeaderAt(a)) return false;
    if (a->createOptions.setSizeOnClose &&
        !Stream::SetSize(a->baseStream, int64_t(std::max(a->createOptions.minimumArchiveSize, a->header.archiveSize))))
        return false;
    if (!Stream::Flush(a->baseStream)) {
        Say("*** WriteArchiveChanges: flushing archive failed\n");
        return false;
    }
    return true;
}

}  // namespace

bool WriteArchiveChanges(KvrArchive* a) {
    const bool ok = a && a->baseStream && StoreEverything(a);
    if (a) {
        a->ReleaseNames();
        if (a->namesUseCount > 0) Say("*** WriteArchiveChanges: listfile was Acquired more than Released\n");
    }
    if (ok) DeleteWriteCacheBackup(a->name);
    return ok;
}
