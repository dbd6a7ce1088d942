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
constexpr uint16_t kChecksumMethod = 0x20;

bool WriteThrough(StreamRecord* source, const void* buffer, uint64_t position, uint32_t count) {
    if (!source) return false;
    KFileHolder holder{source};
    return Stream::WriteAt(&holder, buffer, int64_t(position), count);
}

}  // namespace

void StoreStreamEntry(StreamRecord* s) {
    KvrArchive* a = s->archive;
    if (!a || s->blockIndex < 0) return;
    // A reader may open an existing entry at once and checks every chunk
    // against its digest: the digests are on the archive before the entry
    // says the file exists, or the reader sees a damaged file and drops it.
    if ((s->entry.flags & kFileExists) && s->ioHandler) s->ioHandler->WriteViewDigests();
    std::lock_guard<std::recursive_mutex> lock(a->mutex);
    a->PutBlockEntry(uint32_t(s->blockIndex), s->entry);
}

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
    return WriteThrough(source_, buffer, dataOffset_ + offset, count);
}

// Refused while a compressed file of this thread is still growing at the
// end of data: the new room would overlap it.
bool KivraReadWriteHandler::Place(uint64_t size, bool useFreeSpace) {
    KvrArchive* a = stream_->archive;
    a->LockSpace();
    const bool free = a->appendingFile == nullptr;
    if (free) {
        dataOffset_ = a->AllocateSpace(size, useFreeSpace, false);
        allocated_ = RegionSize(size, a->RawChunkSize());
    }
    a->UnlockSpace(0);
    if (!free) return false;
    stream_->entry.dataOffset = dataOffset_;
    RebaseChunkDigestView(source_, dataOffset_);
    StoreStreamEntry(stream_);
    return true;
}

bool KivraReadWriteHandler::Write(const void* buffer, int64_t offset, uint32_t count) {
    KvrBlockEntry& e = stream_->entry;
    const uint64_t room = std::max(e.storedSize, e.fileSize);
    if (offset != int64_t(written_) || uint64_t(offset) + count > room) return false;
    if (dataOffset_ == kUnplacedOffset && !Place(e.storedSize ? e.storedSize : e.fileSize, true)) return false;
    if (!WriteStored(buffer, uint64_t(offset), count)) return false;
    written_ += count;
    // An entry whose values were copied from a compressed file keeps its
    // stored size: the bytes are its stored form, not its content.
    if (written_ == e.fileSize && !(e.flags & kFileAnyCompression)) {
        e.storedSize = e.fileSize;
        e.flags |= kFileExists;
        StoreStreamEntry(stream_);
    }
    return true;
}

// A file closed before its declared size ends where the writes stopped, and
// an empty one still exists: neither is left without the exists bit.
bool KivraReadWriteHandler::Finish() {
    KvrBlockEntry& e = stream_->entry;
    if (written_ == 0 && dataOffset_ == kUnplacedOffset && !Place(0, false)) return false;
    if (expected_ && expected_ == written_) return true;
    if (e.fileSize == written_ && (e.flags & kFileExists)) return true;
    if (e.storedSize == written_ && written_ > 0 && (e.flags & kFileExists)) return true;
    stream_->archive->CommitSpace(dataOffset_, allocated_, RegionSize(written_, stream_->archive->RawChunkSize()));
    e.fileSize = written_;
    e.storedSize = written_;
    e.flags |= kFileExists;
    StoreStreamEntry(stream_);
    return true;
}

bool KivraInPlaceReadWriteHandler::Write(const void* buffer, int64_t offset, uint32_t count) {
    KvrBlockEntry& e = stream_->entry;
    if (offset != 0 || count > e.fileSize) return false;
    e.storedSize = e.fileSize = count;
    if (dataOffset_ == kUnplacedOffset && !Place(count, false)) return false;
    if (!WriteStored(buffer, 0, count)) return false;
    written_ = count;
    e.flags |= kFileExists;
    StoreStreamEntry(stream_);
    return true;
}

// --- compressed -----------------------------------------------------------

SectorReadWriteHandler::SectorReadWriteHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset,
                                               uint32_t sectorSize, const std::vector<uint16_t>& methods, bool inPlace)
    : SectorReadHandler(stream, source, dataOffset, sectorSize),
      sectorBytes_(sectorSize),
      methods_(methods),
      inPlace_(inPlace) {
    if (methods_.empty()) methods_.push_back(System_KComp::MethodCode(System_KComp::kMethodDeflate));
}

// A handler dropped while it still holds the space gives it back with the
// sizes its entry has then.
SectorReadWriteHandler::~SectorReadWriteHandler() {
    KvrArchive* a = stream_->archive;
    if (room_) a->ReturnFreeRoom(holder_, dataOffset_, room_, 0);
    if (!spaceHeld_) return;
    a->appendingFile = nullptr;
    a->UnlockSpace(RegionSize(stream_->entry.storedSize, a->RawChunkSize()));
}

// The stored form never outgrows the sector table, every sector stored as
// it is, and a checksum word per sector.
uint64_t SectorReadWriteHandler::MostStoredBytes() const {
    const uint64_t size = stream_->entry.fileSize;
    return count_ >= 2 ? size + 8 * uint64_t(count_) + 8 : size;
}

// A free area that holds the largest stored form takes the file; else it
// grows at the end of data, holding the space until it is committed.
bool SectorReadWriteHandler::Place() {
    KvrArchive* a = stream_->archive;
    const uint64_t end = a->LockSpace();
    if (a->appendingFile) {
        a->UnlockSpace(0);
        return false;
    }
    const uint64_t most = MostStoredBytes();
    uint64_t at = 0;
    if (most > 0 && a->TakeFreeRoom(most, &at, &holder_)) {
        dataOffset_ = at;
        room_ = most;
        a->UnlockSpace(0);
    } else {
        a->appendingFile = this;
        dataOffset_ = end;
        spaceHeld_ = true;
    }
    stream_->entry.dataOffset = dataOffset_;
    RebaseChunkDigestView(source_, dataOffset_);
    return true;
}

uint32_t SectorReadWriteHandler::CountFor(uint64_t size) const {
    return size == 0 ? 0 : uint32_t((size - 1) / sectorBytes_ + 1);
}

uint32_t SectorReadWriteHandler::LengthOf(uint32_t sector) const {
    if (sector + 1 < count_) return sectorBytes_;
    const uint32_t tail = uint32_t(stream_->entry.fileSize % sectorBytes_);
    return tail ? tail : sectorBytes_;
}

void SectorReadWriteHandler::MakeSingleUnit() {
    KvrBlockEntry& e = stream_->entry;
    table_[0] = 0;
    e.flags |= kFileSingleUnit;
    e.flags &= ~kFileSectorChecksums;
}

void SectorReadWriteHandler::SetUpTable() {
    count_ = CountFor(stream_->entry.fileSize);
    if (table_.size() < size_t(count_) + 2) table_.assign(size_t(count_) + 2, 0);
    if (count_ >= 2) table_[0] = (count_ + 2) * 4;
    else MakeSingleUnit();
}

bool SectorReadWriteHandler::FitsRoom(uint64_t end) const { return !inPlace_ || end <= stream_->entry.storedSize; }

bool SectorReadWriteHandler::WriteSectors(const uint8_t* data, uint32_t first, uint32_t count) {
    std::vector<uint8_t> scratch(size_t(count) * sectorBytes_);
    uint32_t used = 0;
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t length = LengthOf(i);
        uint32_t stored = length;
        bool unchecked = false;
        if (!System_KComp::Compress(scratch.data() + used, &stored, &unchecked, data, length, uint32_t(methods_.size()),
                                    methods_.data()))
            return false;
        if (stored < length && count_ > 1) {
            if (sums_.empty()) sums_.assign(count_, 0);
            sums_[i] = SectorChecksum(scratch.data() + used, stored);
        }
        table_[i + 1] = table_[i] + stored;
        used += stored;
        data += length;
    }
    if (!FitsRoom(table_[first + count])) return false;
    return WriteRaw(scratch.data(), table_[first], used);
}

bool SectorReadWriteHandler::WriteRaw(const void* buffer, uint64_t offset, uint32_t count) {
    if (dataOffset_ == kUnplacedOffset && !Place()) return false;
    if (room_ && offset + count > room_) return false;
    return WriteThrough(source_, buffer, dataOffset_ + offset, count);
}

bool SectorReadWriteHandler::WriteChecksums() {
    if (sums_.empty() || count_ < 2) {
        table_[count_ + 1] = table_[count_];
        return true;
    }
    std::vector<uint8_t> bytes(size_t(count_) * 4);
    for (uint32_t i = 0; i < count_; ++i) PutLe32(bytes.data() + 4 * i, sums_[i]);
    uint32_t length = uint32_t(bytes.size());
    bool unchecked = false;
    if (!System_KComp::Compress(bytes.data(), &length, &unchecked, bytes.data(), length, 1, &kChecksumMethod))
        return false;
    if (!FitsRoom(uint64_t(table_[count_]) + length)) return false;
    table_[count_ + 1] = table_[count_] + length;
    return WriteRaw(bytes.data(), table_[count_], length);
}

void SectorReadWriteHandler::Commit() {
    KvrBlockEntry& e = stream_->entry;
    e.storedSize = count_ ? table_[count_ + 1] : 0;
    e.flags |= kFileExists;
    // The space goes back before the entry is stored: a thread creating a
    // file holds the archive while it waits for the space.
    if (spaceHeld_) {
        spaceHeld_ = false;
        stream_->archive->appendingFile = nullptr;
        stream_->archive->UnlockSpace(RegionSize(e.storedSize, stream_->archive->RawChunkSize()));
    }
    if (room_) {
        stream_->archive->ReturnFreeRoom(holder_, dataOffset_, room_, e.storedSize);
        room_ = 0;
    }
    StoreStreamEntry(stream_);
}

bool SectorReadWriteHandler::FinishSectors() {
    bool ok = count_ == 0 || WriteChecksums();
    if (ok && count_ > 0 && !(stream_->entry.flags & kFileSingleUnit)) {
        std::vector<uint8_t> words(size_t(count_ + 2) * 4);
        for (uint32_t i = 0; i < count_ + 2; ++i) PutLe32(words.data() + 4 * i, table_[i]);
        ok = WriteRaw(words.data(), 0, uint32_t(words.size()));
    }
    if (ok || !inPlace_) Commit();
    return ok;
}

bool SectorReadWriteHandler::Write(const void* buffer, int64_t offset, uint32_t count) {
    if (offset < 0 || offset > UINT32_MAX) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (inPlace_) return WriteWhole(bytes, uint32_t(offset), count);
    return WriteSequential(bytes, uint32_t(offset), count);
}

bool SectorReadWriteHandler::WriteWhole(const uint8_t* buffer, uint32_t offset, uint32_t count) {
    KvrBlockEntry& e = stream_->entry;
    if (offset != 0 || count > e.fileSize) return false;
    e.fileSize = count;
    started_ = true;
    SetUpTable();
    const bool ok = count_ == 0 || WriteSectors(buffer, 0, count_);
    position_ = count;
    return ok && FinishSectors();
}

bool SectorReadWriteHandler::WriteSequential(const uint8_t* buffer, uint32_t offset, uint32_t count) {
    const uint64_t size = stream_->entry.fileSize;
    if (offset != position_ || uint64_t(offset) + count > size) return false;
    if (!started_) {
        started_ = true;
        SetUpTable();
    }
    const bool last = uint64_t(offset) + count == size;
    uint32_t p = position_ % sectorBytes_;
    uint32_t sector = position_ / sectorBytes_;
    if (cache_.empty()) cache_.resize(sectorBytes_);
    if (p > 0) {
        const uint32_t take = std::min(count, sectorBytes_ - p);
        std::copy(buffer, buffer + take, cache_.begin() + p);
        if (p + take < sectorBytes_ && !last) {
            position_ += count;
            return true;
        }
        if (!WriteSectors(cache_.data(), sector, 1)) {
            position_ += count;
            return false;
        }
        buffer += take;
        count -= take;
        position_ += take;
        ++sector;
        if (count == 0) return last ? FinishSectors() : true;
    }
    const uint32_t whole = last ? (count + sectorBytes_ - 1) / sectorBytes_ : count / sectorBytes_;
    const uint32_t direct = std::min(count, whole * sectorBytes_);
    if (whole > 0 && !WriteSectors(buffer, sector, whole)) {
        position_ += count;
        return false;
    }
    std::copy(buffer + direct, buffer + count, cache_.begin());
    position_ += count;
    return last ? FinishSectors() : true;
}

bool SectorReadWriteHandler::Finish() {
    KvrBlockEntry& e = stream_->entry;
    if (inPlace_) return true;
    if (!started_ || position_ == 0) {
        // Nothing arrived: an empty file at the end of data (inside the
        // archive, where every reader looks), never a table over offset 0.
        if (dataOffset_ == kUnplacedOffset) {
            dataOffset_ = e.dataOffset = stream_->archive->AllocateSpace(0, false, true);
            RebaseChunkDigestView(source_, dataOffset_);
        }
        e.fileSize = 0;
        count_ = 0;
        table_.assign(2, 0);
        started_ = true;
        return FinishSectors();
    }
    if (expected_ ? expected_ == position_ : e.fileSize == position_) return true;
    e.fileSize = position_;
    const uint32_t written = position_ / sectorBytes_;
    count_ = CountFor(position_);
    if (position_ % sectorBytes_ == 0) return FinishSectors();
    if (count_ == 1) MakeSingleUnit();
    if (!WriteSectors(cache_.data(), written, 1)) return false;
    return FinishSectors();
}

bool SectorReadWriteHandler::Grow(int64_t size) {
    if (started_) return false;
    const uint32_t n = CountFor(uint64_t(size));
    if (n + 2 > table_.size()) table_.assign(size_t(n) + 2, 0);
    return true;
}

}  // namespace System_Kivra
