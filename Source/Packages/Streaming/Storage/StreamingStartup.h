// Start-up and shut-down of the streaming storage as the Agent's run uses
// them: the open-file limit and the shared bit-field factory. Loading
// manifests, the storage thread and the streaming file layer are added by
// the streaming storage itself, which also sets the initialised flag.
#pragma once

namespace Tarnwell::Streaming {

// With a null argument: raises the open-file limit and installs the shared
// locality factory; any other argument does nothing.
void StartupStreamingStorage(const void* argument);
// Deletes the installed factory unless it is the built-in local one and
// leaves none installed. Safe to call on every path.
void ShutdownStreamingStorage();

// True from a successful initialisation of the streaming storage until its
// shutdown.
bool IsStreamingInitialized();
void SetStreamingInitialized(bool initialized);

}  // namespace Tarnwell::Streaming
