/*
 * Gives processes that use the same partial file one common set of availability bits in shared
 * memory. SharedLocalityFactory::Share gets a table through Open, which maps the object, checks it
 * and registers the process in its header. The first user copies its own bits in, and later users
 * keep what they find. The returned field works directly on the mapping and holds one use of the
 * table. Release gives that use back, and the last one removes the object. Changes to the header's
 * slots and use count are made under SharedLocalityLock.
 */
#include "Source/Packages/Streaming/Partial/SharedLocalityTable.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/String/Utf.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell::Storage {
namespace {

constexpr size_t kHeaderWords = 2 + kSharedLocalitySlots;
constexpr size_t kPathCapacity = 1024;
constexpr mode_t kObjectMode = 0600;
constexpr uint64_t kLockBoundNs = 10'000'000'000;  // a live owner never holds it this long

// mmap reports failure with this value, not with null. A new table starts with both pointers set
// to it, so Unmap can tell which mappings were really made.
uint8_t* const kNoMapping = static_cast<uint8_t*>(MAP_FAILED);

size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096;
}

// With 4096-byte pages, 264 becomes 4096 and 5000 becomes 8192; a multiple stays as it is, and 0
// stays 0.
size_t RoundToPage(size_t n) {
    const size_t page = PageSize();
    return (n + page - 1) / page * page;
}

// expected is a copy, so the caller never learns the value that was found; the lock loads the word
// separately for that. The acquire and release ordering lets a new holder see the header writes of
// the previous one.
bool CompareAndSwap(int32_t* word, int32_t expected, int32_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

std::string ObjectPath(const std::string& name) { return "/" + name; }

// The last user's release may remove the object between our map and our
// lock; registering there would leave this process on a table no later
// opener finds, so the open maps the name again.
constexpr int kOpenAttempts = 8;
constexpr int kOpenRemoved = -1;

// A failed fstat counts as removed: Register then asks for a new mapping, and Release leaves the
// name alone.
bool IsRemoved(int descriptor) {
    struct stat st {};
    return fstat(descriptor, &st) != 0 || st.st_nlink == 0;
}

}  // namespace

bool IsProcessAlive(pid_t pid) {
    // For kill, zero and negative ids address process groups, so they must not get that far. A
    // negative lock word therefore counts as a dead owner.
    if (pid <= 0) return false;
    // EPERM: the process exists but belongs to someone else.
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// Also the file offset at which the bits are mapped. mmap accepts only page multiples there, hence
// the rounding.
size_t SharedLocalityTable::HeaderBytes() { return RoundToPage(kHeaderWords * sizeof(int32_t)); }

bool SharedLocalityTable::MakeName(const char* path, uint32_t byteLength, char out[33]) {
    char text[kPathCapacity];
    size_t n = 0;
    // Leaves room for the NUL, so characters after the first 1023 do not influence the name. A
    // null path gives empty text.
    for (; path && path[n] && n < kPathCapacity - 1; ++n) {
        char c = char(std::tolower(static_cast<unsigned char>(path[n])));
        text[n] = c == '\\' ? '/' : c;
    }
    text[n] = '\0';
    // The length is part of the hashed text, so the same path with another number of bit bytes
    // leads to a different object.
    std::snprintf(text + n, kPathCapacity - n, "%d", int32_t(byteLength));
    uint8_t digest[16];
    Tarnwell::MD5::ComputeString(text, digest);
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = Tarnwell::String::HexDigitChar(digest[i] >> 4);
        out[2 * i + 1] = Tarnwell::String::HexDigitChar(digest[i]);
    }
    out[32] = '\0';
    return true;
}

// Builds the table step by step and returns null if a step fails. It neither registers the process
// nor looks at the header's contents. With 8192 bytes of bits and 4096-byte pages, the object is
// 12288 bytes: one header page, then two pages of bits.
SharedLocalityTable* SharedLocalityTable::Map(const char* name, uint32_t byteLength, uid_t owner) {
    auto* t = new (std::nothrow) SharedLocalityTable;
    if (!t) return nullptr;
    t->m_data = kNoMapping;
    t->m_header = reinterpret_cast<SharedLocalityHeader*>(kNoMapping);
    t->m_name = name;
    t->m_byteLength = byteLength;
    const size_t header = HeaderBytes();
    const off_t total = off_t(header) + off_t(byteLength);
    const std::string object = ObjectPath(t->m_name);
    bool created = false;
    // For zero bytes no object is opened, the descriptor stays -1 and the checks below turn that
    // into a null result.
    if (byteLength > 0) {
        // The exclusive create tells whether this call made the object. Only then may it change
        // the owner, or remove the name after a failure. A new object reads as zeros once sized:
        // lock free, no uses, no bits set.
        t->m_descriptor = shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kObjectMode);
        created = t->m_descriptor >= 0;
        if (!created && errno == EEXIST) t->m_descriptor = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    const bool rootForUser = geteuid() == 0 && owner != uid_t(-1) && owner != 0;
    if (created && rootForUser && fchown(t->m_descriptor, owner, gid_t(-1)) != 0) {
        close(t->m_descriptor);
        t->m_descriptor = -1;
    }
    struct stat st {};
    // Refuse an object someone else made under our name, and never touch
    // one shorter than header plus bits (that would raise SIGBUS).
    bool ok = t->m_descriptor >= 0 && fstat(t->m_descriptor, &st) == 0 &&
              (st.st_uid == geteuid() || (rootForUser && st.st_uid == owner)) &&
              ((st.st_mode & 077) == 0 || fchmod(t->m_descriptor, kObjectMode) == 0) &&
              (st.st_size == total || ftruncate(t->m_descriptor, total) == 0) && fstat(t->m_descriptor, &st) == 0 &&
              st.st_size >= total;
    if (ok) {
        void* data =
            mmap(nullptr, RoundToPage(byteLength), PROT_READ | PROT_WRITE, MAP_SHARED, t->m_descriptor, off_t(header));
        t->m_data = static_cast<uint8_t*>(data);
        ok = data != MAP_FAILED;
    }
    if (ok) {
        void* head = mmap(nullptr, header, PROT_READ | PROT_WRITE, MAP_SHARED, t->m_descriptor, 0);
        t->m_header = static_cast<SharedLocalityHeader*>(head);
        ok = head != MAP_FAILED;
    }
    // The mappings must survive, so the descriptor stays open with them; IsRemoved needs it later.
    if (ok) return t;
    // Only an object made by this call is removed again; one that existed before may be in use
    // elsewhere.
    if (created) shm_unlink(object.c_str());
    Unmap(t);
    return nullptr;
}

// Accepts a half-built table and frees just what it has. It leaves the use count and the name
// untouched; those are the business of Release.
bool SharedLocalityTable::Unmap(SharedLocalityTable* t) {
    if (!t) return true;
    bool ok = true;
    if (t->m_data != kNoMapping) ok &= munmap(t->m_data, RoundToPage(t->m_byteLength)) == 0;
    if (reinterpret_cast<uint8_t*>(t->m_header) != kNoMapping) ok &= munmap(t->m_header, HeaderBytes()) == 0;
    if (t->m_descriptor >= 0) ok &= close(t->m_descriptor) == 0;
    delete t;
    return ok;
}

// The name is removed before the second Map, which would otherwise open the same damaged object
// again. Processes that still map the old one keep their memory until they unmap it.
SharedLocalityTable* SharedLocalityTable::MapUndamaged(const char* name, uint32_t byteLength, uid_t owner) {
    SharedLocalityTable* t = Map(name, byteLength, owner);
    if (t && t->m_header->lockOwner < 0) {
        // A damaged object is made again once.
        shm_unlink(ObjectPath(name).c_str());
        Unmap(t);
        t = Map(name, byteLength, owner);
        if (t && t->m_header->lockOwner < 0) {
            Unmap(t);
            t = nullptr;
        }
    }
    return t;
}

// pidSlots lists processes while useCount counts opens: a process that opens the table twice has
// one slot and two uses. Dead processes are dropped from the slots during the scan.
int SharedLocalityTable::Register(SharedLocalityTable* t) {
    const pid_t self = getpid();
    SharedLocalityLock lock(self, t);
    if (!lock.Held()) return kSharedOpenFailed;
    if (IsRemoved(t->m_descriptor)) return kOpenRemoved;
    SharedLocalityHeader* h = t->m_header;
    int freeSlot = -1, live = 0;
    bool registered = false, justRegistered = false;
    for (int i = 0; i < kSharedLocalitySlots; ++i) {
        const pid_t pid = h->pidSlots[i];
        if (pid == 0) {
            freeSlot = i;
        } else if (pid != self && !IsProcessAlive(pid)) {
            h->pidSlots[i] = 0;
            freeSlot = i;
        } else {
            ++live;
            registered |= pid == self;
        }
    }
    if (!registered) {
        h->pidSlots[freeSlot < 0 ? 0 : freeSlot] = self;
        ++live;
        justRegistered = true;
    }
    int result = kSharedOpenShared;
    // Sole live user. If it has only just registered, any remaining count came from processes that
    // ended without releasing, so it restarts at 0 and the result is fresh. If it was registered
    // already, its count is at least 1 and the result is shared, which keeps Share from
    // overwriting its bits.
    if (live == 1) {
        if (justRegistered) h->useCount = 0;
        result = h->useCount == 0 ? kSharedOpenFresh : kSharedOpenShared;
    }
    h->useCount += 1;
    return result;
}

int SharedLocalityTable::Open(const char* absolutePath, uint32_t byteLength, SharedLocalityTable** out, uid_t owner) {
    if (!absolutePath || !out) return kSharedOpenFailed;
    char digits[33];
    MakeName(absolutePath, byteLength, digits);
    // Cuts the 32 digits to 30, so the object name has 31 characters with its leading slash.
    digits[kSharedLocalityNameLength] = '\0';

    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        SharedLocalityTable* t = MapUndamaged(digits, byteLength, owner);
        if (!t) return kSharedOpenFailed;
        const int result = Register(t);
        // Nothing was registered in the removed object, so it is enough to unmap it and map the
        // name again.
        if (result == kOpenRemoved) {
            Unmap(t);
            continue;
        }
        if (result == kSharedOpenFailed) {
            Unmap(t);
            return kSharedOpenFailed;
        }
        *out = t;
        return result;
    }
    return kSharedOpenFailed;
}

void SharedLocalityTable::Release(void* table) {
    auto* t = static_cast<SharedLocalityTable*>(table);
    if (!t) return;
    {
        // Needs its own scope: the lock's destructor writes to the mapped header, so it must run
        // before Unmap.
        SharedLocalityLock lock(getpid(), t);
        SharedLocalityHeader* h = t->m_header;
        // The count drops only while the lock is held. Without it the header stays unchanged and
        // the table is merely unmapped.
        if (lock.Held() && --h->useCount <= 0) {
            // No open is left anywhere: whatever the slots still list is
            // stale, so the object goes.
            h->useCount = 0;
            for (int32_t& slot : h->pidSlots) slot = 0;
            // Once removed, the name may already belong to a new object.
            if (!IsRemoved(t->m_descriptor)) shm_unlink(ObjectPath(t->m_name).c_str());
        }
    }
    Unmap(t);
}

// Not recursive: the word holds a process id, so a second thread of the same process waits like
// any other caller.
SharedLocalityLock::SharedLocalityLock(pid_t owner, SharedLocalityTable* table)
    : m_word(&table->m_header->lockOwner), m_owner(owner) {
    const uint64_t start = Tarnwell::Time::GetTickNs();
    for (;;) {
        if (CompareAndSwap(m_word, 0, m_owner)) break;
        const int32_t current = __atomic_load_n(m_word, __ATOMIC_ACQUIRE);
        // The swap expects the dead owner's id, so of several waiters only one can take the lock
        // over.
        if (current != 0 && !IsProcessAlive(current) && CompareAndSwap(m_word, current, m_owner)) break;
        if (Tarnwell::Time::GetTickNs() - start > kLockBoundNs) return;
        sched_yield();
    }
    m_held = true;
}

SharedLocalityLock::~SharedLocalityLock() {
    // Frees the word only if it still holds this owner's id.
    if (m_held) CompareAndSwap(m_word, m_owner, 0);
}

// Consumes initial on every path, also when it returns null, so the caller must not use it
// afterwards.
Util::Bitfield* SharedLocalityFactory::Share(const char* path, uint64_t bitCount, Util::Bitfield* initial) {
    Util::Bitfield* field = nullptr;
    char absolute[kPathCapacity];
    const uint64_t bytes = (bitCount + 7) / 8;
    SharedLocalityTable* table = nullptr;
    // InitOver takes the bit count as int32_t, so larger counts get no shared field.
    if (path && bitCount <= uint64_t(INT32_MAX) &&
        Tarnwell::File::MakeAbsolutePath(path, absolute, sizeof absolute, false)) {
        struct stat file {};
        const uid_t owner = stat(absolute, &file) == 0 ? file.st_uid : uid_t(-1);
        const int opened = SharedLocalityTable::Open(absolute, uint32_t(bytes), &table, owner);
        // Only a fresh table is seeded; copying into a shared one would wipe out bits other users
        // have set. The shorter of the two lengths limits the copy.
        if (opened == kSharedOpenFresh && initial && initial->data) {
            const uint64_t n = bytes < uint64_t(initial->byteLength) ? bytes : uint64_t(initial->byteLength);
            std::memcpy(table->Data(), initial->data, size_t(n));
        }
        if (opened != kSharedOpenFailed) {
            field = new (std::nothrow) Util::Bitfield;
            if (field) {
                Util::Bitfield::InitOver(field, table->Data(), int32_t(bitCount), table, &SharedLocalityTable::Release);
            } else {
                // No field exists to release the table later, so the use counted by Open is given
                // back here.
                SharedLocalityTable::Release(table);
            }
        }
    }
    ReleaseBitfield(initial);
    return field;
}

Util::Bitfield* SharedLocalityFactory::Create(uint64_t bitCount) { return CreateLocalBitfield(bitCount); }

void SharedLocalityFactory::Release(Util::Bitfield* field) { ReleaseBitfield(field); }

}  // namespace Tarnwell::Storage
