/*
 * Owns the one process-wide archive state and hands out its parts. The accessors for slots, lock
 * and options go through State(), which runs InitializeState once before the first of them
 * returns, so nobody sees an unfilled slot table. The static g_kivraUse registers
 * ShutdownArchiveState as the teardown and names the entries that this one needs.
 */
#include "Source/Packages/Kivra/Archive/ArchiveState.h"

#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace System_Kivra {
namespace {

ArchiveState g_state;
Tarnwell::ThreadLocalStorage::Slot g_workspaceSlot;

void InitializeState(void*) {
    for (ArchiveSlot& slot : g_state.slots) {
        slot.handle = 0;
        slot.archive = nullptr;
        slot.useCount.store(0, std::memory_order_relaxed);
        slot.word = 0;
    }
    g_state.reserved = 0;
    g_state.options = ArchiveOptions();
    // When the directory cannot be had, the buffer is cut to an empty base path, whatever the
    // failed call left in it.
    if (!Tarnwell::Process::GetBundleDirectory(g_state.options.basePath, kArchivePathCapacity))
        g_state.options.basePath[0] = '\0';
}

ArchiveState* State() {
    Tarnwell::Lock::CallOnce(&g_state.once, &InitializeState, nullptr);
    return &g_state;
}

// Holds "Tarnwell::Kivra" for the life of the process; the holder gives it
// back at exit, which tears the state and, through its needs, the io-stack
// manager down.
struct KivraUse {
    Tarnwell::Using::ScopedUse holder;
    KivraUse() {
        Tarnwell::Using::Provide(&holder, "Tarnwell::Kivra", &ShutdownArchiveState);
        Tarnwell::Using::Require("Tarnwell::Kivra", "Tarnwell::Memory");
        Tarnwell::Using::Require("Tarnwell::Kivra", "Tarnwell::File");
        Tarnwell::Using::Require("Tarnwell::Kivra", "Tarnwell::ThreadLocalStorage");
        Tarnwell::Using::Require("Tarnwell::Kivra", "System_Kivra::IOStackManager");
        Tarnwell::Using::Require("Tarnwell::ThreadLocalStorage", "Tarnwell::Memory");
    }
} g_kivraUse;

// The state is fetched before the lock is taken, because the mutex lives inside it. The mutex is
// recursive, so a thread already holding GetArchiveLock() may still call the functions that use
// this.
class LockScope {
public:
    LockScope() : m_state(State()) { m_state->lock.lock(); }
    ~LockScope() { m_state->lock.unlock(); }
    ArchiveState* operator->() const { return m_state; }

private:
    ArchiveState* m_state;
};

}  // namespace

// Does nothing at run time; a reference to it from elsewhere keeps this object file in a static
// link, and with it the constructor of g_kivraUse.
void DeclareKivraUse() { (void)&g_kivraUse; }

ArchiveSlot* GetArchiveSlots() { return State()->slots; }

void SetStandaloneRepairMode(bool value) {
    LockScope s;
    s->options.standaloneRepair = value;
}

// Does nothing if the state never came to life. Otherwise only the once-guard is cleared; slots
// and options keep their values until InitializeState runs again.
void ShutdownArchiveState() {
    if (!g_state.once.done) return;
    g_state.once.done = 0;
    g_state.once.counter = 0;
}

std::recursive_mutex* GetArchiveLock() { return &State()->lock; }

ArchiveOptions* GetMutableArchiveOptions() { return &State()->options; }

ArchiveOptions GetArchiveOptions() {
    LockScope s;
    // The return value is built before s is destroyed, so the copy is complete before the lock is
    // released.
    return s->options;
}

}  // namespace System_Kivra

Tarnwell::ThreadLocalStorage::Slot* System_KComp::GetWorkspaceSlot() { return &System_Kivra::g_workspaceSlot; }
