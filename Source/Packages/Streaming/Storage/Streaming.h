// Switching streaming on and off for the process: the manifests are loaded,
// the storage thread and the request queue started and the streaming layer
// pushed onto the file-system stack, so that every file call passes it.
// At exit streaming stops before the file layer: its "Using" entry
// "Tarnwell::Streaming" needs "Tarnwell::File" and "Tarnwell::Inode", so its
// layer is popped while no call runs in it.
#pragma once

#include "Source/Packages/Streaming/Storage/RequestQueue.h"

namespace Tarnwell::Streaming {

// manifestSource: a local path or an "http://" or "https://" address; dataFolder,
// queue and cachePath may be null (queue: the built-in one). True at once
// when streaming is on already.
bool InitializeStreaming(const char* manifestSource, const char* dataFolder, IQueue* queue, const char* cachePath);
// Undoes InitializeStreaming; nothing while streaming is off.
void ShutdownStreaming();
// The same from the streaming layer's own shutdown, which leaves the layer
// on the stack for the file layer's teardown to free.
void ShutdownStreamingInLayer();

// The archive library reads once more after a failed read while this is on;
// streaming turns it off, since its own reads already fetch and retry.
void SetExtraReadRetry(bool on);
bool GetExtraReadRetry();

}  // namespace Tarnwell::Streaming
