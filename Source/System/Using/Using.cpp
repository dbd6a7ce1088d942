#include "Tarnwell/Sys/Using/Using.h"

#include <atomic>
#include <cstring>

#include <sched.h>

#include "Tarnwell/Sys/String/String.h"

namespace Tarnwell {
namespace Using {

namespace {

struct Slot {
    std::uint32_t hash;  // 0: free
    std::int16_t entry;
};

// All of the registry is zero- or constant-initialised static storage, so it
// is ready before any constructor of any file runs.
struct Registry {
    Entry entries[kMaxEntries];
    int entryCount;
    char names[kNamePoolSize];
    int nameFill;
    Slot slots[kHashSlots];
    int usedSlots;
    NeedLink links[kMaxNeedLinks];
    int linkCount;
};

Registry g_registry;
std::atomic<bool> g_locked{false};

// A spin lock needs no construction and no allocation. Shutdown routines run
// with it released, so they may use the registry themselves.
class Guard {
public:
    Guard() {
        while (g_locked.exchange(true, std::memory_order_acquire)) sched_yield();
    }
    ~Guard() { g_locked.store(false, std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

void EmptyRoutine() {}

// Walks from the home slot to the slot holding hash, or to the first free
// slot when the hash is absent; -1 when neither exists.
int Probe(std::uint32_t hash) {
    for (int step = 0; step < kHashSlots; ++step) {
        int slot = int((hash + std::uint32_t(step)) & (kHashSlots - 1));
        if (g_registry.slots[slot].hash == hash || g_registry.slots[slot].hash == 0) return slot;
    }
    return -1;
}

Entry* Lookup(const char* name) {
    std::uint32_t h = HashName(name);
    int slot = Probe(h);
    if (slot < 0 || g_registry.slots[slot].hash != h) return nullptr;
    return &g_registry.entries[g_registry.slots[slot].entry];
}

bool InsertLocked(std::uint32_t hash, int index) {
    int slot = Probe(hash);
    if (slot < 0 || g_registry.slots[slot].hash != 0) return false;
    g_registry.slots[slot] = Slot{hash, std::int16_t(index)};
    ++g_registry.usedSlots;
    return true;
}

// Finds or creates; null when the entry table or the name pool is full.
Entry* FindLocked(const char* name) {
    if (!name) return nullptr;
    if (Entry* e = Lookup(name)) return e;
    Registry& r = g_registry;
    std::size_t length = std::strlen(name);
    if (r.entryCount >= kMaxEntries || length + 1 > std::size_t(kNamePoolSize - r.nameFill)) return nullptr;
    if (!InsertLocked(HashName(name), r.entryCount)) return nullptr;
    char* stored = r.names + r.nameFill;
    String::Copy(stored, name, kNamePoolSize - r.nameFill);
    r.nameFill += int(length) + 1;
    Entry& e = r.entries[r.entryCount];
    e = Entry{stored, std::int16_t(r.entryCount), 0, &EmptyRoutine, 0, nullptr};
    ++r.entryCount;
    return &e;
}

// Gives back the uses an entry held on the entries it needed.
void DropNeedsLocked(Entry* e) {
    for (NeedLink* link = e->needs; link; link = link->next) --g_registry.entries[link->entry].users;
    e->needCount = 0;
    e->needs = nullptr;
}

// Takes the routine of the entry in the slot when it is due, clearing it.
ShutdownRoutine TakeDueRoutine(int slot, Entry** entry) {
    Guard guard;
    const Slot& s = g_registry.slots[slot];
    if (s.hash == 0) return nullptr;
    Entry* e = &g_registry.entries[s.entry];
    if (!e->shutdown || e->users > 0) return nullptr;
    ShutdownRoutine routine = e->shutdown;
    e->shutdown = nullptr;
    *entry = e;
    return routine;
}

}  // namespace

std::uint32_t HashName(const char* name) {
    std::uint32_t h = 0x01000193u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); p && *p; ++p)
        h = (h ^ *p) * 0x01000193u;
    return h ? h : 1;
}

ScopedUse::ScopedUse(const char* name) : m_name(name) { Acquire(name); }

ScopedUse::~ScopedUse() {
    if (m_name) Release(m_name);
}

Entry* Acquire(const char* name) {
    Guard guard;
    Entry* e = FindLocked(name);
    if (e) ++e->users;
    return e;
}

void Release(const char* name) {
    {
        Guard guard;
        if (Entry* e = FindLocked(name)) --e->users;
    }
    RunShutdowns();
}

void Require(const char* name, const char* neededName) {
    Guard guard;
    Entry* e = FindLocked(name);
    Entry* needed = FindLocked(neededName);
    if (!e || !needed) return;
    NeedLink** tail = &e->needs;
    for (; *tail; tail = &(*tail)->next)
        if ((*tail)->entry == needed->index) return;
    if (g_registry.linkCount >= kMaxNeedLinks) return;
    NeedLink* link = &g_registry.links[g_registry.linkCount++];
    *link = NeedLink{needed->index, nullptr};
    *tail = link;
    ++e->needCount;
    ++needed->users;
}

void Provide(ScopedUse* holder, const char* name, ShutdownRoutine routine) {
    if (holder) holder->m_name = name;
    Guard guard;
    if (Entry* e = FindLocked(name)) {
        ++e->users;
        e->shutdown = routine;
    }
}

void SetShutdown(const char* name, ShutdownRoutine routine) {
    Guard guard;
    if (Entry* e = FindLocked(name)) e->shutdown = routine;
}

void RunShutdowns() {
    bool ranAny = true;
    while (ranAny) {
        ranAny = false;
        for (int slot = 0; slot < kHashSlots; ++slot) {
            Entry* e = nullptr;
            ShutdownRoutine routine = TakeDueRoutine(slot, &e);
            if (!routine) continue;
            routine();
            Guard guard;
            DropNeedsLocked(e);
            ranAny = true;
        }
    }
}

bool NextUsedSlot(int* cursor, Entry** entry) {
    Guard guard;
    for (; *cursor >= 0 && *cursor < kHashSlots; ++*cursor) {
        const Slot& s = g_registry.slots[*cursor];
        if (s.hash == 0) continue;
        *entry = &g_registry.entries[s.entry];
        ++*cursor;
        return true;
    }
    return false;
}

bool FindIndex(const char* name, int* index) {
    Guard guard;
    Entry* e = name ? Lookup(name) : nullptr;
    if (e) *index = e->index;
    return e != nullptr;
}

bool FindSlot(const char* name, int* slot) {
    if (!name) return false;
    Guard guard;
    std::uint32_t h = HashName(name);
    int s = Probe(h);
    if (s < 0 || g_registry.slots[s].hash != h) return false;
    *slot = s;
    return true;
}

bool InsertName(const char* name, int index) {
    if (!name || index < 0 || index >= kMaxEntries) return false;
    Guard guard;
    return InsertLocked(HashName(name), index);
}

namespace {

// The core library's own declarations, made during static construction: the
// memory layer, and the use that the global tables of the programs share.
// Their holders give the uses back at exit, after which the sweep runs every
// layer whose users are gone.
struct CoreDeclarations {
    ScopedUse memory;
    ScopedUse globalUse{"Tarnwell::Using::GlobalUse"};

    CoreDeclarations() {
        Provide(&memory, "Tarnwell::Memory", &EmptyRoutine);
        Require("Tarnwell::Using::GlobalUse", "Tarnwell::File");
        Require("Tarnwell::Using::GlobalUse", "Tarnwell::Memory");
    }
};

CoreDeclarations g_coreDeclarations;

}  // namespace

}  // namespace Using
}  // namespace Tarnwell
