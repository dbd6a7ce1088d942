// The archive library's process-wide state: the 256 archive handle slots,
// the library's options and lock. It comes
// to life on first use and is torn down by the "Tarnwell::Kivra" registry
// entry; the handle logic itself belongs to the archive interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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

struct ArchiveOptions {
    char basePath[kArchivePathCapacity] = {};  // ends with a separator when set
    char archiveLogFile[kArchivePathCapacity] = {};
    uint8_t standaloneRepair = 0;
};

struct ArchiveState {
    Tarnwell::Lock::Once once;
    ArchiveSlot slots[kArchiveSlotCount];
    uint32_t reserved = 0;
    ArchiveOptions options;
    std::recursive_mutex lock;
};

ArchiveSlot* GetArchiveSlots();
void SetStandaloneRepairMode(bool value);
void ShutdownArchiveState();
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
