/*
 * Keeps the map from id to storage entry and moves fetched bytes into the entries' partial files.
 * Attach hands out counted entries, RequestRange and the readers find missing spans, claim their
 * chunks, read them from the remote source and pass them to WriteFetched, which stores them at
 * once or through an installed writer. Blocks left in an entry's pending list are written by the
 * storage thread, which then lets their claims go and completes their requests. The storage mutex
 * guards the map, the pending lists and availability; claims have a mutex of their own.
 * StartStorageThread must run before Attach can give an entry.
 */
#include "Source/Packages/Streaming/Storage/StorageEntry.h"

#include <algorithm>
#include <map>

#include "Source/Packages/Streaming/Partial/ChunkProgress.h"
#include "Source/Packages/Streaming/Partial/PartialFileBase.h"
#include "Source/Packages/Streaming/Storage/RequestQueue.h"
#include "Source/Packages/Streaming/Storage/StorageSettings.h"
#include "Source/Packages/Streaming/Storage/StorageSources.h"
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"
#include "Source/Packages/Streaming/Transport/TransferStats.h"
#include "Tarnwell/Sys/Storage/BlockPool.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell::Storage {
namespace {

// Bytes written per hold of the storage mutex, so that readers get a turn between batches.
constexpr std::uint32_t kPendingBudget = 0x100000;
constexpr std::uint32_t kMaxRunBlocks = 127;

// The map is guarded by StorageMutex() and is null while storage is not running; eventMutex goes
// with the condition and its flags.
struct StorageState {
    std::mutex startLock;  // start and stop of the storage thread
    bool started = false;
    std::map<std::uint32_t, StorageEntry*>* map = nullptr;
    std::mutex eventMutex;
    std::condition_variable event;
    bool signalled = false;
    bool stopped = false;
    std::atomic<bool> stop{false};
};

StorageState& State() {
    // Never deleted, so it outlives static destructors and threads that still run at exit.
    static auto* state = new StorageState;
    return *state;
}

void SignalStorage() {
    StorageState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.eventMutex);
        s.signalled = true;
    }
    s.event.notify_all();
}

StorageEntry* FirstWithPending() {
    for (auto& item : *State().map)
        if (!item.second->pending.empty()) return item.second;
    return nullptr;
}

void DrainPendingBlocks() {
    for (;;) {
        std::lock_guard<std::recursive_mutex> lock(StorageMutex());
        if (!State().map) return;
        // Searched anew for each batch: the mutex was free in between, so an entry seen earlier
        // may be gone.
        StorageEntry* entry = FirstWithPending();
        if (!entry) return;
        StorageEntry::WritePendingBlocks(entry, kPendingBudget);
    }
}

std::int32_t StorageThread(void*) {
    StorageState& s = State();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.eventMutex);
            s.event.wait(lock, [&] { return s.signalled || s.stop.load(); });
            s.signalled = false;
        }
        // What was queued before the stop is still written.
        DrainPendingBlocks();
        if (s.stop.load()) break;
    }
    {
        // ShutdownStorage waits for this flag before it deletes the map that this thread walks.
        std::lock_guard<std::mutex> lock(s.eventMutex);
        s.stopped = true;
    }
    s.event.notify_all();
    return 0;
}

// The count drops under the storage mutex, where Attach raises it: a
// release that reaches 0 outside it could meet an entry that another
// thread took, let go and freed in between.
void ReleaseEntry(StorageEntry* entry) {
    if (!entry) return;
    std::lock_guard<std::recursive_mutex> lock(StorageMutex());
    if (entry->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return;
    auto* map = State().map;
    if (map) {
        auto found = map->find(entry->id);
        // A handle can outlive a shutdown, and after a restart the new map may hold another entry
        // under the same id. Only the entry's own slot is erased.
        if (found != map->end() && found->second == entry) map->erase(found);
    }
    delete entry;
}

BlockPool* Pool() { return BlockPool::Shared(GetBlockSize()); }

std::atomic<FetchedDataWriter> g_fetchedWriter{nullptr};

}  // namespace

void SetFetchedDataWriter(FetchedDataWriter writer) { g_fetchedWriter.store(writer, std::memory_order_release); }

// On kWriteQueued the claim passes to the later write; on the other results the caller must
// release it. Without a writer the bytes are stored on the calling thread and counted as received.
FetchedWrite WriteFetched(const FetchedData& fetched) {
    const FetchedDataWriter writer = g_fetchedWriter.load(std::memory_order_acquire);
    if (writer) return writer(fetched);
    return fetched.entry->StoreFetched(fetched.data, fetched.offset, fetched.length, true) ? kWriteDone : kWriteFailed;
}

void WakeStorageThread() { SignalStorage(); }

// Recursive because holders call functions that lock again: DrainPendingBlocks calls
// WritePendingBlocks, whose closing ReleaseEntry takes it a third time.
std::recursive_mutex& StorageMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

bool StartStorageThread() {
    StorageState& s = State();
    std::lock_guard<std::mutex> lock(s.startLock);
    if (s.started) return true;
    {
        std::lock_guard<std::recursive_mutex> storage(StorageMutex());
        s.map = new std::map<std::uint32_t, StorageEntry*>;
    }
    s.stop.store(false);
    s.signalled = false;
    s.stopped = false;
    s.started = true;
    if (!Thread::Start(&StorageThread, nullptr, "Streaming Storage Thread")) {
        std::lock_guard<std::mutex> event(s.eventMutex);
        s.stopped = true;  // nothing to wait for at shutdown
    }
    return true;
}

// The stop flag comes first, so that Attach and HasStorageEntry refuse from then on. The wait for
// the thread is done without the storage mutex, which the thread needs for its last drain; a
// caller holding that mutex would block both.
void ShutdownStorage() {
    StorageState& s = State();
    std::lock_guard<std::mutex> lock(s.startLock);
    if (!s.started) return;
    s.stop.store(true);
    SignalStorage();
    {
        std::unique_lock<std::mutex> event(s.eventMutex);
        s.event.wait(event, [&] { return s.stopped; });
    }
    std::lock_guard<std::recursive_mutex> storage(StorageMutex());
    ChunkProgress::ClearSaved();
    // The entries go with their last references (open handles, requests).
    delete s.map;
    s.map = nullptr;
    s.started = false;
}

bool HasStorageEntry(std::uint32_t id) {
    std::lock_guard<std::recursive_mutex> storage(StorageMutex());
    auto* map = State().map;
    return map && !State().stop.load() && map->count(id) != 0;
}

StorageEntry::StorageEntry() : chunkSize(GetBlockSize()) {}

StorageEntry::~StorageEntry() {
    // These blocks are dropped unwritten, and their requests are completed with the same flag that
    // WritePendingBlocks passes for a failed write.
    for (const PendingBlock& block : pending) {
        if (block.request) Streaming::CompleteRequest(block.request, true);
        BlockPool::Release(Pool(), block.run);
    }
}

StorageEntry* StorageEntryRef::Attach(StorageEntryRef* ref, std::uint32_t id, bool existingOnly) {
    StorageEntry* taken = nullptr;
    if (id != 0) {
        std::lock_guard<std::recursive_mutex> storage(StorageMutex());
        auto* map = State().map;
        if (map && !State().stop.load()) {
            auto found = map->find(id);
            if (found != map->end()) {
                taken = found->second;
                taken->refCount.fetch_add(1, std::memory_order_acq_rel);
            } else if (!existingOnly) {
                taken = new StorageEntry;
                taken->id = id;
                (*map)[id] = taken;
            }
        }
    }
    // The old entry is let go after the new one is taken. Attaching the same id again could
    // otherwise drop the count to 0 and free the entry in between.
    ref->Release();
    ref->entry = taken;
    ref->id = taken ? id : 0;
    return taken;
}

void StorageEntryRef::Release() {
    StorageEntry* held = entry;
    entry = nullptr;
    id = 0;
    ReleaseEntry(held);
}

// Finds the first missing span in the range, widened to whole chunks. With chunks of 100 and a
// range of 250 to 650, if 300 to 600 is the first gap, the span is 300 to 600 and reachesEnd is
// false; a gap up to 700 makes it true. Without a partial file the range comes back whole with
// reachesEnd false.
bool StorageEntry::FindMissingRange(StorageEntry* entry, std::int64_t offset, std::int64_t length, MissingSpan* out) {
    out->span = ChunkSpan{offset, length, 0};
    out->reachesEnd = false;
    if (!entry->backing) return false;
    // Availability bits change under the storage mutex.
    std::lock_guard<std::recursive_mutex> storage(StorageMutex());
    entry->backing->SkipAvailable(&out->span);
    if (entry->cache) entry->cache->SkipAvailable(&out->span);
    entry->backing->MeasureMissing(&out->span);
    if (entry->cache) entry->cache->MeasureMissing(&out->span);
    // An empty span stays empty: widening it would name a present chunk.
    if (out->span.length > 0) entry->backing->AlignToChunks(&out->span);
    out->reachesEnd = out->span.offset + out->span.length >= offset + length;
    return out->reachesEnd;
}

// Does one round for a request: at most one missing span and one run of blocks. kRangeNotYet means
// the request needs another round, kRangeSettled that this span was the last, and kRangeImpossible
// that the range, the blocks, the source or the write failed.
int StorageEntry::RequestRange(StorageEntry* entry, Streaming::Request* request) {
    if (request->offset + request->length > entry->dataSize || !entry->backing) return kRangeImpossible;
    MissingSpan missing;
    FindMissingRange(entry, request->offset, request->length, &missing);
    ChunkSpan& span = missing.span;
    // An empty span short of the end says nothing about the bytes after it, so another round has
    // to look.
    if (span.length == 0) return missing.reachesEnd ? kRangeSettled : kRangeNotYet;
    const std::int64_t c = entry->chunkSize;
    const std::int64_t first = span.offset / c, last = (span.offset + span.length - 1) / c;
    if (!entry->ClaimChunks(first, last)) return kRangeNotYet;
    // What was missing may have been stored between our look and the claim.
    MissingSpan again;
    FindMissingRange(entry, request->offset, request->length, &again);
    if (again.span.offset != span.offset || again.span.length != span.length) {
        entry->ReleaseChunks(first, last);
        return kRangeNotYet;
    }
    BlockPool* pool = Pool();
    const std::uint32_t run =
        BlockPool::AllocateRun(pool, std::uint32_t(std::min<std::int64_t>(span.count, kMaxRunBlocks)));
    const std::int64_t got = BlockPool::RunCount(run);
    // With 300 chunks missing and full runs of 127, the rounds fetch 127, 127 and 46 chunks. A
    // shortened round no longer reaches the end. The claim still covers first to last, and must be
    // released with that same pair.
    if (got < span.count) {
        span.length = std::min(span.length, got * c);
        missing.reachesEnd = false;
    }
    int result = kRangeImpossible;
    FetchedWrite written = kWriteFailed;
    if (run && entry->remote) {
        std::uint8_t* blocks = BlockPool::BlockAddress(pool, run);
        if (entry->remote->Read(blocks, span.offset, std::uint32_t(span.length)))
            written = WriteFetched({entry, request, blocks, span.offset, std::uint32_t(span.length), first, last});
        // A queued write counts as success: the request travels with the data and is completed
        // once the block is written.
        if (written != kWriteFailed) result = missing.reachesEnd ? kRangeSettled : kRangeNotYet;
    }
    if (run) BlockPool::Release(pool, run);
    if (written != kWriteQueued) entry->ReleaseChunks(first, last);
    return result;
}

bool StorageEntry::WritePendingBlocks(StorageEntry* entry, std::uint32_t budget) {
    std::lock_guard<std::recursive_mutex> storage(StorageMutex());
    // A completed request may let go of the entry's last other reference.
    entry->refCount.fetch_add(1, std::memory_order_acq_rel);
    // Declared after the lock, so its release runs while the mutex is still held, and after the
    // return value has been read from the entry.
    struct Held {
        StorageEntry* entry;
        ~Held() { ReleaseEntry(entry); }
    } held{entry};
    std::uint64_t written = 0;
    // The budget is tested before a block, so the last one may exceed it: blocks of 400000 bytes
    // against 1048576 give three blocks, 1200000 bytes.
    while (!entry->pending.empty() && written < budget) {
        PendingBlock block = entry->pending.front();
        // Taken off before the write, so a failed block is not tried again.
        entry->pending.pop_front();
        const bool ok = entry->backing &&
                        entry->backing->Write(BlockPool::BlockAddress(Pool(), block.run), block.offset, block.length);
        BlockPool::Release(Pool(), block.run);
        // Released after the write, so that readers waiting on the claim find the chunks present.
        // A block with claimFirst above claimLast carries no claim.
        if (block.claimFirst <= block.claimLast) entry->ReleaseChunks(block.claimFirst, block.claimLast);
        if (block.request) Streaming::CompleteRequest(block.request, !ok);
        written += block.length;
    }
    return entry->pending.empty();
}

bool StorageEntry::IsComplete(StorageEntry* entry) { return entry && entry->HasRange(0, entry->dataSize); }

bool StorageEntry::HasRange(std::int64_t offset, std::int64_t length) {
    std::lock_guard<std::recursive_mutex> storage(StorageMutex());
    return backing && backing->IsAvailable(offset, length);
}

bool StorageEntry::ReadLocal(void* buffer, std::int64_t offset, std::uint32_t length) {
    std::lock_guard<std::recursive_mutex> storage(StorageMutex());
    return backing && backing->Read(buffer, offset, length);
}

bool StorageEntry::StoreFetched(const void* data, std::int64_t offset, std::uint32_t length, bool count) {
    std::lock_guard<std::recursive_mutex> storage(StorageMutex());
    // Counted even if the write fails, since the bytes were transferred all the same.
    if (count) Streaming::TransferStats::Instance().AddReceived(length);
    return backing && backing->Write(data, offset, length);
}

// True means the chunks are now claimed. False means an overlapping claim was waited out and
// nothing was claimed, so the caller must look again. Both ends are inclusive: 4 to 7 overlaps 7
// to 9 but not 8 to 9. Do not call it with the storage mutex held, as WritePendingBlocks needs
// that mutex to release claims.
bool StorageEntry::ClaimChunks(std::int64_t first, std::int64_t last) {
    std::unique_lock<std::mutex> lock(m_fetchMutex);
    auto overlaps = [&] {
        return std::any_of(m_inFlight.begin(), m_inFlight.end(),
                           [&](const auto& run) { return run.first <= last && first <= run.second; });
    };
    if (!overlaps()) {
        m_inFlight.emplace_back(first, last);
        return true;
    }
    m_fetchDone.wait(lock, [&] { return !overlaps(); });
    return false;
}

void StorageEntry::ReleaseChunks(std::int64_t first, std::int64_t last) {
    {
        std::lock_guard<std::mutex> lock(m_fetchMutex);
        // Only the exact pair that was claimed matches; a part of it would leave the claim
        // standing and its waiters asleep.
        auto found = std::find(m_inFlight.begin(), m_inFlight.end(), std::make_pair(first, last));
        if (found != m_inFlight.end()) m_inFlight.erase(found);
    }
    // Wakes all waiters, as they may be waiting for different ranges.
    m_fetchDone.notify_all();
}

}  // namespace Tarnwell::Storage
