// One storage entry per streamed file, found by the file's path id in the
// process-wide storage map: the file's backing store (its partial file), the
// cache and remote sources its missing bytes come from, and the blocks
// fetched for it that still wait to be written. The storage-wide state (map,
// storage mutex, "Streaming Storage Thread") lives here too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/Packages/Streaming/Storage/StorageSource.h"

namespace Tarnwell::Streaming {
class Request;
}

namespace Tarnwell::Storage {

class CacheSource;
class HttpSource;

// The working window of missing data.
struct MissingSpan {
    ChunkSpan span;
    bool reachesEnd = false;
};

struct PendingBlock {
    Streaming::Request* request;  // or null; holds one reference and one part
    std::uint32_t run;            // block pool handle
    std::int64_t offset;
    std::uint32_t length;
    // Chunks still claimed for the fetch until the block is written (first
    // above last: none), so no reader fetches them again meanwhile.
    std::int64_t claimFirst = 0;
    std::int64_t claimLast = -1;
};

class StorageEntry {
public:
    enum RangeResult : int { kRangeSettled = 0, kRangeNotYet = 1, kRangeImpossible = 2 };

    StorageEntry();
    ~StorageEntry();
    StorageEntry(const StorageEntry&) = delete;
    StorageEntry& operator=(const StorageEntry&) = delete;

    // The first missing chunk run of [offset, offset + length); the answer
    // (kept in the span too) is whether that run reaches the range's end.
    static bool FindMissingRange(StorageEntry* entry, std::int64_t offset, std::int64_t length, MissingSpan* out);
    // Fetches and stores the next missing part of the request's range.
    static int RequestRange(StorageEntry* entry, Streaming::Request* request);
    // Writes queued blocks up to the budget; true when none is left.
    static bool WritePendingBlocks(StorageEntry* entry, std::uint32_t budget);
    // Whether every byte of the entry's file is local; false without a
    // backing store. Offered to callers; nothing here asks.
    static bool IsComplete(StorageEntry* entry);

    // Writes fetched bytes into the backing store under the storage mutex,
    // counting them as received when asked.
    // Availability and local reads, consistent with concurrent writes.
    bool HasRange(std::int64_t offset, std::int64_t length);
    bool ReadLocal(void* buffer, std::int64_t offset, std::uint32_t length);
    bool StoreFetched(const void* data, std::int64_t offset, std::uint32_t length, bool count);

    // Only one thread fetches a chunk at a time: Claim registers the chunks
    // [first, last] as being fetched and answers true, or waits until the
    // thread that fetches an overlapping run is done and answers false (the
    // caller then looks again at what is missing).
    bool ClaimChunks(std::int64_t first, std::int64_t last);
    void ReleaseChunks(std::int64_t first, std::int64_t last);

    std::uint32_t id = 0;
    std::uint8_t flags = 1;
    std::string path;
    std::int64_t dataSize = 0;
    std::uint32_t chunkSize;
    std::atomic<std::int32_t> refCount{1};
    std::unique_ptr<BackingStore> backing;
    std::unique_ptr<CacheSource> cache;
    std::unique_ptr<HttpSource> remote;
    std::deque<PendingBlock> pending;

private:
    std::mutex m_fetchMutex;
    std::condition_variable m_fetchDone;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_inFlight;
};

// A counted reference to the entry of one path id; empty when it holds none.
class StorageEntryRef {
public:
    StorageEntryRef() = default;
    ~StorageEntryRef() { Release(); }
    StorageEntryRef(const StorageEntryRef&) = delete;
    StorageEntryRef& operator=(const StorageEntryRef&) = delete;

    // Takes the entry of id, making it unless existingOnly; the entry held
    // before is let go. Empty for id 0, while storage is off or stopping.
    static StorageEntry* Attach(StorageEntryRef* ref, std::uint32_t id, bool existingOnly);
    void Release();

    std::uint32_t id = 0;
    StorageEntry* entry = nullptr;
};

// How fetched bytes reach the backing store. Without a writer (the default)
// the fetching thread writes them itself. A program may set one that writes
// them behind the fetch: it answers kWriteQueued after it has appended a
// PendingBlock (with the claim it was given) to the entry's queue and woken
// the storage thread, which then writes the block, lets the claim go and
// completes the source; or kWriteDone/kWriteFailed when it wrote (or failed
// to write) at once. A writer counts the bytes as received.
enum FetchedWrite : int { kWriteDone = 0, kWriteQueued = 1, kWriteFailed = 2 };
struct FetchedData {
    StorageEntry* entry;
    Streaming::Request* source;  // or null
    const void* data;
    std::int64_t offset;
    std::uint32_t length;
    std::int64_t claimFirst;
    std::int64_t claimLast;
};
using FetchedDataWriter = FetchedWrite (*)(const FetchedData& fetched);
void SetFetchedDataWriter(FetchedDataWriter writer);
// The writer's answer, or the fetching thread's own write when none is set.
FetchedWrite WriteFetched(const FetchedData& fetched);
// Wakes the storage thread to write the queued blocks.
void WakeStorageThread();

// Storage-wide state.
bool StartStorageThread();
void ShutdownStorage();
bool HasStorageEntry(std::uint32_t id);
// Guards the map, reference counts, pending blocks and every write of fetched data.
std::recursive_mutex& StorageMutex();

}  // namespace Tarnwell::Storage
