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
// in place, so whole aligned pages go to it past the page cache: the log
// already holds them there, and a second cached copy of every byte costs a
// fresh page per 4 KiB written.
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
    bool Append(int64_t offset, const void* buffer, int32_t count);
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
    void CloseDirect();
    // Copies into the temporary file what this run did not place there.
    bool FillTemporary();

    std::map<int64_t, Block> m_index;
    // Where the next block goes: the log's end, known without asking the
    // file each time (-1: ask it).
    int64_t m_end = -1;
    Tarnwell::File::FileHandle m_temporary = nullptr;
    // The temporary file opened for uncached writes (-1: not open); off once
    // the filesystem refused them.
    int m_direct = -1;
    bool m_directRefused = false;
    bool m_temporaryFailed = false;
    // The ranges [first, second) placed in the temporary file in this run.
    std::map<int64_t, int64_t> m_placed;
    // Blocks dropped after a failed check (dead in the log): their place is
    // reused by the next block of the same offset and length.
    std::map<int64_t, Block> m_dropped;
};

}  // namespace BitTorrent
}  // namespace Shared
