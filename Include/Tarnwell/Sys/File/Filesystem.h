// The file-system stack: a process-wide chain of layers, each a table of 32
// operation slots. A call fills one request and hands it to the top layer,
// which answers it, changes it and forwards it, or forwards it untouched.
// The stack builds itself (fail-all bottom, POSIX layer) on the first call.
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/File/File.h"

namespace Tarnwell {
namespace File {

struct Filesystem;
struct FilesystemRequest;

using FilesystemOp = bool (*)(Filesystem* layer, FilesystemRequest* request);

constexpr int kSlotCount = 32;

// Slot numbers.
enum Slot : std::uint32_t {
    kSlotQueryVolumeOption = 0,
    kSlotSetWorkingDirectory = 1,
    kSlotClose = 2,
    kSlotReserved = 3,
    kSlotGetWorkingDirectory = 4,
    kSlotWalkDirectory = 5,
    kSlotPathType = 6,
    kSlotFlush = 7,
    kSlotGetInfo = 8,
    kSlotFreeSpace = 9,
    kSlotTell = 10,
    kSlotRootLength = 11,
    kSlotIsAbsolute = 12,
    kSlotIsInUse = 13,
    kSlotMakeAbsolute = 14,
    kSlotCreateDirectory = 15,
    kSlotMove = 16,
    kSlotCopy = 17,
    kSlotOpen = 18,
    kSlotRead = 19,
    kSlotReadAt = 20,
    kSlotRemoveDirectory = 21,
    kSlotSetNoCache = 22,
    kSlotSetSize = 23,
    kSlotSetInfo = 24,
    kSlotSeek = 25,
    kSlotSetFileOption = 26,
    kSlotMarkRange = 27,
    kSlotDeleteFile = 28,
    kSlotWrite = 29,
    kSlotWriteAt = 30,
    kSlotShutdown = 31
};

// set-info change mask bits
constexpr std::uint32_t kChangeAttributes = 4;
constexpr std::uint32_t kChangeModificationTime = 16;

// A plain record so that templates are constant-initialised and copied with
// memcpy; inUse is changed only with atomic adds (AddUse).
struct Filesystem {
    const void* id;    // address of the static template it was copied from
    Filesystem* next;  // layer below, null at the bottom
    FilesystemOp slots[kSlotCount];
    std::int32_t inUse;  // calls dispatched into this layer as the top
};

std::int32_t AddUse(Filesystem* layer, std::int32_t delta);

struct FilesystemRequest {
    std::uint32_t operation = 0;
    const char* path = nullptr;
    const char* secondPath = nullptr;
    FileHandle* handle = nullptr;
    FileInfo* info = nullptr;
    FileInfo infoBuffer;
    std::uint32_t changeMask = 0;
    std::uint32_t wantedMask = 0;
    Mode mode = 0;
    std::uint8_t* buffer = nullptr;
    std::uint32_t count = 0;
    std::int64_t position = 0;
    std::int64_t length = 0;
    std::uint32_t origin = 0;
    char* outText = nullptr;
    std::uint32_t outSize = 0;
    std::uint8_t recursive = 0;
    std::uint8_t resolveLinks = 0;
    void* userData = nullptr;
    DirCallback callback = nullptr;
    std::uint8_t walkReserved = 0;
    std::uint8_t overwrite = 0;
    std::uint8_t keepFullPermissions = 0;
    std::uint8_t option = 0;
    std::uint8_t answer = 0;
    std::uint32_t ioFlags = 0;
};

const Filesystem* PosixTemplate();

// Id of the streaming layer's template; the streaming storage registers it so
// that the local-disk questions can skip its layer.
void SetStreamingLayerId(const void* id);
const void* GetStreamingLayerId();

// Forwarding: the same slot of the layer below, false at the bottom.
bool Forward(Filesystem* layer, FilesystemRequest* request);

// Sends a request through the whole stack (the head's use held for the call).
bool Dispatch(FilesystemRequest* request);
// Sends a request into a given layer, holding that layer's use.
bool DispatchTo(Filesystem* layer, FilesystemRequest* request);

void PushFilesystem(const Filesystem* layerTemplate);
bool PopFilesystem(const Filesystem* layerTemplate);
void Shutdown();
void ResetStack();
Filesystem* GetLayerBelowStreaming();

// Direct calls into one layer, bypassing the head.
int GetPathTypeThrough(Filesystem* layer, const char* path);

Filesystem* GetHead();

}  // namespace File
}  // namespace Tarnwell
