/*
 * Keeps a partial file as two files, the data at their final offsets and a ".meta" with a header
 * and the availability bits. OpenSplitPartialFile retries until OpenFiles has both in a consistent
 * state, then loads the bits and offers them to the bit field factory for sharing. Write stores
 * whole chunks, marks them and lets FlushDirty put the data on disk before the ".meta".
 * WritePartialMeta writes only for a process that may write under the lock file.
 */
#include "Source/Packages/Streaming/Partial/SplitPartialFile.h"

#include <cstdlib>
#include <cstring>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell::Storage {
namespace {

constexpr int kOpenAttempts = 11;
// One wait after each failed attempt. Together they come to about 55.6 seconds, longer than the 50
// of kLockAgeSeconds.
constexpr std::uint32_t kOpenWaitsMs[kOpenAttempts] = {100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000, 1};
constexpr File::Mode kShared = File::kModeRead | File::kModeWrite | File::kModeShareRead | File::kModeShareWrite;

// Stores the lowest byte first whatever the machine's byte order, so 0x4000 becomes 00 40 00 00.
// Get32 is the inverse.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::int64_t FileLength(File::FileHandle file) {
    File::FileInfo info;
    // -1 matches no valid size, so a file that cannot be queried is treated as having the wrong
    // length.
    return file && File::GetFileInfo(file, &info) ? std::int64_t(info.size) : -1;
}

// Rounds up: 1,000,000 bytes give 62 chunks, the last holding only 576 bytes.
std::int64_t ChunksOf(std::int64_t dataSize) { return (dataSize + kStreamingChunkSize - 1) / kStreamingChunkSize; }

void CloseBoth(File::FileHandle* data, File::FileHandle* meta) {
    // Only on a failed open: the pair is given up.
    if (*meta) File::CloseUnwritten(*meta);
    if (*data) File::CloseUnwritten(*data);
    *meta = *data = nullptr;
}

// A ".meta" that describes other data, or another version of them, makes
// the file count as new.
bool MetaDescribes(File::FileHandle meta, std::int64_t dataSize, std::int32_t fileVersion) {
    std::int64_t d = 0;
    std::uint32_t c = 0;
    std::int32_t version = 0;
    // Versions are compared without their sign, so 7 and -7 match. Widening to 64 bits first keeps
    // abs defined for the smallest 32-bit value.
    return ReadPartialMeta(meta, &d, &c, &version, nullptr) && d == dataSize && c == kStreamingChunkSize &&
           std::abs(std::int64_t(version)) == std::abs(std::int64_t(fileVersion));
}

// Opens data and ".meta" and brings the ".meta" into a known state. A new
// ".meta" (every chunk missing) is written before the data file changes
// length, so a crash in between never leaves old bits over new data.
bool OpenFiles(const char* path, const std::string& metaPath, std::int64_t dataSize, std::int32_t fileVersion,
               const PartialFileSettings& settings, File::LockFile* lock, File::FileHandle* data,
               File::FileHandle* meta) {
    const File::Mode dataMode = kShared | File::kModeAppend | File::kModePreallocateFast | File::kModePreallocateSlow;
    if (!File::OpenFile(path, dataMode, data)) return false;
    // Must be measured before the size is set below, since a wrong length also means that the old
    // bits cannot be kept.
    const bool resize = FileLength(*data) != dataSize;
    bool newMeta = resize || !File::IsRegularFile(metaPath.c_str());
    if (!File::OpenFile(metaPath.c_str(), kShared | File::kModeAppend, meta)) {
        CloseBoth(data, meta);
        return false;
    }
    // Serves both as the expected bit length and as the contents of a new ".meta".
    Util::Bitfield* empty = CreateLocalBitfield(std::uint64_t(ChunksOf(dataSize)));
    bool ok = empty != nullptr;
    if (ok) {
        // The length is checked as well as the header, because a cut-off ".meta" can still have a
        // valid header.
        newMeta = newMeta || FileLength(*meta) != empty->byteLength + std::int64_t(kMetaHeaderSize) ||
                  !MetaDescribes(*meta, dataSize, fileVersion);
        if (newMeta) ok = WritePartialMeta(*meta, lock, dataSize, kStreamingChunkSize, fileVersion, empty);
    }
    ReleaseBitfield(empty);
    if (ok && resize) {
        File::PreallocateParams preallocation = settings.preallocation;
        preallocation.size = std::uint64_t(dataSize);
        // Preallocation only saves fragments; the size set next is what counts.
        if (preallocation.spare == 0) (void)File::PreallocateHandle(*data, &preallocation);
        ok = File::SetFileSize(*data, dataSize);
    }
    // After a failure the caller gets two null handles, so its next attempt starts from nothing.
    if (!ok) CloseBoth(data, meta);
    return ok;
}

}  // namespace

SplitPartialFile::~SplitPartialFile() { Close(); }

bool SplitPartialFile::ReadData(void* buffer, std::int64_t offset, std::uint32_t length) {
    // Goes in as the wanted count and comes back as the count read; a short read counts as
    // failure.
    std::uint32_t read = length;
    return File::ReadFileAt(m_data, buffer, offset, &read) && read == length;
}

bool SplitPartialFile::WriteDataBytes(const void* data, std::int64_t offset, std::uint32_t length) {
    return File::WriteFileAt(m_data, data, offset, length);
}

// Accepts only ranges that fill their chunks, because one bit stands for a whole chunk. The
// exception is the short last chunk, which must end exactly at dataSize: with 1,000,000 bytes,
// offset 999424 takes 576 bytes but not 500.
bool SplitPartialFile::Write(const void* data, std::int64_t offset, std::uint32_t length) {
    if (offset < 0 || chunkSize == 0 || offset % chunkSize != 0 || length == 0) return false;
    const std::int64_t end = offset + std::int64_t(length);
    if (length % chunkSize != 0 ? end != dataSize : end > dataSize) return false;
    if (!File::WriteFileAt(m_data, data, offset, length)) return false;
    // end is exclusive, hence the minus one: 32768 bytes at offset 0 mark chunks 0 and 1, not 2.
    for (std::int64_t i = offset / chunkSize; i <= (end - 1) / chunkSize; ++i) SetChunk(i);
    return FlushDirty();
}

bool SplitPartialFile::FlushDirty() {
    complete = IsAvailable(0, dataSize);
    // The data reach the disk before the field that claims them.
    const bool flushed = File::Flush(m_data);
    // If the flush fails, the ".meta" keeps its older bits. These may claim too little, which
    // costs only another fetch.
    return flushed && WriteMeta();
}

bool SplitPartialFile::WriteMeta() {
    // Without a bit field nothing is written. This matters when a half-opened file is deleted: its
    // Close must not replace the ".meta" with one that has no bits.
    return bitfield && WritePartialMeta(m_meta, Lock(), dataSize, chunkSize, fileVersion, bitfield);
}

// The order counts: FlushDirty needs both the bit field and the lock, so they are released after
// it. The handles are null afterwards, so the destructor does not flush again after an explicit
// Close.
bool SplitPartialFile::Close() {
    if (m_data) {
        FlushDirty();
        CloseBoth(&m_data, &m_meta);
    }
    ReleaseBitfield();
    ReleaseLock();
    return true;
}

// With a null field only the header is read, which is how MetaDescribes uses it. The three outputs
// are set before the bits are read, so they can have changed even when the result is false.
bool ReadPartialMeta(File::FileHandle meta, std::int64_t* dataSize, std::uint32_t* chunkSize, std::int32_t* fileVersion,
                     Util::Bitfield* field) {
    std::uint8_t header[kMetaHeaderSize];
    std::uint32_t read = kMetaHeaderSize;
    if (!File::ReadFileAt(meta, header, 0, &read) || read != kMetaHeaderSize) return false;
    if (std::memcmp(header, "PARTIAL1", 8) != 0) return false;
    *dataSize = std::int64_t(std::uint64_t(Get32(header + 8)) | std::uint64_t(Get32(header + 12)) << 32);
    *fileVersion = std::int32_t(Get32(header + 16));
    *chunkSize = Get32(header + 20);
    if (!field || field->byteLength == 0) return true;
    read = std::uint32_t(field->byteLength);
    return File::ReadFileAt(meta, field->data, kMetaHeaderSize, &read) && read == std::uint32_t(field->byteLength);
}

bool WritePartialMeta(File::FileHandle meta, File::LockFile* lock, std::int64_t dataSize, std::uint32_t chunkSize,
                      std::int32_t fileVersion, const Util::Bitfield* field) {
    // Not being allowed to write counts as success, so a process without the lock can still open
    // and use the file. True therefore does not prove that the ".meta" was updated.
    if (!MayWriteWithLock(lock)) return true;
    std::uint8_t header[kMetaHeaderSize];
    std::memcpy(header, "PARTIAL1", 8);
    // The size is split into two 32-bit halves, low half first: 0x100004000 is stored as 0x4000
    // and then 1.
    Put32(header + 8, std::uint32_t(std::uint64_t(dataSize)));
    Put32(header + 12, std::uint32_t(std::uint64_t(dataSize) >> 32));
    Put32(header + 16, std::uint32_t(fileVersion));
    Put32(header + 20, chunkSize);
    const std::uint32_t bytes = field ? std::uint32_t(field->byteLength) : 0;
    bool ok = File::WriteFileAt(meta, header, 0, kMetaHeaderSize);
    ok = ok && (bytes == 0 || File::WriteFileAt(meta, field->data, kMetaHeaderSize, bytes));
    // Cuts off bits left from a longer field; OpenFiles would otherwise reject the ".meta" for its
    // length.
    ok = ok && File::SetFileSize(meta, std::int64_t(bytes) + kMetaHeaderSize);
    // Renews the stamp, so that other processes do not take the lock file for an abandoned one.
    lock->Touch();
    return ok;
}

SplitPartialFile* OpenSplitPartialFile(const char* path, std::int64_t dataSize, std::int32_t fileVersion,
                                       const PartialFileSettings& settings) {
    if (!path || dataSize < 0) return nullptr;
    const std::string metaPath = std::string(path) + ".meta";
    auto lock = std::make_unique<File::LockFile>((std::string(path) + ".lock").c_str());
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Looked at once per attempt, so a stop requested during a wait takes effect when that
        // wait ends.
        if (settings.stopped && settings.stopped->load()) break;
        File::FileHandle data = nullptr, meta = nullptr;
        File::SetSystemError(0);
        if (OpenFiles(path, metaPath, dataSize, fileVersion, settings, lock.get(), &data, &meta)) {
            auto* file = new SplitPartialFile(path, data, meta);
            // From here the file owns the lock and the local pointer is empty.
            file->AdoptLock(std::move(lock));
            file->chunkSize = kStreamingChunkSize;
            const std::uint64_t chunks = std::uint64_t(ChunksOf(dataSize));
            IBitfieldFactory* factory = CurrentBitfieldFactory();
            Util::Bitfield* own = factory->Create(chunks);
            // The field read from disk seeds a fresh shared table; a table
            // another process already uses keeps its newer bits.
            if (own && ReadPartialMeta(meta, &file->dataSize, &file->chunkSize, &file->fileVersion, own)) {
                // A process without the lock cannot rewrite a ".meta" of other
                // data; it trusts none of its bits.
                if (!MetaDescribes(meta, dataSize, fileVersion)) {
                    Util::Bitfield::ClearAll(own);
                    file->dataSize = dataSize;
                    file->chunkSize = kStreamingChunkSize;
                    file->fileVersion = fileVersion;
                }
                file->bitfield = factory->Share(metaPath.c_str(), chunks, own);
                // Share has consumed own even if it failed, so the local fallback reads the bits
                // from the ".meta" again, provided that still describes this data.
                if (!file->bitfield && (file->bitfield = CreateLocalBitfield(chunks)) &&
                    MetaDescribes(meta, dataSize, fileVersion))
                    ReadPartialMeta(meta, &file->dataSize, &file->chunkSize, &file->fileVersion, file->bitfield);
                // Judged from the final field, so chunks that other processes have marked in a
                // shared table count too.
                file->complete = file->IsAvailable(0, file->dataSize);
                return file;
            }
            if (own) factory->Release(own);
            // Closes both handles and gives up the adopted lock, which is why the next attempt
            // needs a new LockFile.
            delete file;
            lock = std::make_unique<File::LockFile>((std::string(path) + ".lock").c_str());
        } else if (LinkAtTheName()) {
            break;
        }
        Thread::Sleep(kOpenWaitsMs[attempt]);
    }
    // A lock file left behind is taken over by the next open, which finds it unlocked.
    if (lock && lock->handle) (void)File::DeleteFile(lock->path.c_str());
    return nullptr;
}

}  // namespace Tarnwell::Storage
