// The process-wide stack of file-system layers: dispatch, push, pop, teardown
// and the list maintenance used at start-up and shutdown.
#include "Tarnwell/Sys/File/Filesystem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/Lock/CallOnce.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Time/Time.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Tarnwell {
namespace File {
namespace {

bool BuildAndRedispatch(Filesystem* layer, FilesystemRequest* request);

// Writes one function into 32 slots. If the slot table grew past 32, the extra entries would be
// null, and CallSlot answers false for those.
#define TW_ALL32(f) \
    { f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f }

Filesystem g_bootstrap = {&g_bootstrap, nullptr, TW_ALL32(BuildAndRedispatch), 0};
// Holds one of three things: &g_bootstrap while no stack is built, the top heap layer while it
// runs, or null after Shutdown.
std::atomic<Filesystem*> g_head{&g_bootstrap};
Lock::Once g_buildOnce = {};
std::atomic<const void*> g_streamingId{nullptr};

// Ends each chain at the bottom: a request that no layer handled fails, while a shutdown request
// passed all the way down counts as success.
bool FailAll(Filesystem*, FilesystemRequest* request) { return request->operation == kSlotShutdown; }

Filesystem g_failAll = {&g_failAll, nullptr, TW_ALL32(FailAll), 0};

// Layers in the stack are heap copies, so the static templates are never linked or freed. The id
// survives the copy, and PopFilesystem matches on it.
Filesystem* CopyTemplate(const Filesystem* layerTemplate) {
    auto* layer = static_cast<Filesystem*>(std::malloc(sizeof(Filesystem)));
    if (!layer) return nullptr;
    std::memcpy(static_cast<void*>(layer), layerTemplate, sizeof(Filesystem));
    layer->next = nullptr;
    layer->inUse = 0;
    return layer;
}

// For every slot the new top leaves empty, the chain of implementations
// moves up one layer, so each implementation stays in the chain once.
void ResolveSlots(Filesystem* top) {
    // Example: with an empty slot on top, P in the middle and F at the bottom, the slot becomes P,
    // F, null. If P stayed in the middle as well, a P that forwards would reach itself a second
    // time. Walking from the top down matters, as each layer must read the one beneath before that
    // one is overwritten.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (top->slots[slot]) continue;
        for (Filesystem* layer = top; layer; layer = layer->next)
            layer->slots[slot] = layer->next ? layer->next->slots[slot] : nullptr;
    }
}

// Builds the two lowest layers, POSIX above FailAll. If an allocation fails the head stays at the
// bootstrap layer, which BuildAndRedispatch takes as the sign of failure.
void BuildStack(void*) {
    if (g_head.load(std::memory_order_acquire) != &g_bootstrap) return;
    Filesystem* bottom = CopyTemplate(&g_failAll);
    if (!bottom) return;
    Filesystem* posix = CopyTemplate(PosixTemplate());
    if (!posix) {
        std::free(bottom);
        return;
    }
    posix->next = bottom;
    ResolveSlots(posix);
    g_head.store(posix, std::memory_order_release);
}

bool BuildAndRedispatch(Filesystem*, FilesystemRequest* request) {
    Lock::CallOnce(&g_buildOnce, &BuildStack, nullptr);
    // Without this test a failed build would recurse without end, because Dispatch would come
    // straight back here through the bootstrap slots.
    if (g_head.load(std::memory_order_acquire) == &g_bootstrap) return false;
    return Dispatch(request);
}

// Holds one use of a layer for the life of the guard (also on unwinding).
class UseGuard {
public:
    explicit UseGuard(Filesystem* layer) : m_layer(layer) {
        if (m_layer) AddUse(m_layer, 1);
    }
    ~UseGuard() {
        if (m_layer) AddUse(m_layer, -1);
    }
    UseGuard(const UseGuard&) = delete;
    UseGuard& operator=(const UseGuard&) = delete;

private:
    Filesystem* m_layer;
};

// The operation receives the layer it was called on, even if ResolveSlots moved it up from a lower
// one, so Forward continues from the right place.
bool CallSlot(Filesystem* layer, FilesystemRequest* request) {
    if (!layer || request->operation >= kSlotCount) return false;
    FilesystemOp op = layer->slots[request->operation];
    return op ? op(layer, request) : false;
}

// Stops at the bootstrap layer, which is static and must not reach free. Use counts are not
// consulted here, so no request may still be running in these layers.
void FreeLayers(Filesystem* top) {
    while (top && top != &g_bootstrap) {
        Filesystem* next = top->next;
        std::free(top);
        top = next;
    }
}

}  // namespace

std::int32_t AddUse(Filesystem* layer, std::int32_t delta) {
    return __atomic_add_fetch(&layer->inUse, delta, __ATOMIC_ACQ_REL);
}

void SetStreamingLayerId(const void* id) { g_streamingId.store(id, std::memory_order_release); }
const void* GetStreamingLayerId() { return g_streamingId.load(std::memory_order_acquire); }

// Takes no use of its own; the count held by Dispatch or DispatchTo is on the layer where the
// request entered.
bool Forward(Filesystem* layer, FilesystemRequest* request) { return layer ? CallSlot(layer->next, request) : false; }

bool Dispatch(FilesystemRequest* request) {
    Filesystem* head = g_head.load(std::memory_order_acquire);
    if (!head) return false;  // after shutdown
    // PopFilesystem waits for this count to reach zero before it frees the layer.
    UseGuard use(head);
    return CallSlot(head, request);
}

bool DispatchTo(Filesystem* layer, FilesystemRequest* request) {
    if (!layer) return false;
    UseGuard use(layer);
    return CallSlot(layer, request);
}

void PushFilesystem(const Filesystem* layerTemplate) {
    if (!layerTemplate) return;
    Filesystem* head = g_head.load(std::memory_order_acquire);
    if (head == &g_bootstrap) {
        // A path type request sent through the bootstrap layer triggers the build. Its answer is
        // ignored, and the head is read again because BuildStack replaces it.
        FilesystemRequest probe;  // builds the stack first
        probe.operation = kSlotPathType;
        probe.info = &probe.infoBuffer;
        Dispatch(&probe);
        head = g_head.load(std::memory_order_acquire);
    }
    Filesystem* layer = CopyTemplate(layerTemplate);
    if (!layer) return;
    layer->next = head;
    // Slots are filled before the layer becomes visible to other threads.
    ResolveSlots(layer);
    g_head.store(layer, std::memory_order_release);
}

// Removes the top layer only, and only if its id matches. It must not be called from within a
// request dispatched to that layer, as the wait would then be for the caller's own use.
bool PopFilesystem(const Filesystem* layerTemplate) {
    Filesystem* head = g_head.load(std::memory_order_acquire);
    if (!head || head == &g_bootstrap || !layerTemplate || head->id != layerTemplate->id) return false;
    if (!head->next) return false;  // the bottom layer stays
    // The layer is unlinked before the wait, so that new requests start at the one below and the
    // count can run down.
    g_head.store(head->next, std::memory_order_release);
    while (__atomic_load_n(&head->inUse, __ATOMIC_ACQUIRE) != 0) Thread::Sleep(1);
    std::free(head);
    return true;
}

void Shutdown() {
    Filesystem* head = g_head.load(std::memory_order_acquire);
    // If nothing was ever built there is nothing to shut down, and sending the request would only
    // build a stack in order to free it.
    if (head && head != &g_bootstrap) {
        FilesystemRequest request;
        request.operation = kSlotShutdown;
        Dispatch(&request);
        // Read again in case the stack changed while the request was handled.
        head = g_head.load(std::memory_order_acquire);
        FreeLayers(head);
    }
    g_head.store(nullptr, std::memory_order_release);
}

// Frees the layers without sending a shutdown request. The once flag is cleared before the
// bootstrap layer returns; otherwise a request could find the build marked as done and fail.
void ResetStack() {
    FreeLayers(g_head.load(std::memory_order_acquire));
    g_buildOnce.counter.store(0);
    g_buildOnce.done.store(0);
    g_head.store(&g_bootstrap, std::memory_order_release);
}

// Falls back to the head when no streaming id is set, when that layer is not in the stack, or when
// nothing lies below it. The use ends on return, so the returned pointer is not counted.
Filesystem* GetLayerBelowStreaming() {
    Filesystem* head = g_head.load(std::memory_order_acquire);
    if (!head) return nullptr;
    UseGuard use(head);
    const void* streaming = GetStreamingLayerId();
    if (!streaming) return head;
    for (Filesystem* layer = head; layer; layer = layer->next)
        if (layer->id == streaming) return layer->next ? layer->next : head;
    return head;
}

int GetPathTypeThrough(Filesystem* layer, const char* path) {
    if (!layer || !path) return kPathMissing;
    FilesystemRequest request;
    request.operation = kSlotPathType;
    request.path = path;
    request.info = &request.infoBuffer;
    if (!CallSlot(layer, &request)) return kPathMissing;
    // A handler may replace request.info, so it is tested again; null reads as a missing path.
    return request.info ? request.info->type : kPathMissing;
}

Filesystem* GetHead() { return g_head.load(std::memory_order_acquire); }

namespace {

// The "Tarnwell::File" registry entry: its shutdown tears the stack down
// once nothing uses the file layer any more.
Using::ScopedUse g_fileLayerUse;

// The constructor runs during static initialisation, which registers the entry with no explicit
// call. g_fileLayerUse is defined above it and is therefore constructed first.
struct FileLayerEntry {
    FileLayerEntry() {
        Using::Require("Tarnwell::File", "Tarnwell::Memory");
        Using::Require("Tarnwell::File", "Tarnwell::ThreadLocalStorage");
        Using::Require("Tarnwell::File", "Tarnwell::Inode");
        Using::Provide(&g_fileLayerUse, "Tarnwell::File", &Shutdown);
    }
} g_fileLayerEntry;

}  // namespace

}  // namespace File
}  // namespace Tarnwell
