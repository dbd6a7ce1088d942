/*
 * Forwards to whatever queue is installed at the moment of the call; the pointer is looked up each
 * time and not kept.
 */
#include "Source/Packages/Streaming/Storage/QueueControl.h"

#include "Source/Packages/Streaming/Storage/StreamingRequests.h"

namespace Tarnwell::Streaming {

void PauseStreamingQueue() {
    if (IQueue* queue = InstalledQueue()) queue->Pause();
}

void ResumeStreamingQueue() {
    if (IQueue* queue = InstalledQueue()) queue->Resume();
}

void DrainStreamingQueue() {
    if (IQueue* queue = InstalledQueue()) queue->Drain();
}

}  // namespace Tarnwell::Streaming
