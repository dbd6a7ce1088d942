/*
 * Writes archived files into the archive's data area, either as plain bytes or as sectors that are
 * compressed one by one. MakeWriteHandler picks a handler from the open mode and the entry's
 * compression flags; Write then takes the bytes and Finish closes the file. A new file gets its
 * place when its first data has to go out, or in Finish if none came, and its entry reaches the
 * block table through StoreStreamEntry. A sector file that grows at the end of data keeps the
 * archive's space locked until Commit or the destructor.
 */
#include "Source/Packages/Kivra/Write/ReadWriteHandler.h"

#include <algorithm>
#include <new>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kModeWrite = 0x4;
constexpr uint32_t kModeInPlace = 0x200;
// The one method used for the block of checksum words; the sectors themselves are compressed with
// m_methods.
constexpr uint16_t kChecksumMethod = 0x20;

// Stream::WriteAt works on a holder, so the record is wrapped in one on the stack for the call. A
// null source makes the write fail here, which lets handlers be built for an archive without a
// base stream.
bool WriteThrough(StreamRecord* source, const void* buffer, uint64_t position, uint32_t count) {
    if (!source) return false;
    KFileHolder holder{source};
    return Stream::WriteAt(&holder, buffer, int64_t(position), count);
}

}  // namespace

// A stream without an archive or block index has nothing to store, and that counts as success.
bool StoreStreamEntry(StreamRecord* s) {
    KvrArchive* a = s->archive;
    if (!a || s->blockIndex < 0) return true;
    // A reader may open an existing entry at once and checks every chunk
    // against its digest: the digests are on the archive before the entry
    // says the file exists, or the reader sees a damaged file and drops it.
    if ((s->entry.flags & kFileExists) && s->ioHandler) s->ioHandler->WriteViewDigests();
    // The size check and the store happen under one lock, so another holder of the mutex cannot
    // change the block array between them.
    std::lock_guard<std::recursive_mutex> lock(a->mutex);
    // An archive on packed tables has no block array to store into.
    return size_t(s->blockIndex) >= a->blocks.size() || a->PutBlockEntry(uint32_t(s->blockIndex), s->entry);
}

// The in-place bit wins when both mode bits are set, and it does not ask for a writable archive.
// Null can also mean that the allocation failed, since both cases return the same value.
IOHandler* MakeWriteHandler(StreamRecord* s, KvrArchive* a, uint32_t mode) {
    const bool inPlace = mode & kModeInPlace;
    if (!inPlace && !((mode & kModeWrite) && (a->openFlags & kOpenWritable))) return nullptr;
    StreamRecord* source = a->baseStream ? a->baseStream->record : nullptr;
    if (!(s->entry.flags & kFileAnyCompression)) {
        if (inPlace) return new (std::nothrow) KivraInPlaceReadWriteHandler(s, source, s->entry.dataOffset);
        return new (std::nothrow) KivraReadWriteHandler(s, source, s->entry.dataOffset);
    }
    return new (std::nothrow)
        SectorReadWriteHandler(s, source, s->entry.dataOffset, a->createOptions.sectorSize, a->compression, inPlace);
}

// --- uncompressed ---------------------------------------------------------

bool KivraReadWriteHandler::WriteStored(const void* buffer, uint64_t offset, uint32_t count) {
    return WriteThrough(m_source, buffer, m_dataOffset + offset, count);
}

// Refused while a compressed file of this thread is still growing at the
// end of data: the new room would overlap it.
bool KivraReadWriteHandler::Place(uint64_t size, bool useFreeSpace) {
    // Reserves a region for size bytes and stores the entry with its new offset. m_allocated keeps
    // the size of the reserved region, checksum chunks included as RegionSize counts them, because
    // Finish needs it to commit a shorter file.
    KvrArchive* a = m_stream->archive;
    a->LockSpace();
    const bool free = a->appendingFile == nullptr;
    if (free) {
        m_dataOffset = a->AllocateSpace(size, useFreeSpace, false);
        m_allocated = RegionSize(size, a->RawChunkSize());
    }
    // Unlocks on both paths, and before StoreStreamEntry takes the archive mutex: a thread that
    // holds the mutex while waiting for the space would otherwise block this one for good.
    a->UnlockSpace(0);
    if (!free) return false;
    m_stream->entry.dataOffset = m_dataOffset;
    RebaseChunkDigestView(m_source, m_dataOffset);
    return StoreStreamEntry(m_stream);
}

bool KivraReadWriteHandler::Write(const void* buffer, int64_t offset, uint32_t count) {
    KvrBlockEntry& e = m_stream->entry;
    // Writes must follow each other without a gap: after 600 bytes only offset 600 is accepted.
    // The end may reach the larger of the stored and the content size.
    const uint64_t room = std::max(e.storedSize, e.fileSize);
    if (offset != int64_t(m_written) || uint64_t(offset) + count > room) return false;
    // The region is reserved for the full declared size at the first write, so later writes only
    // add to m_dataOffset.
    if (m_dataOffset == kUnplacedOffset && !Place(e.storedSize ? e.storedSize : e.fileSize, true)) return false;
    if (!WriteStored(buffer, uint64_t(offset), count)) return false;
    m_written += count;
    // An entry whose values were copied from a compressed file keeps its
    // stored size: the bytes are its stored form, not its content.
    if (m_written == e.fileSize && !(e.flags & kFileAnyCompression)) {
        e.storedSize = e.fileSize;
        e.flags |= kFileExists;
        return StoreStreamEntry(m_stream);
    }
    return true;
}

// A file closed before its declared size ends where the writes stopped, and
// an empty one still exists: neither is left without the exists bit.
bool KivraReadWriteHandler::Finish() {
    KvrBlockEntry& e = m_stream->entry;
    if (m_written == 0 && m_dataOffset == kUnplacedOffset && !Place(0, false)) return false;
    // These three checks recognise a file that is already complete, by its expected, content or
    // stored size; what follows is for one that stopped early.
    if (m_expected && m_expected == m_written) return true;
    if (e.fileSize == m_written && (e.flags & kFileExists)) return true;
    if (e.storedSize == m_written && m_written > 0 && (e.flags & kFileExists)) return true;
    // Commits the region that the written bytes need out of the one Place reserved. With 1000
    // bytes declared and 600 written, both sizes in the entry become 600.
    m_stream->archive->CommitSpace(m_dataOffset, m_allocated, RegionSize(m_written, m_stream->archive->RawChunkSize()));
    e.fileSize = m_written;
    e.storedSize = m_written;
    e.flags |= kFileExists;
    return StoreStreamEntry(m_stream);
}

bool KivraInPlaceReadWriteHandler::Write(const void* buffer, int64_t offset, uint32_t count) {
    KvrBlockEntry& e = m_stream->entry;
    // The new content must come in one call and may shrink the file but not grow it: over an entry
    // of 500 bytes, 300 are accepted and 501 refused.
    if (offset != 0 || count > e.fileSize) return false;
    // Set before Place, which stores the entry and so must find the new sizes in it.
    e.storedSize = e.fileSize = count;
    if (m_dataOffset == kUnplacedOffset && !Place(count, false)) return false;
    if (!WriteStored(buffer, 0, count)) return false;
    m_written = count;
    e.flags |= kFileExists;
    return StoreStreamEntry(m_stream);
}

// --- compressed -----------------------------------------------------------

SectorReadWriteHandler::SectorReadWriteHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset,
                                               uint32_t sectorSize, const std::vector<uint16_t>& methods, bool inPlace)
    : SectorReadHandler(stream, source, dataOffset, sectorSize),
      m_sectorBytes(sectorSize),
      m_methods(methods),
      m_inPlace(inPlace) {
    // Compress is handed this list for every sector, so an empty one falls back to deflate.
    if (m_methods.empty()) m_methods.push_back(System_KComp::MethodCode(System_KComp::kMethodDeflate));
}

// A handler dropped while it still holds the space gives it back with the
// sizes its entry has then.
SectorReadWriteHandler::~SectorReadWriteHandler() {
    KvrArchive* a = m_stream->archive;
    // Commit zeroes m_room and clears m_spaceHeld, so a committed file gives nothing back a second
    // time.
    if (m_room) a->ReturnFreeRoom(m_holder, m_dataOffset, m_room, 0);
    if (!m_spaceHeld) return;
    a->appendingFile = nullptr;
    a->UnlockSpace(RegionSize(m_stream->entry.storedSize, a->RawChunkSize()));
}

// The stored form never outgrows the sector table, every sector stored as
// it is, and a checksum word per sector.
uint64_t SectorReadWriteHandler::MostStoredBytes() const {
    // The table takes 4 * (count + 2) bytes and the checksum words 4 * count. For 10000 bytes in
    // sectors of 4096 that is 20 + 12, so 10032 in all. A file of one sector has neither.
    const uint64_t size = m_stream->entry.fileSize;
    return m_count >= 2 ? size + 8 * uint64_t(m_count) + 8 : size;
}

// A free area that holds the largest stored form takes the file; else it
// grows at the end of data, holding the space until it is committed.
bool SectorReadWriteHandler::Place() {
    // LockSpace returns the end of data, where the file goes if no free area fits. The final size
    // is not known yet, so the entry only gets its offset here and is stored by Commit.
    KvrArchive* a = m_stream->archive;
    const uint64_t end = a->LockSpace();
    if (a->appendingFile) {
        a->UnlockSpace(0);
        return false;
    }
    const uint64_t most = MostStoredBytes();
    uint64_t at = 0;
    if (most > 0 && a->TakeFreeRoom(most, &at, &m_holder)) {
        m_dataOffset = at;
        m_room = most;
        // The free area is this file's own from here on, so other files need not wait for it. In
        // the other branch the lock stays held, because the end of data moves only once the stored
        // size is known.
        a->UnlockSpace(0);
    } else {
        a->appendingFile = this;
        m_dataOffset = end;
        m_spaceHeld = true;
    }
    m_stream->entry.dataOffset = m_dataOffset;
    RebaseChunkDigestView(m_source, m_dataOffset);
    return true;
}

uint32_t SectorReadWriteHandler::CountFor(uint64_t size) const {
    // Rounds up: with sectors of 4096, 8192 bytes make 2 and 8193 make 3. Zero is split off
    // because size - 1 would wrap.
    return size == 0 ? 0 : uint32_t((size - 1) / m_sectorBytes + 1);
}

uint32_t SectorReadWriteHandler::LengthOf(uint32_t sector) const {
    // Needs m_count and the entry's fileSize to be set already. For 10000 bytes in sectors of 4096
    // the last one holds 1808; a remainder of 0 means that the last sector is full.
    if (sector + 1 < m_count) return m_sectorBytes;
    const uint32_t tail = uint32_t(m_stream->entry.fileSize % m_sectorBytes);
    return tail ? tail : m_sectorBytes;
}

void SectorReadWriteHandler::MakeSingleUnit() {
    KvrBlockEntry& e = m_stream->entry;
    // Without a table the data starts at offset 0 of the file, and there are no checksum words to
    // announce.
    m_table[0] = 0;
    e.flags |= kFileSingleUnit;
    e.flags &= ~kFileSectorChecksums;
}

void SectorReadWriteHandler::SetUpTable() {
    m_count = CountFor(m_stream->entry.fileSize);
    // The table holds the start of each sector, then the end of the last one, then the end of the
    // checksum block. One that Grow already made large enough is kept.
    if (m_table.size() < size_t(m_count) + 2) m_table.assign(size_t(m_count) + 2, 0);
    // The first sector starts right behind the table: 3 sectors give (3 + 2) * 4 = 20.
    if (m_count >= 2) m_table[0] = (m_count + 2) * 4;
    else MakeSingleUnit();
}

// In place, storedSize is still the old size until Commit, so it marks the room the new form may
// fill.
bool SectorReadWriteHandler::FitsRoom(uint64_t end) const { return !m_inPlace || end <= m_stream->entry.storedSize; }

// Compresses a run of sectors back to back and writes them with one call. m_table[first] must
// already hold the start of the run, so sectors have to come in order.
bool SectorReadWriteHandler::WriteSectors(const uint8_t* data, uint32_t first, uint32_t count) {
    // Stored sectors never outgrow their bytes.
    size_t most = 0;
    for (uint32_t i = first; i < first + count; ++i) most += LengthOf(i);
    std::vector<uint8_t> scratch(most);
    uint32_t used = 0;
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t length = LengthOf(i);
        uint32_t stored = length;
        bool unchecked = false;
        if (!System_KComp::Compress(scratch.data() + used, &stored, &unchecked, data, length,
                                    uint32_t(m_methods.size()), m_methods.data()))
            return false;
        // A sector that did not shrink is stored as it is and keeps the checksum word 0.
        if (stored < length && m_count > 1) {
            if (m_sums.empty()) m_sums.assign(m_count, 0);
            m_sums[i] = SectorChecksum(scratch.data() + used, stored);
        }
        // Each end is the next start: from 20, sectors stored in 1000 and 4096 bytes give 1020 and
        // 5116.
        m_table[i + 1] = m_table[i] + stored;
        used += stored;
        data += length;
    }
    // Checked before the write, so sectors that would run past the old room leave the bytes there
    // untouched.
    if (!FitsRoom(m_table[first + count])) return false;
    return WriteRaw(scratch.data(), m_table[first], used);
}

bool SectorReadWriteHandler::WriteRaw(const void* buffer, uint64_t offset, uint32_t count) {
    if (m_dataOffset == kUnplacedOffset && !Place()) return false;
    // Applies to a file in a free area, where anything beyond m_room belongs to something else.
    if (m_room && offset + count > m_room) return false;
    return WriteThrough(m_source, buffer, m_dataOffset + offset, count);
}

bool SectorReadWriteHandler::WriteChecksums() {
    if (m_sums.empty() || m_count < 2) {
        // With no checksums the last two table entries are equal, which marks an empty checksum
        // block and still gives Commit its end.
        m_table[m_count + 1] = m_table[m_count];
        return true;
    }
    std::vector<uint8_t> bytes(size_t(m_count) * 4);
    for (uint32_t i = 0; i < m_count; ++i) PutLe32(bytes.data() + 4 * i, m_sums[i]);
    uint32_t length = uint32_t(bytes.size());
    bool unchecked = false;
    // Source and target are the same buffer, and length comes back as the stored size of the
    // block.
    if (!System_KComp::Compress(bytes.data(), &length, &unchecked, bytes.data(), length, 1, &kChecksumMethod))
        return false;
    if (!FitsRoom(uint64_t(m_table[m_count]) + length)) return false;
    m_table[m_count + 1] = m_table[m_count] + length;
    return WriteRaw(bytes.data(), m_table[m_count], length);
}

bool SectorReadWriteHandler::Commit() {
    KvrBlockEntry& e = m_stream->entry;
    // The last table entry is the end of the checksum block and so the size of the whole stored
    // form.
    e.storedSize = m_count ? m_table[m_count + 1] : 0;
    e.flags |= kFileExists;
    // The space goes back before the entry is stored: a thread creating a
    // file holds the archive while it waits for the space.
    if (m_spaceHeld) {
        m_spaceHeld = false;
        m_stream->archive->appendingFile = nullptr;
        m_stream->archive->UnlockSpace(RegionSize(e.storedSize, m_stream->archive->RawChunkSize()));
    }
    if (m_room) {
        m_stream->archive->ReturnFreeRoom(m_holder, m_dataOffset, m_room, e.storedSize);
        m_room = 0;
    }
    return StoreStreamEntry(m_stream);
}

bool SectorReadWriteHandler::FinishSectors() {
    // The checksums come first because they fill the last table entry; only then is the table
    // complete and can go to offset 0, into the room its first entry left free.
    bool ok = m_count == 0 || WriteChecksums();
    if (ok && m_count > 0 && !(m_stream->entry.flags & kFileSingleUnit)) {
        std::vector<uint8_t> words(size_t(m_count + 2) * 4);
        for (uint32_t i = 0; i < m_count + 2; ++i) PutLe32(words.data() + 4 * i, m_table[i]);
        ok = WriteRaw(words.data(), 0, uint32_t(words.size()));
    }
    // Commit stands first in the && so that it runs, and releases the held space, even when an
    // earlier step failed. In place, a failed rewrite is not stored.
    if (ok || !m_inPlace) ok = Commit() && ok;
    return ok;
}

bool SectorReadWriteHandler::Write(const void* buffer, int64_t offset, uint32_t count) {
    if (offset < 0 || offset > UINT32_MAX) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (m_inPlace) return WriteWhole(bytes, uint32_t(offset), count);
    return WriteSequential(bytes, uint32_t(offset), count);
}

bool SectorReadWriteHandler::WriteWhole(const uint8_t* buffer, uint32_t offset, uint32_t count) {
    KvrBlockEntry& e = m_stream->entry;
    if (offset != 0 || count > e.fileSize) return false;
    // Must come before SetUpTable, which counts the sectors from fileSize.
    e.fileSize = count;
    m_started = true;
    SetUpTable();
    const bool ok = m_count == 0 || WriteSectors(buffer, 0, m_count);
    m_position = count;
    return ok && FinishSectors();
}

bool SectorReadWriteHandler::WriteSequential(const uint8_t* buffer, uint32_t offset, uint32_t count) {
    const uint64_t size = m_stream->entry.fileSize;
    if (offset != m_position || uint64_t(offset) + count > size) return false;
    if (!m_started) {
        m_started = true;
        SetUpTable();
    }
    // The write that reaches the declared size also finishes the file, without waiting for Finish.
    const bool last = uint64_t(offset) + count == size;
    // p is the number of bytes waiting in the cache for the sector that is still open.
    uint32_t p = m_position % m_sectorBytes;
    uint32_t sector = m_position / m_sectorBytes;
    if (p > 0) {
        const uint32_t take = std::min(count, m_sectorBytes - p);
        std::copy(buffer, buffer + take, m_cache.begin() + p);
        // Still a part sector with more to come: the whole input went into the cache.
        if (p + take < m_sectorBytes && !last) {
            m_position += count;
            return true;
        }
        if (!WriteSectors(m_cache.data(), sector, 1)) {
            m_position += count;
            return false;
        }
        buffer += take;
        count -= take;
        m_position += take;
        ++sector;
        if (count == 0) return last ? FinishSectors() : true;
    }
    // The last write rounds up to take the short tail along. With sectors of 4096 and a file of
    // 20000, a first write of 10000 sends 2 sectors and caches 1808 bytes; a second one fills the
    // cache with 2288 and sends the other 7712 as 2 sectors.
    const uint32_t whole = last ? (count + m_sectorBytes - 1) / m_sectorBytes : count / m_sectorBytes;
    const uint32_t direct = std::min(count, whole * m_sectorBytes);
    if (whole > 0 && !WriteSectors(buffer, sector, whole)) {
        m_position += count;
        return false;
    }
    // Only a part sector waits in the cache: a file written whole never
    // makes one.
    if (direct < count) {
        if (m_cache.empty()) m_cache.resize(m_sectorBytes);
        std::copy(buffer + direct, buffer + count, m_cache.begin());
    }
    m_position += count;
    return last ? FinishSectors() : true;
}

bool SectorReadWriteHandler::Finish() {
    KvrBlockEntry& e = m_stream->entry;
    if (m_inPlace) return true;
    if (!m_started || m_position == 0) {
        // Nothing arrived: an empty file at the end of data (inside the
        // archive, where every reader looks), never a table over offset 0.
        if (m_dataOffset == kUnplacedOffset) {
            m_dataOffset = e.dataOffset = m_stream->archive->AllocateSpace(0, false, true);
            RebaseChunkDigestView(m_source, m_dataOffset);
        }
        e.fileSize = 0;
        m_count = 0;
        m_table.assign(2, 0);
        m_started = true;
        return FinishSectors();
    }
    // Without an expected size, reaching fileSize means that WriteSequential has already run
    // FinishSectors.
    if (m_expected ? m_expected == m_position : e.fileSize == m_position) return true;
    // Set before the cached sector goes out, since LengthOf takes its length from fileSize: 5000
    // bytes in sectors of 4096 leave 904 in the cache.
    e.fileSize = m_position;
    const uint32_t written = m_position / m_sectorBytes;
    m_count = CountFor(m_position);
    if (m_position % m_sectorBytes == 0) return FinishSectors();
    if (m_count == 1) MakeSingleUnit();
    if (!WriteSectors(m_cache.data(), written, 1)) return false;
    return FinishSectors();
}

bool SectorReadWriteHandler::Grow(int64_t size) {
    // Once writing has started the table holds real offsets, and assigning it anew would lose
    // them.
    if (m_started) return false;
    const uint32_t n = CountFor(uint64_t(size));
    if (n + 2 > m_table.size()) m_table.assign(size_t(n) + 2, 0);
    return true;
}

}  // namespace System_Kivra
