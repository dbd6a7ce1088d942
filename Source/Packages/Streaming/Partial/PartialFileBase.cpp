/*
 * Tracks which chunks of a file are present and answers questions about ranges from that, leaving
 * the disk work to the derived class. WriteData sends bytes through WriteDataBytes, then
 * MarkAvailable sums partial chunks in ChunkProgress, sets the bits of finished ones and reports
 * them through Dirty. The flag complete overrides the bits, so code that clears a bit must clear
 * the flag too. A lock file decides whether this object may write bits to disk.
 */
#include "Source/Packages/Streaming/Partial/PartialFileBase.h"

#include <strings.h>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell::Storage {
namespace {

constexpr std::size_t kMaxMatchPath = 1023;

std::string Slashed(const char* path) {
    std::string out = path ? path : "";
    if (out.size() > kMaxMatchPath) out.resize(kMaxMatchPath);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

PartialFileBase::~PartialFileBase() {
    ReleaseBitfield();
    ReleaseLock();
}

bool PartialFileBase::ChunkPresent(std::int64_t index) const {
    if (complete) return true;
    // An index outside the field reads as missing, so callers may probe past the end.
    return bitfield && index >= 0 && index < bitfield->bitCount && Util::Bitfield::Test(bitfield, index);
}

void PartialFileBase::SetChunk(std::int64_t index) {
    if (bitfield && index >= 0 && index < bitfield->bitCount) Util::Bitfield::Set(bitfield, index);
}

bool PartialFileBase::Read(void* buffer, std::int64_t offset, std::uint32_t length) {
    if (offset < 0 || offset + std::int64_t(length) > dataSize) return false;
    if (!complete && !IsAvailable(offset, length)) return false;
    return ReadData(buffer, offset, length);
}

bool PartialFileBase::SkipAvailable(ChunkSpan* span) {
    const std::int64_t end = span->offset + span->length;
    std::int64_t at = span->offset;
    while (at < end) {
        const std::int64_t index = at / chunkSize;
        if (!ChunkPresent(index)) break;
        // Moves to the start of the next chunk. With chunks of 1000, 0 and 1 present, a span of
        // 2000 bytes at 500 becomes 500 bytes at 2000.
        at = (index + 1) * std::int64_t(chunkSize);
    }
    if (at >= end) {
        span->offset = end;
        span->length = 0;
        return false;
    }
    span->length = end - at;
    span->offset = at;
    return true;
}

bool PartialFileBase::MeasureMissing(ChunkSpan* span) {
    const std::int64_t end = span->offset + span->length;
    std::int64_t at = span->offset;
    while (at < end && !ChunkPresent(at / chunkSize)) at = (at / chunkSize + 1) * std::int64_t(chunkSize);
    // The run ends on a chunk edge and may pass the span's end: 500 bytes at 2000 in a missing
    // chunk of 1000 become 1000. AlignToChunks cuts at the data's end.
    span->length = at - span->offset;
    return span->length > 0;
}

void PartialFileBase::AlignToChunks(ChunkSpan* span) {
    const std::int64_t c = chunkSize;
    const std::int64_t start = span->offset / c * c;
    // Start rounds down and end rounds up. With chunks of 1000 and 2500 bytes of data, 1000 bytes
    // at 1200 become 1000 to 2500, which is 2 chunks.
    std::int64_t end = (span->offset + span->length + c - 1) / c * c;
    if (end > dataSize) end = dataSize;
    span->offset = start;
    span->length = end > start ? end - start : 0;
    span->count = (span->length + c - 1) / c;
}

std::int64_t PartialFileBase::Available() const {
    if (complete) return dataSize;
    if (!bitfield) return 0;
    // Counted in whole chunks, so a short last chunk counts at full size until complete is set.
    return std::int64_t(Util::PopCount(bitfield->data, std::uint64_t(bitfield->byteLength))) * chunkSize;
}

bool PartialFileBase::WriteData(const void* data, std::int64_t offset, std::uint32_t length) {
    if (offset < 0 || offset + std::int64_t(length) > dataSize) return false;
    // Bytes first, the availability after: a crash in between loses the
    // chunk's mark, never claims bytes that are not there.
    if (!WriteDataBytes(data, offset, length)) return false;
    MarkAvailable(offset, length);
    return true;
}

ChunkProgress* PartialFileBase::Progress() {
    // Made on first use because the chunk size and data size are fixed into it and must be known
    // by then.
    if (!m_progress) m_progress = std::make_unique<ChunkProgress>(m_dataPath.c_str(), chunkSize, dataSize);
    return m_progress.get();
}

// A range splits into a partial head, whole chunks and a partial tail. With chunks of 1000 and
// 2500 bytes of data, 2000 bytes at 500 add 500 to chunk 0, mark chunk 1, and mark chunk 2 because
// 500 bytes are all it holds.
void PartialFileBase::MarkAvailable(std::int64_t offset, std::int64_t length) {
    if (length <= 0 || chunkSize == 0) return;
    const std::int64_t c = chunkSize;
    const std::int64_t end = offset + length;
    std::int64_t first = offset / c;
    // Head and tail would be the same chunk here, so its bytes are counted once and the split
    // below is skipped.
    if (first == (end - 1) / c) {
        if (Progress()->AddBytes(first, std::uint32_t(length))) {
            SetChunk(first);
            Dirty(first, first);
        }
        return;
    }
    std::int64_t firstMarked = -1, lastMarked = -1;
    std::int64_t at = offset;
    if (offset % c != 0) {
        const std::int64_t boundary = (first + 1) * c;
        if (Progress()->AddBytes(first, std::uint32_t(boundary - offset))) {
            SetChunk(first);
            firstMarked = lastMarked = first;
        }
        at = boundary;
    }
    for (; at + c <= end; at += c) {
        const std::int64_t index = at / c;
        SetChunk(index);
        if (firstMarked < 0) firstMarked = index;
        lastMarked = index;
    }
    if (at < end && Progress()->AddBytes(at / c, std::uint32_t(end - at))) {
        SetChunk(at / c);
        if (firstMarked < 0) firstMarked = at / c;
        lastMarked = at / c;
    }
    if (firstMarked >= 0) Dirty(firstMarked, lastMarked);
}

bool PartialFileBase::IsAvailable(std::int64_t offset, std::int64_t length) const {
    if (complete) return true;
    if (length <= 0) return true;
    for (std::int64_t i = offset / chunkSize; i <= (offset + length - 1) / chunkSize; ++i)
        if (!ChunkPresent(i)) return false;
    return true;
}

std::int64_t PartialFileBase::Span(std::int64_t offset, std::int64_t length) const {
    if (complete) return length;
    if (length <= 0) return 0;
    const std::int64_t c = chunkSize;
    const std::int64_t end = offset + length;
    std::int64_t present = 0;
    for (std::int64_t i = offset / c; i <= (end - 1) / c; ++i) {
        if (!ChunkPresent(i)) continue;
        // Only the part of the chunk inside the range counts. With chunks of 1000, 0 and 2
        // present, 2000 bytes at 500 give 500 + 500 = 1000.
        const std::int64_t from = i * c > offset ? i * c : offset;
        const std::int64_t to = (i + 1) * c < end ? (i + 1) * c : end;
        present += to - from;
    }
    return present;
}

bool PartialFileBase::MarkMissing(std::int64_t offset, std::int64_t length) {
    if (length <= 0 || !bitfield) return true;
    const std::int64_t first = offset / chunkSize;
    std::int64_t last = (offset + length - 1) / chunkSize;
    if (last >= bitfield->bitCount) last = bitfield->bitCount - 1;
    for (std::int64_t i = first; i <= last; ++i) Util::Bitfield::Clear(bitfield, i);
    // Left set, this flag would make ChunkPresent report the cleared chunks as present.
    complete = false;
    allAvailable = false;
    if (first <= last) Dirty(first, last);
    return true;
}

bool PartialFileBase::Missing(std::int64_t offset, std::int64_t length, ChunkSpan* run) const {
    run->offset = 0;
    run->length = 0;
    run->count = 0;
    if (length <= 0) return true;
    const std::int64_t c = chunkSize;
    const std::int64_t last = (offset + length - 1) / c;
    std::int64_t i = offset / c;
    while (i <= last && ChunkPresent(i)) ++i;
    if (i > last) return true;
    const std::int64_t start = i;
    while (i <= last && !ChunkPresent(i)) ++i;
    run->offset = start * c;
    run->count = i - start;
    run->length = run->count * c;
    if (run->length > dataSize - run->offset) run->length = dataSize - run->offset;
    // True means the range was searched to its end; false means chunks after the run were not
    // looked at, not that more are missing. The run starts on a chunk edge and may begin before
    // offset.
    return i > last;
}

bool PartialFileBase::Matches(const char* path, std::int64_t size, std::int32_t version) const {
    // Paths match without regard to case or slash direction, on their first 1023 characters.
    return version == fileVersion && size == dataSize &&
           strcasecmp(Slashed(path).c_str(), Slashed(m_dataPath.c_str()).c_str()) == 0;
}

bool PartialFileBase::TakeLock(const std::string& path) {
    // The path counts only on the first call; later calls try the same lock again.
    if (!m_lock) m_lock = std::make_unique<File::LockFile>(path.c_str());
    return m_lock->Acquire();
}

void PartialFileBase::ReleaseLock() {
    // A lock file left behind is taken over by the next open, which finds it unlocked.
    if (m_lock && m_lock->handle) (void)File::DeleteFile(m_lock->path.c_str());
    m_lock.reset();
}

bool MayWriteWithLock(File::LockFile* lock) {
    if (!lock) return false;
    if (lock->handle) return true;
    File::FileInfo info;
    // A missing lock file, or one not touched for kLockAgeSeconds, may be taken over. Times are in
    // nanoseconds. A holder keeps its lock fresh through TouchLock after each bit field write.
    const bool stale = !File::GetFileInfo(lock->path.c_str(), &info) ||
                       Time::Now() - info.modificationTime > kLockAgeSeconds * 1000000000LL;
    return stale && lock->Acquire();
}

bool PartialFileBase::MayWriteAvailability() { return MayWriteWithLock(m_lock.get()); }

void PartialFileBase::TouchLock() {
    if (m_lock) m_lock->Touch();
}

void PartialFileBase::ReleaseBitfield() {
    // The field goes to the factory installed now, so that factory must be able to release fields
    // made earlier.
    if (bitfield) CurrentBitfieldFactory()->Release(bitfield);
    bitfield = nullptr;
}

IBitfieldFactory* CurrentBitfieldFactory() {
    IBitfieldFactory* factory = GetBitfieldFactory();
    return factory ? factory : LocalBitfieldFactory::Instance();
}

}  // namespace Tarnwell::Storage
