// The single-file partial layout: the data, then the availability bit field
// (one bit per chunk), then a 24-byte trailer
//   "ptv3", u32 format 3, i32 file version, u64 data size, u32 chunk size
// (little-endian). Reopening tells exactly which chunks are still missing.
#pragma once

#include <atomic>
#include <cstdint>

#include "Source/Packages/Streaming/Partial/PartialFileBase.h"
#include "Tarnwell/Sys/File/File.h"

namespace Tarnwell::Storage {

constexpr std::uint32_t kTrailerSize = 24;
constexpr std::uint32_t kTrailerFormat = 3;
// The largest data size a partial file takes (2^62 bytes), so that the data,
// its bit field and the trailer always sum without overflow.
constexpr std::int64_t kMaxPartialDataSize = std::int64_t(1) << 62;

// How a caller opens a partial file on disk.
struct PartialFileSettings {
    File::PreallocateParams preallocation;       // its spare word set: no preallocation
    const std::atomic<bool>* stopped = nullptr;  // the request was given up: no further attempt
};

class PartialFile : public PartialFileBase {
public:
    ~PartialFile() override;

    // Writes whole chunks (the last one may end at the data's end) and
    // marks them present.
    bool Write(const void* data, std::int64_t offset, std::uint32_t length) override;
    // Writes as Write does but marks nothing: the bytes are not known good
    // yet, so they read as missing (and are never served) until MarkWritten
    // claims them. Chunks that were present go missing on disk first.
    bool WriteUnmarked(const void* data, std::int64_t offset, std::uint32_t length);
    // Marks the chunks of a range that Write would accept present; the bit
    // field reaches the disk on the flush timer, as for Write.
    bool MarkWritten(std::int64_t offset, std::int64_t length);
    // The data bytes whatever their bits say (for checking bytes written
    // unmarked).
    bool ReadUnchecked(void* buffer, std::int64_t offset, std::uint32_t length);
    bool FlushDirty() override;
    bool Close() override;
    void Dirty(std::int64_t first, std::int64_t last) override;

    // Adopts a matching trailer, or writes a fresh field and trailer.
    bool LoadOrCreateHeader();
    bool RebuildHeader();
    bool WritePartialFileTrailer(bool flush);
    bool CreateBitfield(bool allAvailable);
    bool IsComplete() const;

    File::FileHandle Handle() const { return m_handle; }
    bool HeaderLoaded() const { return m_headerLoaded; }
    std::int64_t TargetLength() const { return m_targetLength; }

private:
    friend PartialFile* OpenPartialFile(File::FileHandle, bool, bool);
    friend PartialFile* OpenPartialFileOnDisk(const char*, std::int64_t, std::int32_t, const PartialFileSettings&);

    PartialFile(File::FileHandle handle, std::string path);
    bool ReadData(void* buffer, std::int64_t offset, std::uint32_t length) override;
    bool WriteDataBytes(const void* data, std::int64_t offset, std::uint32_t length) override;
    bool WriteBitfieldRange(std::int64_t first, std::int64_t last);
    bool ChunkAligned(std::int64_t offset, std::int64_t length) const;
    bool FailRebuild();
    void RecordDigest();

    File::FileHandle m_handle;
    std::int64_t m_targetLength = 0;
    File::PreallocateParams m_preallocation;
    std::int64_t m_dirtyFirst = -1;
    std::int64_t m_dirtyLast = -1;
    std::uint32_t m_lastFlushMs = 0;
    bool m_headerLoaded = false;
    bool m_closeWhenDestroyed = false;
    std::uint8_t m_loadedDigest[16] = {};
};

// Over an open handle (kept by the caller). create: the data are the file's
// current bytes and every chunk is missing; else the trailer is read.
PartialFile* OpenPartialFile(File::FileHandle handle, bool create, bool lock);
// Null when the file cannot be opened within the open's waits, and at once
// when a link stands at its name (the stack refuses to write through one).
PartialFile* OpenPartialFileOnDisk(const char* path, std::int64_t dataSize, std::int32_t fileVersion,
                                   const PartialFileSettings& settings);
// Whether the last failed open of this thread met a link at the file's name:
// no wait lets it open.
bool LinkAtTheName();
bool ReadPartialFileHeader(File::FileHandle file, Util::Bitfield** field, std::uint32_t* chunkSize,
                           std::int64_t* dataSize, std::int32_t* fileVersion);
bool CheckPartialFileHeader(File::FileHandle file, std::int64_t dataSize, std::int32_t fileVersion);

}  // namespace Tarnwell::Storage
