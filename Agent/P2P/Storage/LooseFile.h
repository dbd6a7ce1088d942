// The two forms of a loose file. While incomplete, a LooseFile appends each
// downloaded block to "<path>.part" behind a 16-byte header
//   u64 offset in the real file, i64 length   (little-endian)
// and keeps an index of the blocks in memory; a CompleteFile is the real file
// at its full size. A block of a piece that failed its check is marked dead
// in the log (the offset's top bit set), so a restart never reads it back as
// present; its place is reused when the same block comes again.
// Each block also goes to its place in the real file as it will be, kept
// under a temporary name beside it ("<path>.part.tmp"), so that finishing
// only copies what earlier runs logged and renames the file into place; the
// log stays what a restart reads, and a temporary file left by a crash is
// removed at the next start. Nothing reads the temporary file before it is
// in place, so whole aligned pages go to it past the page cache. So do the
// log's whole pages when the caller no longer needs its buffer (the block
// headers leave them unaligned there, and they move to the buffer's aligned
// start): a cached copy of every byte costs a fresh page per 4 KiB written,
// which nothing reads again, and freeing it when the log is deleted; only
// the partial pages at either end of a write, where headers land, are cached.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Agent/P2P/Storage/StorageFile.h"
#include "Tarnwell/Sys/File/File.h"

namespace Shared {
namespace BitTorrent {

constexpr int64_t kBlockHeaderSize = 16;
// The block log of the loose file at path while it is incomplete.
inline std::string PartFilePath(const std::string& path) { return path + ".part"; }
constexpr uint64_t kDeadBlock = uint64_t(1) << 63;
// Part files and complete files: read, write, shared, created, at the end.
constexpr Tarnwell::File::Mode kLooseOpenMode = 0x20f;
// The real file written from a part file: read, write, created or truncated.
constexpr Tarnwell::File::Mode kFinalOpenMode = 0x403;

class LooseInternal {
public:
    LooseInternal(std::string path, int64_t size) : path(std::move(path)), size(size) {}
    virtual ~LooseInternal();
    virtual bool Read(int64_t offset, void* buffer, int32_t* count) = 0;
    virtual bool Write(int64_t offset, const void* buffer, int32_t* count) = 0;
    // As StorageFile::WriteConsuming.
    virtual bool WriteConsuming(int64_t offset, void* buffer, int32_t* count) { return Write(offset, buffer, count); }
    virtual bool HasRange(int64_t offset, int64_t length) = 0;
    virtual bool IsComplete() = 0;
    virtual bool Open(ProgressCallback* callback) = 0;
    virtual bool ReadyToFinalize() = 0;
    virtual void Discard(int64_t, int64_t) {}
    virtual bool HoldsData() = 0;
    // Holds bytes stored before their piece's check: only a hash tells
    // whether they are good.
    virtual bool HoldsUncheckedData() { return false; }
    virtual void CloseHandle();

    std::string path;
    int64_t size;
    Tarnwell::File::FileHandle handle = nullptr;
};

class CompleteFile : public LooseInternal {
public:
    using LooseInternal::LooseInternal;
    bool Read(int64_t offset, void* buffer, int32_t* count) override;
    bool Write(int64_t offset, const void* buffer, int32_t* count) override;
    bool HasRange(int64_t offset, int64_t length) override { return offset >= 0 && offset + length <= size; }
    bool IsComplete() override { return true; }
    bool Open(ProgressCallback*) override;
    bool ReadyToFinalize() override { return false; }
    bool HoldsData() override { return size > 0; }

private:
    bool Ensure();
};

// A file opened a second time for writes past the page cache, once asked;
// off for good once the filesystem refused them.
class UncachedFile {
public:
    UncachedFile() = default;
    UncachedFile(const UncachedFile&) = delete;
    UncachedFile& operator=(const UncachedFile&) = delete;
    ~UncachedFile() { Close(); }
    // Writes [offset, offset + count) of path; offset, count and buffer
    // aligned to kUncachedAlignment. How many bytes went (all of them, or
    // fewer when the file cannot be written this way).
    int64_t Write(const std::string& path, int64_t offset, const void* buffer, int64_t count);
    void Close();

private:
    int m_fd = -1;
    bool m_refused = false;
};

// Uncached writes need offset, length and memory aligned to this.
constexpr int64_t kUncachedAlignment = 4096;

class LooseFile : public LooseInternal {
public:
    struct Block {
        int64_t position;  // of the header in the part file
        int64_t offset;
        int64_t length;
    };
    enum class IndexResult { kRead, kStopped, kDamaged };

    using LooseInternal::LooseInternal;
    // A temporary real file not moved into place is of no use to anyone.
    ~LooseFile() override;
    bool Read(int64_t offset, void* buffer, int32_t* count) override;
    bool Write(int64_t offset, const void* buffer, int32_t* count) override;
    bool WriteConsuming(int64_t offset, void* buffer, int32_t* count) override;
    bool HasRange(int64_t offset, int64_t length) override;
    // Stored blocks cover the whole file.
    bool IsComplete() override { return size == 0 || HasRange(0, size); }
    bool Open(ProgressCallback* callback) override;
    bool ReadyToFinalize() override { return IsComplete(); }
    bool HoldsData() override { return !m_index.empty(); }
    bool HoldsUncheckedData() override { return !m_index.empty(); }
    void Discard(int64_t offset, int64_t length) override;
    void CloseHandle() override;
    // Writes the real file from the part file in offset order.
    bool CopyTo(Tarnwell::File::FileHandle target);
    // Completes the temporary real file from the log and renames it into
    // place; false (the temporary file gone) when that cannot be done.
    bool MoveIntoPlace();
    std::string PartPath() const { return PartFilePath(path); }
    std::string TemporaryPath() const { return path + ".part.tmp"; }

private:
    bool Ensure();
    // goodEnd: where the last intact block ends; dead (if given) gets the
    // blocks marked dead, by offset.
    IndexResult ReadIndex(std::map<int64_t, Block>& index, ProgressCallback* callback, int64_t* goodEnd,
                          std::map<int64_t, Block>* dead = nullptr);
    bool WriteHeader(const Block& block, bool dead);
    bool OverwriteInPlace(Block block, const void* buffer, int32_t count);
    // The stored block that new bytes of offset and count replace, if any.
    Block* Replaceable(int64_t offset, int32_t count);
    // movable: the buffer again when its bytes may be moved about (then the
    // caller placed them in the temporary file already), else null.
    bool Append(int64_t offset, const void* buffer, int32_t count, char* movable);
    // Writes a block's bytes at position in the log: with movable, its whole
    // pages uncached where the filesystem takes that; the rest cached.
    bool WriteLogData(int64_t position, const void* buffer, int32_t count, char* movable);
    // The bytes also go to the temporary real file; a failure there only
    // gives that file up.
    void Place(int64_t offset, const void* buffer, int32_t count);
    // Closes both handles of the temporary file; DropTemporary also
    // deletes it and gives it up for this run.
    void CloseTemporary();
    void DropTemporary();
    // Writes to the temporary file past the page cache when the range and
    // the buffer are page-aligned; false when that was not done.
    bool PlaceDirect(int64_t offset, const void* buffer, int32_t count);
    // Copies into the temporary file what this run did not place there.
    bool FillTemporary();

    std::map<int64_t, Block> m_index;
    // Where the next block goes: the log's end, known without asking the
    // file each time (-1: ask it).
    int64_t m_end = -1;
    Tarnwell::File::FileHandle m_temporary = nullptr;
    UncachedFile m_uncachedLog;
    UncachedFile m_uncachedTemporary;
    bool m_temporaryFailed = false;
    // The ranges [first, second) placed in the temporary file in this run.
    std::map<int64_t, int64_t> m_placed;
    // Blocks dropped after a failed check (dead in the log): their place is
    // reused by the next block of the same offset and length.
    std::map<int64_t, Block> m_dropped;
};

}  // namespace BitTorrent
}  // namespace Shared
