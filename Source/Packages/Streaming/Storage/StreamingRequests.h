// Making byte ranges of streamed files local ahead of reading: a request is
// created for the range, queued when bytes are missing, and served by the
// queue worker through the file's storage entry.
#pragma once

#include <cstdint>

#include "Source/Packages/Streaming/Storage/RequestQueue.h"
#include "Tarnwell/Sys/File/File.h"

namespace Tarnwell::Streaming {

enum RangeOutcome : int {
    kOutcomeLocal = 0,
    kOutcomePending = 1,
    kOutcomeFailed = 2,
    kOutcomeRejected = 3,
};

// The waits of a synchronous request: rounds of one hour, four of them,
// after which the waiter gives up. Tests shorten them.
struct RequestWaits {
    std::uint32_t roundMs = 3600000;
    int rounds = 4;
};
RequestWaits& GetRequestWaits();

// The queue requests go to while streaming is on; none while it is off.
void InstallQueue(IQueue* queue);
IQueue* InstalledQueue();
// The server the built-in queue serves requests through.
IRequestServer* StorageRequestServer();

// Blocks until the range of the on-disk file behind handle is local, failed
// or the wait ran out. outcome may be null.
bool MakeRangeLocal(File::FileHandle handle, std::int64_t offset, std::int64_t length, int* outcome,
                    std::int32_t priority);
// Queues and returns. The call takes over the caller's reference of
// completion; it completes with the request's final answer.
bool MakeRangeLocalAsync(File::FileHandle handle, std::int64_t offset, std::int64_t length,
                         CompletionCallback* completion, std::int32_t priority);

// One stored part of a request is done: on a write failure the state becomes
// 5; when no part is left the state becomes 1 if the range is present, and
// the waiter is woken. Releases one reference.
void CompleteRequest(Request* request, bool writeFailed);

}  // namespace Tarnwell::Streaming
