#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"

#include <cerrno>
#include <mutex>

#include "Tarnwell/Sys/Lock/Once.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Tarnwell {
namespace ThreadLocalStorage {

namespace {

struct Registry {
    Slot* slots[kMaxSlots];
    int count;
};

Registry g_registry = {};

// Guards the slot list and lazy slot creation. Made on first use and never
// destroyed: threads may still take it while the process exits.
std::recursive_mutex& RegistryMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// The registered slots, copied under the lock so destructors run outside it.
int SnapshotSlots(Slot* (&slots)[kMaxSlots]) {
    std::lock_guard<std::recursive_mutex> hold(RegistryMutex());
    for (int i = 0; i < g_registry.count; ++i) slots[i] = g_registry.slots[i];
    return g_registry.count;
}

}  // namespace

bool Create(Slot* slot, Destructor destructor) {
    std::lock_guard<std::recursive_mutex> hold(RegistryMutex());
    // A full registry refuses the slot rather than leave it out of the exit cleanup.
    if (g_registry.count >= kMaxSlots) return false;
    if (pthread_key_create(&slot->key, destructor) != 0) return false;
    slot->destructor = destructor;
    slot->created.store(1, std::memory_order_release);
    g_registry.slots[g_registry.count++] = slot;
    return true;
}

bool EnsureCreated(Slot* slot, Destructor destructor) {
    std::lock_guard<std::recursive_mutex> hold(RegistryMutex());
    if (slot->created.load(std::memory_order_acquire)) return true;
    return Create(slot, destructor);
}

void* Get(Slot* slot, MakeFunction make, void* argument, Destructor destructor) {
    if (!slot->created.load(std::memory_order_acquire) && !EnsureCreated(slot, destructor)) return nullptr;
    void* value = pthread_getspecific(slot->key);
    if (value || !make) return value;
    value = make(argument);
    if (value) pthread_setspecific(slot->key, value);
    return value;
}

void* GetValue(Slot* slot) {
    if (!slot->created.load(std::memory_order_acquire)) return nullptr;
    return pthread_getspecific(slot->key);
}

int SetValue(Slot* slot, void* value) {
    if (!slot->created.load(std::memory_order_acquire)) return EINVAL;
    return pthread_setspecific(slot->key, value);
}

void FreeValue(Slot* slot) {
    void* value = GetValue(slot);
    if (!value) return;
    if (slot->destructor) slot->destructor(value);
    pthread_setspecific(slot->key, nullptr);
}

namespace {

// At exit the exiting thread's values are destroyed and cleared, so nothing
// that runs later finds a freed value in its slot.
void ShutdownStorageLayer() {
    Slot* slots[kMaxSlots];
    const int count = SnapshotSlots(slots);
    for (int i = 0; i < count; ++i) FreeValue(slots[i]);
}

struct LayerDeclaration {
    Using::ScopedUse holder;
    LayerDeclaration() { Using::Provide(&holder, "Tarnwell::ThreadLocalStorage", &ShutdownStorageLayer); }
} g_layerDeclaration;

}  // namespace

}  // namespace ThreadLocalStorage
}  // namespace Tarnwell
