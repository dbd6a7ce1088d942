#include "Source/Packages/Streaming/Transport/TransferStats.h"

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell::Streaming {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::uint32_t kSampleSpacingMs = 100;
constexpr std::uint32_t kStartDelayMs = 5000;
std::atomic<bool> gStartDelay{true};

int Next(int i) { return i == TransferStats::kSamples - 1 ? 0 : i + 1; }
int Previous(int i) { return i == 0 ? TransferStats::kSamples - 1 : i - 1; }

}  // namespace

TransferStats& TransferStats::Instance() {
    static TransferStats stats;
    return stats;
}

void TransferStats::SetStartDelay(bool on) { gStartDelay.store(on, kRelaxed); }

void TransferStats::Reset() { ResetAt(Time::GetTickMs()); }

void TransferStats::ResetAt(std::uint32_t nowMs) {
    counter0_.store(0, kRelaxed);
    counter1_.store(0, kRelaxed);
    received_.store(0, kRelaxed);
    for (Sample& sample : samples_) {
        sample.ms.store(0, kRelaxed);
        sample.value.store(0, kRelaxed);
    }
    index_.store(0, kRelaxed);
    enabled_.store(false, kRelaxed);
    startMs_.store(nowMs, kRelaxed);
}

void TransferStats::MarkStart() { startMs_.store(Time::GetTickMs(), kRelaxed); }

void TransferStats::AddReceived(std::uint64_t n) { AddReceivedAt(n, Time::GetTickMs()); }

void TransferStats::AddReceivedAt(std::uint64_t n, std::uint32_t nowMs) {
    const std::uint64_t total = received_.fetch_add(n, kRelaxed) + n;
    int i = index_.load(kRelaxed);
    if (nowMs - samples_[i].ms.load(kRelaxed) <= kSampleSpacingMs) return;
    i = Next(i);
    index_.store(i, kRelaxed);
    samples_[i].ms.store(0, std::memory_order_release);
    samples_[i].value.store(total, kRelaxed);
    samples_[i].ms.store(nowMs, std::memory_order_release);
    Notify();
}

void TransferStats::AddCounter0(std::uint64_t n) {
    counter0_.fetch_add(n, kRelaxed);
    Notify();
}

void TransferStats::AddCounter1(std::uint64_t n) {
    counter1_.fetch_add(n, kRelaxed);
    Notify();
}

void TransferStats::Start() {
    MarkStart();
    AddReceived(0);
    enabled_.store(true, kRelaxed);
}

void TransferStats::Stop(bool reset) {
    enabled_.store(false, kRelaxed);
    if (reset) Reset();
}

std::uint64_t TransferStats::BytesPerSecond() const {
    const int i = index_.load(kRelaxed);
    int oldest = Next(i);
    int newest = Previous(i);
    auto filled = [this](int slot) { return samples_[slot].ms.load(std::memory_order_acquire) != 0; };
    while (!filled(oldest) && oldest != newest) oldest = Next(oldest);
    while (!filled(newest) && newest != oldest) newest = Previous(newest);
    std::int64_t bytes = std::int64_t(samples_[newest].value.load(kRelaxed) - samples_[oldest].value.load(kRelaxed));
    std::int64_t ms = std::int64_t(samples_[newest].ms.load(kRelaxed)) - samples_[oldest].ms.load(kRelaxed);
    if (oldest == newest) {
        const int after = Next(oldest);
        if (filled(after)) {
            bytes = std::int64_t(samples_[after].value.load(kRelaxed));
            ms = std::int64_t(samples_[after].ms.load(kRelaxed)) - startMs_.load(kRelaxed);
        }
    }
    if (bytes <= 0 || ms == 0) return 0;
    return std::uint64_t(bytes / ms) * 1000;
}

void TransferStats::Notify() {
    if (!enabled_.load(kRelaxed)) return;
    if (gStartDelay.load(kRelaxed) && Time::GetTickMs() - startMs_.load(kRelaxed) < kStartDelayMs) return;
    if (ProgressCallback callback = callback_.load()) callback(Counter0(), Counter1(), Received(), BytesPerSecond());
}

}  // namespace Tarnwell::Streaming
