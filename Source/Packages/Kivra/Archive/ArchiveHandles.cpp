// The 256-slot handle table: taking a slot, resolving a handle, and the
// reference count whose last release runs the close hook and frees the
// archive. Slot counts change only by atomic add and compare-and-swap.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Tarnwell/Sys/Debug/CrashDump.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"

namespace {

using System_Kivra::ArchiveSlot;

// Negative, so a slot being filled or torn down is told from a free one (0) and one in use (above
// 0), and adding or subtracting a few references leaves it negative.
constexpr int32_t kSlotBusy = int32_t(0xDEAD8000);
constexpr uint32_t kLogFrames = 16;

// Moves on with each slot tried, so a search starts after the last slot tried instead of at the
// first free one.
std::atomic<uint32_t> g_slotCounter{0};
// Above 0 while the thread runs a release: a close hook may use its own archive.
thread_local int t_releaseDepth = 0;

ArchiveSlot& SlotOf(uint64_t handle) { return System_Kivra::GetArchiveSlots()[handle & 0xFF]; }

// The low byte is the slot, the sequence starts at bit 8 and the priority fills the top 16 bits:
// slot 5, sequence 2 and priority 1 give 0x0001000000000205. Compared as numbers, handles
// therefore order by priority first.
HKArchive MakeHandle(uint32_t slot, const KvrArchive* a) {
    HKArchive h = slot | uint64_t(a->sequence) << 8 | uint64_t(uint16_t(a->priority)) << 48;
    if (a->sequence & 0x80000000u) h |= 0xFFull << 40;
    return h;
}

KvrArchive* InvalidHandle() {
    System_Kivra::ReportError("GetArchivePtr", KFILE_ERROR_INVALID_HANDLE);
    return nullptr;
}

void LogDeletion(const KvrArchive* a) {
    const System_Kivra::ArchiveOptions options = System_Kivra::GetArchiveOptions();
    if (!options.archiveLogFile[0]) return;
    const int fd = Tarnwell::File::OpenForWriting(options.archiveLogFile, O_APPEND);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (!f) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::fprintf(f, "Deleting archive '%s'\n", a->name);
    uint64_t frames[kLogFrames];
    uint32_t count = kLogFrames;
    if (Tarnwell::Debug::CaptureBacktrace(frames, &count, 1)) {
        for (uint32_t i = 0; i < count && i < kLogFrames; ++i) {
            char symbol[512];
            uint32_t offset = 0;
            Tarnwell::Debug::LookupSymbol(frames[i], symbol, sizeof symbol, &offset);
            std::fprintf(f, "%s\n", symbol);
        }
    }
    std::fprintf(f, "--------------------------\n");
    std::fclose(f);
}

// Step 1 of a release: true when the release ends with the count lowered;
// false when this was the last reference and the slot is now tearing down.
bool LowerCount(ArchiveSlot& slot, bool* done) {
    for (;;) {
        int32_t c = slot.useCount.load(std::memory_order_acquire);
        // The slot is being torn down. Inside a release on this thread the call gives back a
        // reference such as the close hook took, so the count drops by one; elsewhere the count is
        // left alone and the release fails.
        if (c < 0) {
            *done = t_releaseDepth > 0;
            if (*done) slot.useCount.fetch_sub(1, std::memory_order_acq_rel);
            return true;
        }
        // 3 becomes 2 and the release is over; 1 becomes kSlotBusy and the caller tears the slot
        // down. A lost exchange reads the count again.
        const int32_t next = c > 1 ? c - 1 : kSlotBusy;
        if (slot.useCount.compare_exchange_weak(c, next, std::memory_order_acq_rel)) {
            *done = true;
            return c > 1;
        }
    }
}

}  // namespace

namespace System_Kivra {

HKArchive RegisterArchive(KvrArchive* archive) {
    if (archive->priority < 0 || archive->priority > kMaxArchivePriority) {
        ReportError("RegisterArchive", KFILE_ERROR_INVALID_PARAMETER, archive->name);
        return 0;
    }
    ArchiveSlot* slots = GetArchiveSlots();
    for (int tries = 0; tries < kArchiveSlotCount; ++tries) {
        const uint32_t index = (g_slotCounter.fetch_add(1) + 1) & 0xFF;
        ArchiveSlot& slot = slots[index];
        int32_t expected = 0;
        // Claims a free slot while its fields are filled; the count of 1 is stored last and
        // publishes the finished slot.
        if (!slot.useCount.compare_exchange_strong(expected, kSlotBusy, std::memory_order_acq_rel)) continue;
        slot.archive.store(archive);
        archive->handle = MakeHandle(index, archive);
        slot.handle.store(archive->handle);
        slot.word.store(0);
        slot.useCount.store(1, std::memory_order_release);
        return archive->handle;
    }
    Tarnwell::File::SetLastError(KFILE_ERROR_OUT_OF_HANDLES);
    return 0;
}

}  // namespace System_Kivra

KvrArchive* GetArchivePtr(HKArchive handle, bool addReference) {
    if (handle == 0) return nullptr;
    ArchiveSlot& slot = SlotOf(handle);
    // Compares the whole handle, so an old handle is refused when its slot now carries another.
    if (slot.handle.load(std::memory_order_acquire) != handle) return InvalidHandle();
    // No reference is taken, so the pointer holds only as long as another reference keeps the
    // archive alive.
    if (!addReference) return slot.archive.load();
    const int32_t count = slot.useCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    // The handle is checked again because a release may have begun between the first check and the
    // add. A count still at or below 0 means a teardown, open only to a thread inside a release; a
    // refused add is undone.
    if ((count <= 0 && t_releaseDepth == 0) || slot.handle.load(std::memory_order_acquire) != handle) {
        slot.useCount.fetch_sub(1, std::memory_order_acq_rel);
        return InvalidHandle();
    }
    return slot.archive.load();
}

bool ReleaseArchivePtr(KvrArchive* archive) {
    if (!archive || archive->handle == 0) return false;
    ArchiveSlot& slot = SlotOf(archive->handle);
    bool done = false;
    if (LowerCount(slot, &done)) return done;
    ++t_releaseDepth;
    const bool result = archive->closeHook ? archive->closeHook(archive) : true;
    --t_releaseDepth;
    LogDeletion(archive);
    // The slot stays busy until the last store below, so it cannot be registered anew while the
    // archive is deleted and the fields are cleared.
    delete archive;
    slot.handle.store(0);
    slot.archive.store(nullptr);
    slot.word.store(0);
    slot.useCount.store(0, std::memory_order_release);
    return result;
}

void AddArchiveReference(KvrArchive* archive) {
    if (archive && archive->handle) SlotOf(archive->handle).useCount.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t ListOpenArchives(HKArchive* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return System_Kivra::kArchiveSlotCount;
    uint32_t n = 0;
    bool full = false;
    for (int i = 0; i < System_Kivra::kArchiveSlotCount; ++i) {
        const ArchiveSlot& slot = System_Kivra::GetArchiveSlots()[i];
        if (slot.useCount.load(std::memory_order_acquire) <= 0) continue;
        const HKArchive h = slot.handle.load();
        if (h == 0) continue;
        if (n == capacity) {
            full = true;
            break;
        }
        buffer[n++] = h;
    }
    std::sort(buffer, buffer + n, [](HKArchive a, HKArchive b) { return a > b; });
    // A result equal to the slot count says the list may be incomplete: with room for 4 handles, 3
    // open archives return 3, but 4 or more return 256.
    return full || n == capacity ? uint32_t(System_Kivra::kArchiveSlotCount) : n;
}

ArchivePtrGuard::ArchivePtrGuard(HKArchive handle, Hold hold) : m_hold(hold) { Acquire(handle); }

ArchivePtrGuard::~ArchivePtrGuard() { Drop(); }

void ArchivePtrGuard::Reset(HKArchive handle) {
    Drop();
    Acquire(handle);
}

void ArchivePtrGuard::Acquire(HKArchive handle) {
    m_archive = GetArchivePtr(handle, true);
    if (m_archive) {
        // Lock order is spaceMutex before mutex, undone in reverse by Drop. The reference taken
        // above keeps the archive alive while this waits.
        if (m_hold == kSpaceThenArchive) m_archive->spaceMutex.lock();
        m_archive->mutex.lock();
        m_locked = true;
    }
}

void ArchivePtrGuard::Drop() {
    if (!m_archive) return;
    KvrArchive* a = m_archive;
    m_archive = nullptr;
    if (m_locked) {
        a->mutex.unlock();
        if (m_hold == kSpaceThenArchive) a->spaceMutex.unlock();
    }
    m_locked = false;
    // Comes after the unlocks, since the last release deletes the archive and its mutexes with it.
    ReleaseArchivePtr(a);
}
