// What can deliver the bytes of a streamed file: a remote or cached source,
// or the local backing store that keeps what has arrived.
#pragma once

#include <cstdint>

namespace Tarnwell::Storage {

enum SourceKind : std::int32_t { kSourceHttp = 0, kSourceBackingStore = 3, kSourceCache = 4 };

// A byte range and the chunks it covers.
struct ChunkSpan {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t count = 0;
};

class StorageSource {
public:
    explicit StorageSource(SourceKind kind) : kind(kind) {}
    virtual ~StorageSource() = default;
    StorageSource(const StorageSource&) = delete;
    StorageSource& operator=(const StorageSource&) = delete;

    virtual bool Read(void* buffer, std::int64_t offset, std::uint32_t length) = 0;
    // Moves the span's start over present chunks; true when it stops at a missing one.
    virtual bool SkipAvailable(ChunkSpan* span) = 0;
    // The span's length becomes the run of missing chunks from its start.
    virtual bool MeasureMissing(ChunkSpan* span) = 0;
    virtual void AlignToChunks(ChunkSpan* span) = 0;
    virtual std::uint32_t ChunkSize() const = 0;
    virtual std::int64_t Available() const = 0;

    const SourceKind kind;
};

class BackingStore : public StorageSource {
public:
    BackingStore() : StorageSource(kSourceBackingStore) {}

    virtual bool Write(const void* data, std::int64_t offset, std::uint32_t length) = 0;
    virtual bool FlushDirty() = 0;
    virtual bool Close() = 0;
    virtual bool WriteData(const void* data, std::int64_t offset, std::uint32_t length) = 0;
    virtual void MarkAvailable(std::int64_t offset, std::int64_t length) = 0;
    virtual bool IsAvailable(std::int64_t offset, std::int64_t length) const = 0;
    virtual std::int64_t Span(std::int64_t offset, std::int64_t length) const = 0;
    virtual bool MarkMissing(std::int64_t offset, std::int64_t length) = 0;
    virtual bool Complete() const = 0;
    virtual bool IsUnlocked() const = 0;
    virtual bool Missing(std::int64_t offset, std::int64_t length, ChunkSpan* run) const = 0;
    virtual bool Matches(const char* path, std::int64_t size, std::int32_t fileVersion) const = 0;
    virtual void Dirty(std::int64_t first, std::int64_t last) = 0;
};

}  // namespace Tarnwell::Storage
