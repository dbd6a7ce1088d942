// The archive library's process-wide state: the 256 archive handle slots,
// the library's options and lock, and the cache of worker threads. It comes
// to life on first use and is torn down by the "Tarnwell::Kivra" registry
// entry; the handle logic itself belongs to the archive interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Source/Packages/Kivra/Archive/WorkerThread.h"
#include "Tarnwell/Sys/Lock/Once.h"
#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"

struct KvrArchive;

namespace System_Kivra {

constexpr int kArchiveSlotCount = 256;
constexpr int kArchivePathCapacity = 260;

struct ArchiveSlot {
    std::atomic<uint64_t> handle{0};  // the HKArchive issued for this slot, 0 when free
    std::atomic<KvrArchive*> archive{nullptr};
    std::atomic<int32_t> useCount{0};
    std::atomic<uint32_t> word{0};  // 0x80000000 once the archive's close has begun
};

using ReportCallback = void (*)(const char* name, const char* text);

struct ArchiveOptions {
    uint32_t searchMode = 0;
    char basePath[kArchivePathCapacity] = {};  // ends with a separator when set
    char archiveLogFile[kArchivePathCapacity] = {};
    uint32_t verifyDigests = 0;
    ReportCallback reportCallback = nullptr;
    uint8_t standaloneRepair = 0;
};

struct ArchiveState {
    Tarnwell::Lock::Once once;
    ArchiveSlot slots[kArchiveSlotCount];
    uint32_t reserved = 0;
    ArchiveOptions options;
    std::recursive_mutex lock;
    WorkerCache workers;
};

ArchiveSlot* GetArchiveSlots();
uint32_t* GetSearchModeStorage();
void SetStandaloneRepairMode(bool value);
WorkerCache* GetWorkerCache();
void SetWorkerLimit(uint32_t limit);
// The largest issued handle below bound (0 = no bound); 0 when none.
uint64_t FindLargestHandleBelow(uint64_t bound);
// The archive passes its own reference count and handle: in use while the
// count is not 0, else while its slot's use count is above 0.
bool IsArchiveInUse(int32_t archiveReferences, uint64_t archiveHandle);
void ShutdownArchiveState();
void ReleaseThreadWorkspace();
void ShutdownArchiveLibrary();

// Options kept for the archive interface.
void SetVerifyDigests(uint32_t value);
uint32_t GetVerifyDigests();
void SetReportCallback(ReportCallback callback);
std::recursive_mutex* GetArchiveLock();
// A copy of the options, taken under the lock.
ArchiveOptions GetArchiveOptions();
// The options themselves, for callers that hold the lock.
ArchiveOptions* GetMutableArchiveOptions();

}  // namespace System_Kivra

namespace System_KComp {
// The per-thread slot of the compression module's scratch record.
Tarnwell::ThreadLocalStorage::Slot* GetWorkspaceSlot();
}  // namespace System_KComp
