// Availability bits of a partial file shared between processes: one POSIX
// shared-memory object per (absolute path, byte length), a header page that
// counts the processes using it, then the bits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"

namespace Tarnwell::Storage {

constexpr int kSharedLocalitySlots = 64;
constexpr int kSharedLocalityNameLength = 30;

struct SharedLocalityHeader {
    int32_t lockOwner;  // pid holding the header lock, 0 free, negative: damaged object
    int32_t useCount;   // opens not yet released, over all processes
    int32_t pidSlots[kSharedLocalitySlots];
};

enum SharedLocalityOpenResult : int {
    kSharedOpenFailed = 0,
    kSharedOpenFresh = 1,   // this process is the only user; contents are new
    kSharedOpenShared = 2,  // shared with a live process, or already in use
};

class SharedLocalityTable {
public:
    // 32 upper-case hex digits of the MD5 of the lower-cased path with unified
    // separators and the byte length appended, and a NUL.
    static bool MakeName(const char* path, uint32_t byteLength, char out[33]);
    // owner: the uid of the file the bits describe, or -1. A table that root
    // creates for another user's file is given to that user, so the user's
    // own processes can open it (it stays 0600).
    static int Open(const char* absolutePath, uint32_t byteLength, SharedLocalityTable** out, uid_t owner = uid_t(-1));
    // The freeStorage of every shared field: drops this process's use, unmaps.
    static void Release(void* table);

    // Bytes of the header page (264 rounded up to the page size).
    static size_t HeaderBytes();

    const std::string& Name() const { return m_name; }
    uint8_t* Data() const { return m_data; }
    SharedLocalityHeader* Header() const { return m_header; }

private:
    friend class SharedLocalityLock;
    static SharedLocalityTable* Map(const char* name, uint32_t byteLength, uid_t owner);
    static SharedLocalityTable* MapUndamaged(const char* name, uint32_t byteLength, uid_t owner);
    // Under the header lock: registers this process and counts its use; the
    // open result, or a negative value when the object was removed meanwhile.
    static int Register(SharedLocalityTable* table);
    static bool Unmap(SharedLocalityTable* table);

    std::string m_name;
    uint32_t m_byteLength = 0;
    int m_descriptor = -1;
    uint8_t* m_data = nullptr;
    SharedLocalityHeader* m_header = nullptr;
};

// Spin lock on the header's lockOwner word by process id; a lock whose owner
// has ended is taken over. Gives up after a generous bound so a stopped
// owner cannot hang the caller: Held() tells.
class SharedLocalityLock {
public:
    SharedLocalityLock(pid_t owner, SharedLocalityTable* table);
    ~SharedLocalityLock();
    SharedLocalityLock(const SharedLocalityLock&) = delete;
    SharedLocalityLock& operator=(const SharedLocalityLock&) = delete;
    bool Held() const { return m_held; }

private:
    int32_t* m_word;
    pid_t m_owner;
    bool m_held = false;
};

class SharedLocalityFactory : public IBitfieldFactory {
public:
    Util::Bitfield* Share(const char* path, uint64_t bitCount, Util::Bitfield* initial) override;
    Util::Bitfield* Create(uint64_t bitCount) override;
    void Release(Util::Bitfield* field) override;
};

// True while pid names a live process (also one of another user).
bool IsProcessAlive(pid_t pid);

}  // namespace Tarnwell::Storage
