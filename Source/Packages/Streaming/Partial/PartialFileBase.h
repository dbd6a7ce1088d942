// What both partial-file layouts share: the data size, the chunk size, the
// availability bit field (one bit per chunk, from the process-wide factory),
// the lock file that decides who writes availability, and the answers about
// which ranges are present.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Source/Packages/Streaming/Partial/ChunkProgress.h"
#include "Source/Packages/Streaming/Storage/StorageSource.h"
#include "Tarnwell/Sys/File/LockFile.h"
#include "Tarnwell/Sys/Util/Bitfield.h"

namespace Tarnwell::Storage {

constexpr std::uint32_t kStreamingChunkSize = 0x4000;
// How old (seconds) a lock file must be before a process without the lock
// tries to take it over.
constexpr std::int64_t kLockAgeSeconds = 50;

class IBitfieldFactory;
// True when the holder of lock may write availability: it holds the lock,
// or takes over a lock file nobody has stamped for a while.
bool MayWriteWithLock(File::LockFile* lock);
// The installed factory, or the local one while none is installed.
IBitfieldFactory* CurrentBitfieldFactory();

class PartialFileBase : public BackingStore {
public:
    ~PartialFileBase() override;

    bool Read(void* buffer, std::int64_t offset, std::uint32_t length) override;
    bool SkipAvailable(ChunkSpan* span) override;
    bool MeasureMissing(ChunkSpan* span) override;
    void AlignToChunks(ChunkSpan* span) override;
    std::uint32_t ChunkSize() const override { return chunkSize; }
    std::int64_t Available() const override;
    bool WriteData(const void* data, std::int64_t offset, std::uint32_t length) override;
    void MarkAvailable(std::int64_t offset, std::int64_t length) override;
    bool IsAvailable(std::int64_t offset, std::int64_t length) const override;
    std::int64_t Span(std::int64_t offset, std::int64_t length) const override;
    bool MarkMissing(std::int64_t offset, std::int64_t length) override;
    bool Complete() const override { return complete; }
    bool IsUnlocked() const override { return !m_lock || !m_lock->handle; }
    bool Missing(std::int64_t offset, std::int64_t length, ChunkSpan* run) const override;
    bool Matches(const char* path, std::int64_t size, std::int32_t fileVersion) const override;

    std::int64_t ChunkCount() const { return chunkSize ? (dataSize + chunkSize - 1) / chunkSize : 0; }
    std::int64_t FieldBytes() const { return (ChunkCount() + 7) / 8; }
    bool ChunkPresent(std::int64_t index) const;
    const std::string& DataPath() const { return m_dataPath; }

    std::int64_t dataSize = 0;
    std::uint32_t chunkSize = kStreamingChunkSize;
    std::int32_t fileVersion = 0;
    Util::Bitfield* bitfield = nullptr;
    bool complete = false;
    bool allAvailable = false;

protected:
    explicit PartialFileBase(std::string dataPath) : m_dataPath(std::move(dataPath)) {}

    // Takes the lock file at path; false when another process holds it.
    bool TakeLock(const std::string& path);
    void AdoptLock(std::unique_ptr<File::LockFile> lock) { m_lock = std::move(lock); }
    File::LockFile* Lock() const { return m_lock.get(); }
    // Deletes the lock file while still holding it, then lets it go.
    void ReleaseLock();
    // Without the lock: tries to take over a lock file nobody stamped for a
    // while. True when this process may write availability.
    bool MayWriteAvailability();
    void TouchLock();
    void ReleaseBitfield();
    virtual bool ReadData(void* buffer, std::int64_t offset, std::uint32_t length) = 0;
    virtual bool WriteDataBytes(const void* data, std::int64_t offset, std::uint32_t length) = 0;
    void SetChunk(std::int64_t index);

private:
    ChunkProgress* Progress();

    std::string m_dataPath;
    std::unique_ptr<File::LockFile> m_lock;
    std::unique_ptr<ChunkProgress> m_progress;
};

}  // namespace Tarnwell::Storage
