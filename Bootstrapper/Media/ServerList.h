// Downloads from a list of server locations that keeps timing and failure
// statistics per location and re-orders itself by them, so the fastest and
// most reliable location is tried first next time. A location that has not
// begun to answer within 100 ms is given up for the next one (it keeps
// running but is no longer heard); the last one is never given up.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Bootstrapper {

class SampleRing {
public:
    static constexpr int kCapacity = 20;
    void Add(std::int64_t sample);
    std::int64_t Mean() const { return m_mean; }
    int Count() const { return m_count; }
    std::int64_t Slot(int index) const { return m_samples[index]; }

private:
    int m_count = 0;
    std::int64_t m_samples[kCapacity] = {};
    std::int64_t m_mean = 0;
};

struct ServerStats {
    SampleRing latency;     // ns from request start to response, plus 1
    SampleRing throughput;  // bytes per second of finished requests
    std::int32_t penalty = 0;

    // The effect of one completion status on the statistics.
    void Apply(int status, std::int64_t bytesPerSecond);
};

class ServerList {
public:
    struct Location {
        std::string location;
        ServerStats stats;
    };

    ServerList() = default;
    ServerList(const ServerList&) = delete;
    ServerList& operator=(const ServerList&) = delete;

    void AddServer(const char* location);
    // The path at each location in turn (see above). False for no location.
    bool Download(const char* path, Tarnwell::URL::DownloadCallback& callback);
    // Sorts by RanksBefore unless a download is under way.
    void SortIfIdle();
    // By latency minus throughput plus the failures, each failure priced
    // as the wait the loop gives a location before it moves on (100 ms):
    // otherwise a location that only ever fails would rank first.
    static bool RanksBefore(const Location& a, const Location& b);
    static constexpr std::int64_t kFailureCostNs = 100000000;

    // The try's statistics, found by location (no entry: nothing happens).
    void RecordLatency(const std::string& location, std::int64_t nanoseconds);
    void RecordCompletion(const std::string& location, int status, std::int64_t bytesPerSecond);

    std::vector<Location> Snapshot() const;
    std::size_t Size() const;

private:
    std::string LocationAt(std::size_t index) const;

    // One lock over the order, the look-ups and the statistics: several
    // streaming threads download through one list at once.
    mutable std::mutex m_mutex;
    std::vector<Location> m_locations;
    std::atomic<std::int32_t> m_busy{0};
};

// One try of a list download at one location: forwards to the caller's
// callback while it is the current try, and measures the try.
class MultiServerCallback : public Tarnwell::URL::DownloadCallback {
public:
    // chosen: the list will not move on from this try (its last location).
    MultiServerCallback(Tarnwell::URL::DownloadCallback* wrapped, std::string location, ServerList* list, bool chosen);
    ~MultiServerCallback() override;

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    const char* GetIfModifiedSince() override;
    bool WantsBody() override;
    void OnLastModified(const char* value) override;
    void OnContentLength(std::int64_t length) override;
    void OnResponseStarted() override;
    void OnStatusCode(int status) override;
    unsigned int GetTimeoutMs() override;
    void GetRange(std::int64_t* first, std::int64_t* last) override;
    const char* GetAuthorization() override;
    const Tarnwell::URL::HeaderMap* GetHeaders() override;
    bool IsCancelled() override;
    bool IsSynchronous() override { return false; }
    const char* GetPostData() override;
    const char* GetContentType() override;
    const char* GetMethod() override;
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int status) override;

    // Waits up to the time for the try to answer or complete.
    bool WaitAnswered(std::uint32_t milliseconds);
    // The list stays with this try unless it has failed already; a failure
    // that comes before this is kept from the caller, who hears the next
    // location's try instead.
    bool Choose();
    // From now on the try is not heard: nothing reaches the caller. The
    // time it had is its location's latency sample and the try counts as
    // one that timed out: a location that never answers in time neither
    // looks like one never tried nor, being given up at the same 100 ms
    // each time, keeps its place ahead of one that answers a little later.
    void GiveUp();
    bool IsActive() const;
    // 0 while the try has not failed; its failing status afterwards.
    int StatusWord() const { return m_statusWord.load(std::memory_order_acquire); }
    bool HasCompleted() const { return m_completedFlag.load(std::memory_order_acquire); }

private:
    Tarnwell::URL::DownloadCallback* m_wrapped;
    std::string m_location;
    ServerList* m_list;
    Tarnwell::Lock::Event m_finished;
    // Held while a call reaches the caller's callback, so a try given up
    // never calls it after the list has moved on.
    mutable std::mutex m_forwarding;
    bool m_active = true;
    bool m_chosen;
    std::atomic<bool> m_completedFlag{false};
    std::atomic<std::int32_t> m_refs{2};
    std::atomic<std::int32_t> m_statusWord{0};
    std::uint64_t m_started;
    std::atomic<std::int64_t> m_received{0};
};

}  // namespace Bootstrapper
