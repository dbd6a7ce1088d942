// The archive library's io stack: every open stream is served by a pile of
// handler tables ("layers"). A request names its operation by the byte offset
// of its slot in the layer table of the original 32-bit layout (slot index x 4
// + 8); a handler passes a request on through the table it was called with.
//
// The stacks of the masks are built once by IOStackManager and shared.
#pragma once

#include <cstdint>

namespace System_Kivra {

struct IOLayer;
struct IORequest;
struct StreamRecord;

using IOHandlerFn = bool (*)(IOLayer* layer, IORequest* request);

// Request codes (slot offsets).
enum IoCode : uint32_t {
    IoOpen = 8,
    IoClose = 12,
    IoRead = 16,
    IoWrite = 20,
    IoFlush = 24,
    IoGetSize = 28,
    IoSetSize = 32,
    IoSetPosition = 36,
    IoReopen = 40,
    IoFreeCache = 44,
    IoAdjustRange = 48,
};

constexpr int kIoSlotCount = 11;

// Slot index of a request code, or -1 when the code names no slot.
constexpr int IoSlotIndex(uint32_t code) {
    return (code >= IoOpen && code <= IoAdjustRange && code % 4 == 0) ? int((code - IoOpen) / 4) : -1;
}

// Configuration mask bits, one per layer.
enum IoMask : uint32_t {
    kMaskDisk = 0x1,
    kMaskArchiveFile = 0x2,
    kMaskMemory = 0x4,
    kMaskWriteCheck = 0x8,
    kMaskLock = 0x10,
    kMaskCipher = 0x20,
    kMaskEmpty = 0x40,
    kMaskAlign = 0x80,
    kMaskUnit = 0x100,
    kMaskSizeOnly = 0x200,
    kMaskPatchChain = 0x400,
    kMaskChunkChecksum = 0x4000,
    kMaskNoBaseOffset = 0x8000,
};

struct IOLayer {
    uint32_t flags = 0;
    IOLayer* below = nullptr;
    IOHandlerFn slots[kIoSlotCount] = {};
};

// The request block, zeroed before use. The four further Open words carry
// the cipher key and, for archived files and chunk views, the entry.
struct IORequest {
    uint32_t code = 0;
    StreamRecord* stream = nullptr;
    const char* path = nullptr;
    const void* secondPath = nullptr;  // disk base: opened instead of path; archived file: the archive
    int descriptor = -1;               // disk base: an open file taken instead (then -1), named by path
    uint32_t mode = 0;
    const uint8_t* key = nullptr;
    uint32_t keyLength = 0;
    void* entry = nullptr;
    int32_t entryIndex = 0;
    void* buffer = nullptr;
    int64_t position = 0;
    uint32_t count = 0;
};

// Sends the request to the slot of its code in layer; false for a null
// layer, an unknown code or an empty slot.
bool CallLayer(IOLayer* layer, IORequest* request);

// Passes a request to the next implementation below the table it came
// through; false when there is none.
inline bool Forward(IOLayer* layer, IORequest* request) { return layer && CallLayer(layer->below, request); }

// Undoes the Open of the layers below after a layer's own Open failed
// behind a successful forward, so nothing below stays open.
inline void UndoOpenBelow(IOLayer* layer, IORequest* request) {
    IORequest close;
    close.code = IoClose;
    close.stream = request->stream;
    Forward(layer, &close);
}

// Makes sure the "Tarnwell::Kivra" registry entry exists (it holds the
// io-stack manager and the archive state).
void DeclareKivraUse();

// Sends a request through the stream's stack; a stream without stack fails.
bool Dispatch(StreamRecord* stream, IORequest* request);

class IOStackManager {
public:
    // The top table of the stack for the mask, built on first demand.
    static IOLayer* GetStack(uint32_t mask);
    static void Initialize();
    static void Shutdown();

    // Pushes the layers a mask selects onto a table, bottom first.
    static void Compose(IOLayer* table, uint32_t mask);
    // Pushes one template onto a table, keeping every slot aligned to the top.
    static void PushLayer(IOLayer* table, const IOLayer* layerTemplate);
    // Frees the copies below a table built by PushLayer.
    static void FreeBelow(IOLayer* table);
};

// Layer templates.
extern const IOLayer kBottomLayer;
extern const IOLayer kDiskLayer;
extern const IOLayer kMemoryLayer;
extern const IOLayer kArchiveFileLayer;
extern const IOLayer kBaseOffsetLayer;
extern const IOLayer kPatchChainLayer;
extern const IOLayer kWriteCheckLayer;
extern const IOLayer kEmptyLayer;
extern const IOLayer kCipherLayer;
extern const IOLayer kUnitLayer;
extern const IOLayer kAlignLayer;
extern const IOLayer kSizeOnlyLayer;
extern const IOLayer kChunkChecksumLayer;
extern const IOLayer kLockLayer;

}  // namespace System_Kivra
