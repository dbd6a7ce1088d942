// The registry of the core library's layers. Static objects hold a use of the
// layers they need; a layer's shutdown routine runs once nobody uses it, and
// then gives back its own uses, so exit follows the dependency graph whatever
// order the platform destroys globals in. The tables are static and
// constant-initialised, so the registry works before any constructor has run,
// and every operation holds one spin lock. Full tables refuse new entries
// and links rather than write past them.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Using {

using ShutdownRoutine = void (*)();

constexpr int kMaxEntries = 32;
constexpr int kNamePoolSize = 1024;
constexpr int kHashSlots = 64;
constexpr int kMaxNeedLinks = 128;

struct NeedLink {
    std::int16_t entry;
    NeedLink* next;
};

struct Entry {
    const char* name;
    std::int16_t index;
    std::int16_t users;  // holders plus entries that need this one
    ShutdownRoutine shutdown;
    std::int16_t needCount;
    NeedLink* needs;
};

// A holder of one use of a name for its lifetime.
class ScopedUse {
public:
    ScopedUse() = default;  // filled by Provide
    explicit ScopedUse(const char* name);
    ~ScopedUse();
    ScopedUse(const ScopedUse&) = delete;
    ScopedUse& operator=(const ScopedUse&) = delete;

    const char* Name() const { return m_name; }

private:
    friend void Provide(ScopedUse*, const char*, ShutdownRoutine);
    const char* m_name = nullptr;
};

// Takes a use of the entry of the name, created when missing; null only
// when the tables are full.
Entry* Acquire(const char* name);
void Release(const char* name);
// Records once that name needs the other name.
void Require(const char* name, const char* neededName);
void Provide(ScopedUse* holder, const char* name, ShutdownRoutine routine);
void SetShutdown(const char* name, ShutdownRoutine routine);
void RunShutdowns();

// The registry's name hash (FNV-1a seeded with the prime; 0 becomes 1).
std::uint32_t HashName(const char* name);
// Queries and an insertion over the same tables, offered for a caller that
// inspects or seeds the registry; nothing in these programs calls them.
// Walks the used slots: *cursor is a slot number, advanced past the one returned.
bool NextUsedSlot(int* cursor, Entry** entry);
bool FindIndex(const char* name, int* index);  // without creating
bool FindSlot(const char* name, int* slot);
bool InsertName(const char* name, int index);  // false when present or full

}  // namespace Using
}  // namespace Tarnwell
