/*
 * Adds received bytes to a running total and, once more than 100 ms have passed since the newest
 * sample, stores that total in the next slot of a ring. The rate is the byte difference between
 * the oldest and newest usable slots over their time difference. A slot time of 0 means empty. New
 * samples and AddCounter0 lead to Notify, which calls back only while reporting is on and the
 * start delay is over.
 */
#include "Source/Packages/Streaming/Transport/TransferStats.h"

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell::Streaming {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::uint32_t kSampleSpacingMs = 100;
constexpr std::uint32_t kStartDelayMs = 5000;
std::atomic<bool> g_startDelay{true};

int Next(int i) { return i == TransferStats::kSamples - 1 ? 0 : i + 1; }
int Previous(int i) { return i == 0 ? TransferStats::kSamples - 1 : i - 1; }

}  // namespace

TransferStats& TransferStats::Instance() {
    static TransferStats stats;
    return stats;
}

TransferStats::TransferStats() { Reset(); }

void TransferStats::SetStartDelay(bool on) { g_startDelay.store(on, kRelaxed); }

void TransferStats::Reset() { ResetAt(Time::GetTickMs()); }

// With each slot's time at 0 the ring counts as empty, so a rate asked for before the next sample
// is 0.
void TransferStats::ResetAt(std::uint32_t nowMs) {
    m_counter0.store(0, kRelaxed);
    m_counter1.store(0, kRelaxed);
    m_received.store(0, kRelaxed);
    for (Sample& sample : m_samples) {
        sample.ms.store(0, kRelaxed);
        sample.value.store(0, kRelaxed);
    }
    m_index.store(0, kRelaxed);
    m_enabled.store(false, kRelaxed);
    m_startMs.store(nowMs, kRelaxed);
}

void TransferStats::AddReceived(std::uint64_t n) { AddReceivedAt(n, Time::GetTickMs()); }

void TransferStats::AddReceivedAt(std::uint64_t n, std::uint32_t nowMs) {
    const std::uint64_t total = m_received.fetch_add(n, kRelaxed) + n;
    int i = m_index.load(kRelaxed);
    // Unsigned subtraction keeps the gap right when the tick count wraps: 50 - 4294967246 gives
    // 100, still too close for a new sample.
    if (nowMs - m_samples[i].ms.load(kRelaxed) <= kSampleSpacingMs) return;
    i = Next(i);
    m_index.store(i, kRelaxed);
    m_samples[i].ms.store(0, std::memory_order_release);
    m_samples[i].value.store(total, kRelaxed);
    m_samples[i].ms.store(nowMs, std::memory_order_release);
    Notify();
}

void TransferStats::AddCounter0(std::uint64_t n) {
    m_counter0.fetch_add(n, kRelaxed);
    Notify();
}

void TransferStats::Start() {
    // The start time goes first because the earliest rates count from it. Reporting goes on last,
    // so a start from the off state does not call back for its own sample.
    m_startMs.store(Time::GetTickMs(), kRelaxed);
    AddReceived(0);
    m_enabled.store(true, kRelaxed);
}

void TransferStats::Stop(bool reset) {
    m_enabled.store(false, kRelaxed);
    if (reset) Reset();
}

std::uint64_t TransferStats::BytesPerSecond() const {
    const int i = m_index.load(kRelaxed);
    // Both searches leave out the current slot, which a writer may still be filling. With slots 1
    // to 3 filled and 3 current, oldest wraps round to 1 and newest is 2.
    int oldest = Next(i);
    int newest = Previous(i);
    auto filled = [this](int slot) { return m_samples[slot].ms.load(std::memory_order_acquire) != 0; };
    while (!filled(oldest) && oldest != newest) oldest = Next(oldest);
    while (!filled(newest) && newest != oldest) newest = Previous(newest);
    std::int64_t bytes = std::int64_t(m_samples[newest].value.load(kRelaxed) - m_samples[oldest].value.load(kRelaxed));
    std::int64_t ms = std::int64_t(m_samples[newest].ms.load(kRelaxed)) - m_samples[oldest].ms.load(kRelaxed);
    // With one or two samples both searches meet just before the current slot. The current total
    // is then divided by the time since the start.
    if (oldest == newest) {
        const int after = Next(oldest);
        if (filled(after)) {
            bytes = std::int64_t(m_samples[after].value.load(kRelaxed));
            ms = std::int64_t(m_samples[after].ms.load(kRelaxed)) - m_startMs.load(kRelaxed);
        }
    }
    if (bytes <= 0 || ms == 0) return 0;
    // The division comes first and drops the fraction, so rates move in steps of 1000: 2500 bytes
    // in 1000 ms give 2000.
    return std::uint64_t(bytes / ms) * 1000;
}

void TransferStats::Notify() {
    if (!m_enabled.load(kRelaxed)) return;
    if (g_startDelay.load(kRelaxed) && Time::GetTickMs() - m_startMs.load(kRelaxed) < kStartDelayMs) return;
    // The pointer is read once, so clearing it on another thread between the test and the call
    // cannot cause a null call.
    if (ProgressCallback callback = m_callback.load()) callback(Counter0(), Counter1(), Received(), BytesPerSecond());
}

}  // namespace Tarnwell::Streaming
