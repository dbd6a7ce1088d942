// Holding, releasing and emptying the request queue of the running
// streaming from anywhere in the process; each does nothing while
// streaming is off.
#pragma once

namespace Tarnwell::Streaming {

void PauseStreamingQueue();
void ResumeStreamingQueue();
// Returns once every queued request has been served or dropped.
void DrainStreamingQueue();

}  // namespace Tarnwell::Streaming
