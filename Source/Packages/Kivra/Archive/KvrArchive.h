// The archive object behind an HKArchive, the handle table that issues and
// resolves handles, and the guard that holds an archive referenced and
// locked for a scope.
//
// References: the handle holds one, and so does every holder (open file
// streams, views, enumerators, guards, GetArchivePtr with a reference). The
// close hook runs when the last one goes, however long after the close.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <mutex>
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Format/KvrBlockEntry.h"
#include "Source/Packages/Kivra/Format/KvrExtTables.h"
#include "Source/Packages/Kivra/Format/KvrHeader.h"
#include "Source/Packages/Kivra/Format/KvrTables.h"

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
    uint32_t sectorSize = 4096;
    uint32_t reserved = 0;
    uint8_t compressTables = 0;
    uint8_t version3 = 0;
    int32_t rawChunkSize = 0;
    uint8_t setSizeOnClose = 1;
    uint64_t minimumArchiveSize = 0;
    // Files the caller means to add, when it knows: room for their entries
    // and names is taken once instead of grown (and copied) as they come.
    // More files than planned still fit; the tables come out the same.
    uint32_t plannedFiles = 0;
};

// Open flags the tables follow.
enum KvrOpenFlags : uint32_t {
    kOpenWritable = 0x10,
    kOpenKeepMd5 = 0x40,
    kOpenKeepCrc = 0x80,
    kOpenKeepFileTime = 0x100,
    kOpenMarks = 0x200,
    kOpenPackedTables = 0x400,
    kOpenKeepPatchBit = 0x1000,
};

// Owns the texts of the name list in blocks of 260,000 bytes.
class KvrNamePool {
public:
    static constexpr size_t kBlockSize = 260000;
    // The stored copy; null for a text no block can hold.
    const char* Add(const char* text);
    void Clear() { m_blocks.clear(); }

private:
    struct Block {
        std::unique_ptr<char[]> bytes{new char[kBlockSize]};
        size_t used = 0;
    };
    std::vector<Block> m_blocks;
};

struct KvrNameRecord {
    const char* name = nullptr;
    int32_t blockIndex = -1;  // -1: the name has no entry in the tables
    // The record's place in the list before a sort in place (by name for the
    // name list, by block to find a block's name): equal names keep their
    // order, and the list can be put back, with no second list. It sits in
    // what would be padding.
    uint32_t order = 0;
};
static_assert(sizeof(KvrNameRecord) == 16, "a name record stays two words");

struct KvrArchiveExtraRecord {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    std::vector<uint8_t> third;
    std::string name;
};

struct KvrArchive {
    using CloseHook = bool (*)(KvrArchive* archive);

    std::recursive_mutex mutex;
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

    std::vector<KvrTableEntry> blocks;
    std::vector<System_Kivra::KvrHashEntry> hashes;
    std::unique_ptr<System_Kivra::KvrHetTable> het;
    std::unique_ptr<System_Kivra::KvrBetTable> bet;
    // Per-entry values kept beside a BET object, as the open flags ask.
    std::vector<uint64_t> packedFileTimes;
    std::vector<uint32_t> packedCrcs;
    std::vector<std::array<uint8_t, 16>> packedMd5s;
    std::vector<uint8_t> packedPatchBits;
    bool tablesLoaded = false;
    std::string listfile;
    uint32_t attributeFlags = 0;
    std::vector<KvrNameRecord> names;
    KvrNamePool namePool;
    bool namesLoaded = false;
    bool namesComplete = false;  // every used hash slot has a name
    bool listfileLoaded = false;
    int32_t namesUseCount = 0;
    // Guarded by spaceMutex.
    uint64_t endOfData = ~0ull;
    uint64_t reservedBytes = 0;
    std::multimap<uint64_t, uint32_t> freeSpace;
    // Start of the region the change backup holds: areas below it stay
    // untouched until the write-back, since the old state needs them.
    uint64_t backupRegionStart = 0;
    // The file whose writes hold the space mutex while it grows at the end
    // of data; another file of the same thread may not append meanwhile.
    const void* appendingFile = nullptr;

    // Existing entries by their MD5, built on the first search by digest of
    // an archive that is not being changed (guarded by the archive mutex).
    std::multimap<std::array<uint8_t, 16>, uint32_t> md5Index;
    bool md5IndexBuilt = false;

    std::vector<uint16_t> compression;
    uint32_t checksumFlags = kChecksumCrc32 | kChecksumMd5;
    uint16_t locale = 0;
    uint8_t platform = 0;
    const char* tag = nullptr;
    std::unique_ptr<KvrArchiveExtraRecord> extraRecord;
    std::recursive_mutex patchMutex;
    std::string patchMetadata;
    bool patchMetadataLoaded = false;
    std::recursive_mutex spaceMutex;
    std::atomic<int32_t> openCount{0};
    CloseHook closeHook = nullptr;

    // A new object with the next sequence number; not yet in the table.
    static KvrArchive* Create(int32_t priority);
    ~KvrArchive();
    KvrArchive(const KvrArchive&) = delete;
    KvrArchive& operator=(const KvrArchive&) = delete;

    uint32_t BlockCount() const;
    // The raw chunk size of the header (0 unless it is a 208-byte header).
    uint32_t RawChunkSize() const;
    // The entry of a block from the block array, or from the BET with the
    // side values the open flags keep; false when absent.
    bool GetBlockEntry(uint32_t index, KvrBlockEntry* out) const;
    bool ReadPackedBlockEntry(const System_Kivra::KvrBetTable& bet, uint32_t index, KvrBlockEntry* out) const;
    // Writes an entry back into the block array; false when it has none
    // there, or a value is wider than the block table holds.
    bool PutBlockEntry(uint32_t index, const KvrBlockEntry& entry);
    // Makes the BET the archive's block store and sizes its side arrays.
    void AttachBet(std::unique_ptr<System_Kivra::KvrBetTable> table);

    // Inserts a hash entry for the name (growing the table once when it is
    // full) and appends the entry to the block table; false, with nothing
    // added, for an entry wider than the block table holds.
    bool AddHashEntry(const System_Kivra::KvrNameKey& key, const KvrBlockEntry& entry);
    // Moves every used entry into a table of count slots; needs every used
    // entry's name in the name list.
    bool RebuildHashTable(uint32_t count);
    // The same from the start hashes TakeSlotStarts gave, for a caller that
    // has let the names go since; false unless they match the used slots.
    bool RebuildHashTable(uint32_t count, const std::vector<uint32_t>& starts);
    // The start hash of every used slot's name, in slot order: all a rebuild
    // needs of the names, once no entry is added or removed before it.
    bool TakeSlotStarts(std::vector<uint32_t>* starts);
    // Empties the name list and its texts, for the holder of their last use
    // that needs them no more.
    void DropNames();
    bool FindName(const char* name, uint32_t* slot) const;
    bool FindName(const System_Kivra::KvrNameKey& key, uint32_t* slot) const;
    uint64_t GetDataOffsetOfName(const char* name) const;
    uint64_t GetSpecialFilesStart() const;

    void SetEntryFileTime(uint32_t index, uint64_t value);
    void SetEntryCrc(uint32_t index, uint32_t value);
    void SetEntryMd5(uint32_t index, const uint8_t value[16]);
    void SetEntryPatchBit(uint32_t index, bool value);
    // Fills the per-entry values from the bytes of "(attributes)".
    bool ApplyAttributes(const uint8_t* bytes, size_t length);

    // The name list, built from "(listfile)" on first acquisition and
    // dropped when the last user releases it. Returns the names-loaded flag.
    bool AcquireNames();
    void ReleaseNames();

    // Space: the end of data, reservations, the free-space map. The map holds
    // only areas that were free in the state the backup keeps (free entries
    // that touch on disk, over no live block and before the end of data); a
    // new file, plain or compressed, goes into the smallest such area that
    // holds it, else at the end of data. The write-back moves live blocks
    // into free areas before them and leaves their old room as free entries;
    // the next open for a change ends the data at the last live block.
    void ComputeEndOfData(uint64_t afterHeader);
    void BuildFreeSpaceMap();
    uint64_t AllocateSpace(uint64_t size, bool useFreeSpace, bool includesDigests);
    bool ReserveSpace(uint64_t size);
    // Room of size bytes at the front of the smallest free area that holds
    // them (archives without chunk digests); false when none does.
    bool TakeFreeRoom(uint64_t size, uint64_t* position, uint32_t* holder);
    // Gives the unused end of a room taken above back to its free area.
    void ReturnFreeRoom(uint32_t holder, uint64_t position, uint64_t room, uint64_t used);
    // The end of data moved back to the end of the last live block, and the
    // free-space map built again (free areas beyond that end are dropped).
    void RecomputeEndOfData(uint64_t afterHeader);
    void CommitSpace(uint64_t position, uint64_t allocated, uint64_t used);
    // Holds the space mutex until UnlockSpace, which advances the end of data.
    uint64_t LockSpace();
    void UnlockSpace(uint64_t advance);

private:
    KvrArchive() = default;
    int64_t FreeHashSlot(uint32_t start) const;
    bool UsedSlotStarts(std::vector<uint32_t>* starts);
    void BuildNameList();
    void BuildFreeSpaceMapLocked();
};

namespace System_Kivra {

// Puts the archive into a free slot and gives it its handle. A priority
// outside 0-65535 is refused before any slot is taken (last error 87); a
// full table gives 0 with the calling thread's file error 2201.
HKArchive RegisterArchive(KvrArchive* archive);

// Hash entries the write-back stores for a number of block entries.
uint32_t HashTableSizeFor(uint32_t blockCount);
// Splits a region of r bytes into data and its chunk digests; false when
// no data size gives exactly r.
bool SplitChecksumOverhead(uint64_t region, uint32_t rawChunkSize, uint64_t* digestBytes);

}  // namespace System_Kivra

namespace System_Kivra {
struct StreamRecord;
}

// The search behind every open and locate: see KFileLocateFileEx. The found
// archive comes with a reference the caller gives back.
int GetFileBlockEntry(HKArchive handle, const char* name, const uint8_t* md5, uint32_t flags, HKArchive* foundHandle,
                      KvrArchive** foundArchive, int32_t* blockIndex, char* diskPath, int64_t storedSize);
// The open file no longer keeps its archives alive.
void KFileDetachFromArchive(System_Kivra::StreamRecord* stream);
// Reads "(patch_metadata)" once; the loaded flag.
bool LoadPatchMetadata(KvrArchive* archive);

// The region a stored size takes in the archive (its base for a view).
uint64_t GetSizeWithSectorChecksums(uint64_t storedSize, HKArchive archive);

// A zero handle gives null without error; any other failure sets last error 6.
KvrArchive* GetArchivePtr(HKArchive handle, bool addReference);
bool ReleaseArchivePtr(KvrArchive* archive);
void AddArchiveReference(KvrArchive* archive);

class ArchivePtrGuard {
public:
    // A change that may take the archive's space locks the space first: a
    // compressed file growing at the end of data holds the space and then
    // takes the archive, so the other order could deadlock with it.
    enum Hold { kArchive, kSpaceThenArchive };
    explicit ArchivePtrGuard(HKArchive handle, Hold hold = kArchive);
    ~ArchivePtrGuard();
    ArchivePtrGuard(const ArchivePtrGuard&) = delete;
    ArchivePtrGuard& operator=(const ArchivePtrGuard&) = delete;

    void Reset(HKArchive handle);
    KvrArchive* Get() const { return m_archive; }
    KvrArchive* operator->() const { return m_archive; }
    explicit operator bool() const { return m_archive != nullptr; }

private:
    void Acquire(HKArchive handle);
    void Drop();

    KvrArchive* m_archive = nullptr;
    Hold m_hold;
    bool m_locked = false;
};

struct KvrCreateArchiveParams {
    int32_t priority = 0;
    uint32_t userDataSize = 0;
    uint32_t openFlags = 0;
    KvrCreateOptions options;
    uint32_t result[3] = {};  // result[2]: 2 created, 1 creating failed
};
