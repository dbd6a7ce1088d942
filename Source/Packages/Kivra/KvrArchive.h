// The archive object behind an HKArchive, the handle table that issues and
// resolves handles, and the guard that holds an archive referenced and
// locked for a scope.
//
// References: the handle holds one, and so does every holder (open file
// streams, views, enumerators, guards, GetArchivePtr with a reference). The
// close hook runs when the last one goes, however long after the close.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/KFile.h"
#include "Source/Packages/Kivra/KvrBlockEntry.h"
#include "Source/Packages/Kivra/KvrExtTables.h"
#include "Source/Packages/Kivra/KvrHeader.h"
#include "Source/Packages/Kivra/KvrTables.h"
#include "Tarnwell/Sys/Lock/Mutex.h"

constexpr uint32_t kArchiveNameCapacity = 1024;
constexpr int32_t kMaxArchivePriority = 65535;

// Attribute flags of an archive and of "(attributes)".
enum KvrAttributeFlags : uint32_t {
    kAttributeCrc32 = 1,
    kAttributeFileTime = 2,
    kAttributeMd5 = 4,
    kAttributePatchBit = 8,
};

// Checksum flags: which digests the attribute layer keeps for written files.
constexpr uint32_t kChecksumCrc32 = 1;
constexpr uint32_t kChecksumMd5 = 4;

struct KvrCreateOptions {
    uint32_t sectorSize = 16384;
    uint32_t rawChunkSize = 0;
    uint8_t setSizeOnClose = 1;
};

struct KvrArchiveExtraRecord {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    std::vector<uint8_t> third;
    std::string name;
};

struct KvrArchive {
    using CloseHook = bool (*)(KvrArchive* archive);

    Tarnwell::Lock::Mutex mutex;
    HKArchive handle = 0;
    int32_t priority = 0;
    uint32_t sequence = 0;
    HKFile baseStream = nullptr;
    HKArchive baseArchive = 0;  // a view's base
    System_Kivra::KvrHeader header;
    uint64_t archiveOffset = 0;
    uint64_t archiveEnd = 0;
    uint64_t userDataPos = 0;
    uint32_t userDataSize = 0;
    uint32_t openFlags = 0;
    KvrCreateOptions createOptions;
    std::string prefix;  // folder or view prefix, ends with '\' when set
    char name[kArchiveNameCapacity] = {};

    std::vector<KvrBlockEntry> blocks;
    std::vector<System_Kivra::KvrHashEntry> hashes;
    std::unique_ptr<System_Kivra::KvrHetTable> het;
    std::unique_ptr<System_Kivra::KvrBetTable> bet;
    bool tablesLoaded = false;
    std::string listfile;
    uint32_t attributeFlags = 0;

    std::vector<uint16_t> compression;
    uint32_t checksumFlags = kChecksumCrc32 | kChecksumMd5;
    uint16_t locale = 0;
    uint8_t platform = 0;
    const char* tag = nullptr;
    std::unique_ptr<KvrArchiveExtraRecord> extraRecord;
    Tarnwell::Lock::Mutex patchMutex;
    std::string patchMetadata;
    bool patchMetadataLoaded = false;
    Tarnwell::Lock::Mutex spaceMutex;
    int32_t searchSuspension = 0;
    std::atomic<int32_t> openCount{0};
    CloseHook closeHook = nullptr;

    // A new object with the next sequence number; not yet in the table.
    static KvrArchive* Create(int32_t priority);
    ~KvrArchive();
    KvrArchive(const KvrArchive&) = delete;
    KvrArchive& operator=(const KvrArchive&) = delete;

    uint32_t BlockCount() const;
    // The entry of a block from the block array or the BET; false when absent.
    bool GetBlockEntry(uint32_t index, KvrBlockEntry* out) const;
    // Writes an entry back into the block array; false when it has none there.
    bool PutBlockEntry(uint32_t index, const KvrBlockEntry& entry);

private:
    KvrArchive() = default;
};

namespace System_Kivra {

// Puts the archive into a free slot and gives it its handle. A priority
// outside 0-65535 is refused before any slot is taken (last error 87); a
// full table gives 0 with the calling thread's file error 2201.
HKArchive RegisterArchive(KvrArchive* archive);

}  // namespace System_Kivra

// A zero handle gives null without error; any other failure sets last error 6.
KvrArchive* GetArchivePtr(HKArchive handle, bool addReference);
bool ReleaseArchivePtr(KvrArchive* archive);
void AddArchiveReference(KvrArchive* archive);

class ArchivePtrGuard {
public:
    explicit ArchivePtrGuard(HKArchive handle);
    ~ArchivePtrGuard();
    ArchivePtrGuard(const ArchivePtrGuard&) = delete;
    ArchivePtrGuard& operator=(const ArchivePtrGuard&) = delete;

    void Reset(HKArchive handle);
    KvrArchive* Get() const { return archive_; }
    KvrArchive* operator->() const { return archive_; }
    explicit operator bool() const { return archive_ != nullptr; }

private:
    void Acquire(HKArchive handle);
    void Drop();

    KvrArchive* archive_ = nullptr;
    bool locked_ = false;
};
