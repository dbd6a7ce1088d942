/*
 * Builds one pile of handler tables for each configuration mask and sends requests through it.
 * GetStack searches a linked list without locking; on a miss MakeNode composes a new stack and
 * appends it under the manager's mutex. Dispatch enters at the stream's top table, and each
 * handler that forwards moves one table down. The manager is made on first use, and the pointers
 * GetStack returns stay valid until Shutdown frees the nodes.
 */
#include "Source/Packages/Kivra/IO/IOLayer.h"

#include <atomic>
#include <mutex>

#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/Lock/CallOnce.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace System_Kivra {
namespace {

bool Refuse(IOLayer*, IORequest*) { return false; }

// Linked nodes never change, so readers walk the list without the lock.
struct IOStackNode {
    uint32_t mask = 0;
    IOLayer layer;
    std::atomic<IOStackNode*> next{nullptr};
};

struct Manager {
    std::atomic<IOStackNode*> head{nullptr};
    std::recursive_mutex mutex;
};

constexpr const char* kUseName = "System_Kivra::IOStackManager";
constexpr const char* kMemoryUse = "Tarnwell::Memory";

Tarnwell::Lock::Once g_once;
std::atomic<Manager*> g_manager{nullptr};

void InitializeOnce(void*) { IOStackManager::Initialize(); }

Manager* GetManager() {
    Tarnwell::Lock::CallOnce(&g_once, &InitializeOnce, nullptr);
    return g_manager.load(std::memory_order_acquire);
}

// Which base a mask selects: the archive-file base wins over memory, memory
// over disk; no base bit means the stack rests on the bottom table alone.
const IOLayer* BaseTemplate(uint32_t mask) {
    if (mask & kMaskArchiveFile) return &kArchiveFileLayer;
    if (mask & kMaskMemory) return &kMemoryLayer;
    if (mask & kMaskDisk) return &kDiskLayer;
    return nullptr;
}

// The stack is composed before the mutex is taken, so two threads may build the same mask at once.
// The list is therefore searched again under the mutex, and the thread that comes second frees its
// own copy and returns the node already linked.
IOStackNode* MakeNode(Manager* manager, uint32_t mask) {
    IOStackNode* node = new IOStackNode;
    node->mask = mask;
    node->layer = kBottomLayer;
    IOStackManager::Compose(&node->layer, mask);

    IOStackNode* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(manager->mutex);
        IOStackNode* last = nullptr;
        for (IOStackNode* n = manager->head.load(std::memory_order_acquire); n && !found;
             n = n->next.load(std::memory_order_acquire)) {
            if (n->mask == mask) found = n;
            last = n;
        }
        // The release store publishes a finished node: a reader that loads the pointer with
        // acquire also sees its mask and tables.
        if (!found) (last ? last->next : manager->head).store(node, std::memory_order_release);
    }
    if (!found) return node;
    IOStackManager::FreeBelow(&node->layer);
    delete node;
    return found;
}

}  // namespace

// Every slot is filled, so whatever is pushed on top, PushLayer finds an implementation to pull up
// and the top table has no empty slot.
const IOLayer kBottomLayer = {
    0, nullptr, {Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse}};

bool CallLayer(IOLayer* layer, IORequest* request) {
    if (!layer || !request) return false;
    const int slot = IoSlotIndex(request->code);
    if (slot < 0 || !layer->slots[slot]) return false;
    return layer->slots[slot](layer, request);
}

bool Dispatch(StreamRecord* stream, IORequest* request) {
    if (!stream || !request) return false;
    request->stream = stream;
    return CallLayer(stream->stack, request);
}

// The caller's table stays the top at the same address, while its old content moves into a heap
// copy below. A slot the template leaves null takes the implementation beneath it, and the rest of
// that column moves up too. For example, pushing the cipher layer straight onto disk over bottom
// puts DiskGetSize in the top table, Refuse in the second and null in the third. Forward can thus
// step down exactly one table and still reach the next implementation.
void IOStackManager::PushLayer(IOLayer* table, const IOLayer* layerTemplate) {
    IOLayer* copy = new IOLayer(*table);
    *table = *layerTemplate;
    table->below = copy;
    table->flags |= copy->flags;
    for (int i = 0; i < kIoSlotCount; ++i) {
        if (table->slots[i]) continue;
        // Shift the chain up by one so the k-th table from the top holds the
        // k-th implementation from the top.
        IOLayer* t = table;
        while (t->below) {
            t->slots[i] = t->below->slots[i];
            t = t->below;
        }
        t->slots[i] = nullptr;
    }
}

// The push order fixes the nesting, since later layers see a request first. Mask 0x31 (disk, lock,
// cipher) gives, from the top: lock, cipher, base offset, disk, bottom. The base offset layer is
// there because its bit switches it off.
void IOStackManager::Compose(IOLayer* table, uint32_t mask) {
    if (const IOLayer* base = BaseTemplate(mask)) PushLayer(table, base);
    if (!(mask & kMaskNoBaseOffset)) PushLayer(table, &kBaseOffsetLayer);
    if (mask & kMaskPatchChain) PushLayer(table, &kPatchChainLayer);
    if (mask & kMaskWriteCheck) PushLayer(table, &kWriteCheckLayer);
    if (mask & kMaskEmpty) PushLayer(table, &kEmptyLayer);
    if (mask & kMaskCipher) PushLayer(table, &kCipherLayer);
    if (mask & kMaskUnit) {
        PushLayer(table, &kUnitLayer);
        PushLayer(table, &kAlignLayer);
    }
    if (mask & kMaskSizeOnly) PushLayer(table, &kSizeOnlyLayer);
    if (mask & kMaskChunkChecksum) PushLayer(table, &kChunkChecksumLayer);
    if (mask & kMaskLock) PushLayer(table, &kLockLayer);
}

void IOStackManager::FreeBelow(IOLayer* table) {
    IOLayer* t = table->below;
    while (t) {
        IOLayer* next = t->below;
        delete t;
        t = next;
    }
    table->below = nullptr;
}

void IOStackManager::Initialize() {
    // "Tarnwell::Kivra" holds the manager's entry; its teardown gives the
    // entry back and so runs Shutdown.
    DeclareKivraUse();
    Tarnwell::Using::Require("Tarnwell::Kivra", kUseName);
    Tarnwell::Using::SetShutdown(kUseName, &IOStackManager::Shutdown);
    Manager* manager = new Manager;
    Tarnwell::Using::Acquire(kMemoryUse);
    g_manager.store(manager, std::memory_order_release);
}

// The exchange makes a second call do nothing. Nodes are freed without the mutex, so no thread may
// still be searching the list or using a stack.
void IOStackManager::Shutdown() {
    Manager* manager = g_manager.exchange(nullptr, std::memory_order_acq_rel);
    if (!manager) return;
    IOStackNode* n = manager->head.load(std::memory_order_acquire);
    while (n) {
        IOStackNode* next = n->next.load(std::memory_order_acquire);
        FreeBelow(&n->layer);
        delete n;
        n = next;
    }
    delete manager;
    Tarnwell::Using::Release(kMemoryUse);
    // A later GetStack makes a new manager.
    g_once.done = 0;
    g_once.counter = 0;
}

IOLayer* IOStackManager::GetStack(uint32_t mask) {
    Manager* manager = GetManager();
    if (!manager) return nullptr;
    for (IOStackNode* n = manager->head.load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire)) {
        if (n->mask == mask) return &n->layer;
    }
    return &MakeNode(manager, mask)->layer;
}

}  // namespace System_Kivra
