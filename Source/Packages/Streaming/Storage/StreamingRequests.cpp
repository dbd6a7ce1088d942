/*
 * Makes a byte range of a streamed handle local by building a reference-counted request, handing
 * it to the installed queue, and then either waiting for it or leaving the answer to a completion
 * callback. Each request holds a reference to its storage entry, through which the server side
 * fetches the range or tests for its presence. CompleteRequest ends that path by counting off
 * stored parts and waking the waiter. Without an installed queue, both range calls answer false
 * before a request is made.
 */
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"

#include <atomic>

#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"

namespace Tarnwell::Streaming {
namespace {

std::atomic<IQueue*> g_queue{nullptr};

// The entry a request works on, released with the request.
struct EntryHold : Request::Owned {
    Storage::StorageEntryRef ref;
};

// The cast is unchecked, so owned must hold an EntryHold or nothing; nothing yields null.
Storage::StorageEntry* EntryOf(const Request& request) {
    auto* hold = static_cast<EntryHold*>(request.owned.get());
    return hold ? hold->ref.entry : nullptr;
}

class StorageServer : public IRequestServer {
public:
    int ServeRequest(Request* request) override {
        Storage::StorageEntry* entry = EntryOf(*request);
        return entry ? Storage::StorageEntry::RequestRange(entry, request) : kCannotServe;
    }
    bool IsAvailable(const Request& request) override {
        Storage::StorageEntry* entry = EntryOf(request);
        return entry && entry->HasRange(request.offset, request.length);
    }
};

// hadEntry comes from the handle's own record, before Attach runs, so callers can tell two
// unserved cases apart: a streamed file that was refused, and a handle with nothing to fetch.
Request* MakeRequest(File::FileHandle handle, std::int64_t offset, std::int64_t length, bool* hadEntry) {
    const StreamedFile* file = StreamedFileOf(handle);
    *hadEntry = file && file->ref.entry;
    auto hold = std::make_unique<EntryHold>();
    Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&hold->ref, file ? file->ref.id : 0, true);
    RequestState state = kRequestUnserved;
    // Present bytes count as local only when the entry also has a backing; otherwise the request
    // is queued.
    if (entry) state = entry->backing && entry->HasRange(offset, length) ? kRequestLocal : kRequestQueued;
    auto* request = new Request(entry ? entry->id : 0, offset, length, state);
    request->owned = std::move(hold);
    return request;
}

bool Settled(RequestState state) {
    return state == kRequestCancelled || state == kRequestUnserved || state == kRequestWriteFailed;
}

// A local state counts only together with the done signal, while a settled state ends the wait
// even in a round that timed out. The default of 4 rounds of 3,600,000 ms gives up after four
// hours.
RequestState Wait(Request* request) {
    const RequestWaits& waits = GetRequestWaits();
    for (int round = 0; round < waits.rounds; ++round) {
        const bool signalled = request->WaitDoneFor(waits.roundMs);
        const RequestState state = request->State();
        if ((signalled && state == kRequestLocal) || Settled(state)) return state;
    }
    request->Cancel();
    return kRequestCancelled;
}

int OutcomeOf(RequestState state) {
    if (state == kRequestLocal) return kOutcomeLocal;
    if (state == kRequestQueued || state == kRequestCancelled) return kOutcomePending;
    return kOutcomeFailed;
}

}  // namespace

RequestWaits& GetRequestWaits() {
    static RequestWaits waits;
    return waits;
}

void InstallQueue(IQueue* queue) { g_queue.store(queue, std::memory_order_release); }
IQueue* InstalledQueue() { return g_queue.load(std::memory_order_acquire); }

IRequestServer* StorageRequestServer() {
    static StorageServer server;
    return &server;
}

bool MakeRangeLocal(File::FileHandle handle, std::int64_t offset, std::int64_t length, int* outcome,
                    std::int32_t priority) {
    IQueue* queue = InstalledQueue();
    if (!queue) return false;
    bool hadEntry = false;
    Request* request = MakeRequest(handle, offset, length, &hadEntry);
    request->tag = std::uint32_t(priority);
    int result = kOutcomeLocal;
    bool answer = true;
    switch (request->State()) {
        case kRequestLocal: break;
        case kRequestQueued: {
            queue->Enqueue(request);
            const RequestState state = Wait(request);
            // A request that cannot be served is not tried again for nobody.
            if (state == kRequestUnserved) request->Abandon();
            result = OutcomeOf(state);
            // A cancelled wait still answers true, with the outcome pending; an unserved request
            // or a failed write answers false.
            answer = state == kRequestLocal || state == kRequestCancelled;
            break;
        }
        default: result = hadEntry ? kOutcomeRejected : kOutcomeLocal; answer = !hadEntry;
    }
    request->Release();
    if (outcome) *outcome = result;
    return answer;
}

bool MakeRangeLocalAsync(File::FileHandle handle, std::int64_t offset, std::int64_t length,
                         CompletionCallback* completion, std::int32_t priority) {
    IQueue* queue = InstalledQueue();
    if (!queue) {
        if (completion) {
            completion->result.store(false);
            completion->Release();
        }
        return false;
    }
    bool hadEntry = false;
    Request* request = MakeRequest(handle, offset, length, &hadEntry);
    request->tag = std::uint32_t(priority);
    if (completion) request->SetCompletionCallback(completion);
    // Both values are read before Enqueue, because the state may change once the queue has the
    // request.
    const bool queued = request->State() == kRequestQueued;
    const bool answer = request->State() != kRequestUnserved || !hadEntry;
    if (queued) {
        // Stored before the queue can let the request go with its final answer.
        if (completion) completion->result.store(answer);
        queue->Enqueue(request);
        request->Release();
    } else {
        request->Release();
        if (completion) completion->result.store(answer);
    }
    if (completion) completion->Release();
    return answer;
}

void CompleteRequest(Request* request, bool writeFailed) {
    if (writeFailed) request->SetState(kRequestWriteFailed);
    if (request->FinishPart() <= 0) {
        // Presence of the bytes decides, so a range that is complete ends as local even after a
        // failed part; otherwise the state stays and the waiter is only woken.
        if (StorageRequestServer()->IsAvailable(*request)) request->SetState(kRequestLocal);
        else request->SignalDone();
    }
    request->Release();
}

}  // namespace Tarnwell::Streaming
