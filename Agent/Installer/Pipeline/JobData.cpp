/*
 * Keeps the archive handles and the memory counts of the records that jobs pass on. Buffers report
 * their size changes to process-wide atomic counters, and each remembers the size it last
 * reported, so that its destructor takes back exactly that amount.
 */
#include "Agent/Installer/Pipeline/JobData.h"

#include <atomic>

#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/IO/Stream.h"

namespace Agent {
namespace Installer {

HKFile CopyFileHandle(HKFile file) {
    if (file == nullptr) return nullptr;
    HKFile copy = new KFileHolder;
    HKFileHolder::Copy(copy, file);
    return copy;
}

namespace {

std::atomic<std::uint64_t> g_heldBytes{0};
std::atomic<std::uint64_t> g_peakBytes{0};
std::atomic<std::int64_t> g_largeBuffers{0};

void CountBytes(std::uint32_t from, std::uint32_t to) {
    // Gives 1 when a buffer grows past the limit, -1 when it shrinks back, else 0; a buffer of
    // exactly 1 << 20 bytes is not large.
    const int large = int(to > kLargeBuffer) - int(from > kLargeBuffer);
    if (large != 0) g_largeBuffers.fetch_add(large, std::memory_order_relaxed);
    if (to < from) {
        g_heldBytes.fetch_sub(from - to, std::memory_order_relaxed);
        return;
    }
    std::uint64_t held = g_heldBytes.fetch_add(to - from, std::memory_order_relaxed) + (to - from);
    std::uint64_t peak = g_peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop also ends once another thread has stored a peak
    // as high.
    while (held > peak && !g_peakBytes.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {}
}

}  // namespace

std::uint64_t HeldBufferBytes() { return g_heldBytes.load(std::memory_order_relaxed); }

bool LargeBuffersHeld() { return g_largeBuffers.load(std::memory_order_relaxed) > 0; }

std::uint64_t PeakBufferBytes() { return g_peakBytes.load(std::memory_order_relaxed); }

// Restarts from the bytes still held, not from 0, since living buffers count towards the next
// peak.
void ResetPeakBufferBytes() { g_peakBytes.store(HeldBufferBytes(), std::memory_order_relaxed); }

template <unsigned long kAlignment>
ManagedBuffer<kAlignment>::~ManagedBuffer() {
    AttachFile(nullptr);
    CountBytes(m_counted, 0);
}

template <unsigned long kAlignment>
void ManagedBuffer<kAlignment>::Resize(std::uint32_t n) {
    Buffer::Resize(n);
    CountBytes(m_counted, n);
    m_counted = n;
}

template <unsigned long kAlignment>
void ManagedBuffer<kAlignment>::AttachFile(HKFile file) {
    HKFile old = m_attached;
    // The new reference is taken before the old one is closed, so the handle already attached may
    // be passed again.
    m_attached = CopyFileHandle(file);
    if (old != nullptr) System_Kivra::Stream::CloseUnwritten(old);  // a reference to a file the jobs only read
}

// The member templates are defined in this source, so another alignment needs its own
// instantiation here.
template class ManagedBuffer<0ul>;

HKFileJobData::~HKFileJobData() { Close(); }

// Takes no reference of its own: the caller gives its handle up and must not close it.
void HKFileJobData::Adopt(HKFile file) {
    HKFile old = m_file;
    m_file = file;
    if (old != nullptr) System_Kivra::Stream::CloseUnwritten(old);  // a reference to a file the jobs only read
}

}  // namespace Installer
}  // namespace Agent
