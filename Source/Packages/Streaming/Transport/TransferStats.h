// Process-wide counts of the bytes the streaming storage moves, with a ring
// of samples of the received count from which the receive rate is taken.
// Written by the threads that move data without a lock: a slot's time is
// cleared before its value changes, so a reader skips a slot being written.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnwell::Streaming {

class TransferStats {
public:
    static constexpr int kSamples = 51;
    using ProgressCallback = void (*)(std::uint64_t c0, std::uint64_t c1, std::uint64_t received, std::uint64_t rate);

    static TransferStats& Instance();

    // Reset: the rate of the first sample counts from here.
    TransferStats();

    // Counters, ring and index cleared, reporting off, start time now; an
    // installed progress callback stays.
    void Reset();
    void AddReceived(std::uint64_t n);
    // Progress reporting: offered to callers; no program here turns it on,
    // so Notify never calls back.
    void AddCounter0(std::uint64_t n);
    void SetProgressCallback(ProgressCallback callback) { m_callback.store(callback); }
    // Start time now, a first sample, reporting on.
    void Start();
    void Stop(bool reset);
    std::uint64_t BytesPerSecond() const;
    void Notify();

    std::uint64_t Received() const { return m_received.load(std::memory_order_relaxed); }
    std::uint64_t Counter0() const { return m_counter0.load(std::memory_order_relaxed); }
    std::uint64_t Counter1() const { return m_counter1.load(std::memory_order_relaxed); }

    // Delays notifications until 5 seconds after the start; on by default.
    static void SetStartDelay(bool on);

    // For a caller that keeps its own clock (the rate is computed the same way).
    void AddReceivedAt(std::uint64_t n, std::uint32_t nowMs);
    void ResetAt(std::uint32_t nowMs);

private:
    struct Sample {
        std::atomic<std::uint64_t> value{0};
        std::atomic<std::uint32_t> ms{0};
    };

    std::atomic<std::uint64_t> m_counter0{0};
    std::atomic<std::uint64_t> m_counter1{0};
    std::atomic<std::uint64_t> m_received{0};
    std::atomic<std::uint32_t> m_startMs{0};
    Sample m_samples[kSamples];
    std::atomic<int> m_index{0};
    std::atomic<ProgressCallback> m_callback{nullptr};
    std::atomic<bool> m_enabled{false};
};

}  // namespace Tarnwell::Streaming
