/*
 * Download starts a request at one location after another, each wrapped in a reference-counted try
 * that passes the caller's callback through and times the request. The try reports latency and
 * completion into the list's statistics, which decide the order the next download walks. Where
 * both locks are taken, a try's forwarding lock comes first and the list's mutex second; the list
 * calls no try while holding its mutex. A try holds the list and the caller's callback as plain
 * pointers, so both must outlive it while it is active.
 */
#include "Bootstrapper/Media/ServerList.h"

#include <algorithm>

#include "Tarnwell/Sys/Time/Time.h"

namespace Bootstrapper {

// Keeps the last 20 samples: the 21st overwrites slot 0. Dividing by the number of filled slots
// keeps the zeros of unused slots out of the mean, which is a whole-number division.
void SampleRing::Add(std::int64_t sample) {
    m_samples[m_count % kCapacity] = sample;
    ++m_count;
    const int n = std::min(m_count, kCapacity);
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += m_samples[i];
    m_mean = sum / n;
}

// A failure costs two points and a success takes one back, so a location needs two successes to
// work off one failure. Other codes leave the statistics as they are.
void ServerStats::Apply(int status, std::int64_t bytesPerSecond) {
    switch (status) {
        case Tarnwell::URL::Success:
            throughput.Add(bytesPerSecond);
            if (penalty > 0) --penalty;
            break;
        case Tarnwell::URL::Failed:
        case Tarnwell::URL::TimedOut:
        case Tarnwell::URL::NotFound:
        case Tarnwell::URL::Forbidden:
        case Tarnwell::URL::HostNotFound:
        case Tarnwell::URL::NoConnection: penalty += 2; break;
        default: break;
    }
}

void ServerList::AddServer(const char* location) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_locations.push_back({location ? location : "", ServerStats()});
}

// The lower key sorts first. A mean latency of 30,000,000 ns, 5,000,000 bytes per second and no
// penalty give 25,000,000; one failure adds 2 * 100,000,000 and makes it 225,000,000. An untried
// location has key 0.
bool ServerList::RanksBefore(const Location& a, const Location& b) {
    const auto key = [](const Location& x) {
        return x.stats.latency.Mean() - x.stats.throughput.Mean() + std::int64_t(x.stats.penalty) * kFailureCostNs;
    };
    return key(a) < key(b);
}

// Download walks the list by index, so a sort in the middle of it could make it skip a location or
// try one twice.
void ServerList::SortIfIdle() {
    if (m_busy.load(std::memory_order_acquire) != 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::sort(m_locations.begin(), m_locations.end(), &RanksBefore);
}

void ServerList::RecordLatency(const std::string& location, std::int64_t nanoseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Location& entry : m_locations) {
        if (entry.location == location) {
            entry.stats.latency.Add(nanoseconds);
            return;
        }
    }
}

void ServerList::RecordCompletion(const std::string& location, int status, std::int64_t bytesPerSecond) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Location& entry : m_locations) {
        if (entry.location == location) {
            if (status < Tarnwell::URL::Cancelled) entry.stats.Apply(status, bytesPerSecond);
            return;
        }
    }
}

std::vector<ServerList::Location> ServerList::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locations;
}

std::size_t ServerList::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locations.size();
}

std::string ServerList::LocationAt(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_locations.size() ? m_locations[index].location : "";
}

// The result is what URL::Download returned for the last location tried, not how the transfer
// ended.
bool ServerList::Download(const char* path, Tarnwell::URL::DownloadCallback& callback) {
    const std::size_t count = Size();
    if (count == 0) return false;
    m_busy.fetch_add(1, std::memory_order_acq_rel);
    const std::string tail = path ? path : "";
    bool ok = false;
    MultiServerCallback* attempt = nullptr;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string location = LocationAt(index);
        // The try starts with two references: one for this loop and one that OnComplete gives
        // back.
        attempt = new MultiServerCallback(&callback, location, this, index + 1 == count);
        ok = Tarnwell::URL::Download((location + tail).c_str(), attempt);
        // A request that was never made completes nothing: its reference
        // goes here.
        if (!ok && !attempt->HasCompleted()) attempt->Release();
        if (index + 1 == count) break;
        if (attempt->WaitAnswered(100) && attempt->Choose()) break;
        attempt->GiveUp();
        attempt->Release();
        attempt = nullptr;
    }
    if (attempt) {
        // The try calls itself asynchronous so that the loop can time it; a synchronous caller is
        // made to wait here instead.
        if (ok && attempt->IsActive() && callback.IsSynchronous()) callback.WaitForCompletion();
        attempt->Release();
    }
    m_busy.fetch_sub(1, std::memory_order_acq_rel);
    SortIfIdle();
    return ok;
}

MultiServerCallback::MultiServerCallback(Tarnwell::URL::DownloadCallback* wrapped, std::string location,
                                         ServerList* list, bool chosen)
    : m_wrapped(wrapped),
      m_location(std::move(location)),
      m_list(list),
      m_chosen(chosen),
      m_started(Tarnwell::Time::GetTickNs()) {
    Tarnwell::Lock::Event::Init(&m_finished);
}

MultiServerCallback::~MultiServerCallback() { Tarnwell::Lock::Event::Close(&m_finished); }

void MultiServerCallback::Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The lock shared with OnComplete settles the race: either the failure came first and the choice
// is refused here, or m_chosen is set first and a later failure reaches the caller.
bool MultiServerCallback::Choose() {
    std::lock_guard<std::mutex> lock(m_forwarding);
    if (m_statusWord.load(std::memory_order_acquire) != 0) return false;
    m_chosen = true;
    return true;
}

void MultiServerCallback::GiveUp() {
    std::lock_guard<std::mutex> lock(m_forwarding);
    if (!m_active) return;
    m_active = false;
    // A completed try has already recorded its statistics; recording again would count it twice.
    if (m_completedFlag.load(std::memory_order_acquire)) return;
    m_list->RecordLatency(m_location, std::int64_t(Tarnwell::Time::GetTickNs() - m_started + 1));
    m_list->RecordCompletion(m_location, Tarnwell::URL::TimedOut, 0);
}

bool MultiServerCallback::IsActive() const {
    std::lock_guard<std::mutex> lock(m_forwarding);
    return m_active;
}

bool MultiServerCallback::WaitAnswered(std::uint32_t milliseconds) {
    return Tarnwell::Lock::Event::WaitTimeout(milliseconds, &m_finished) != nullptr;
}

// The lock stays held through the caller's method, so GiveUp waits for a call in progress; after
// that the neutral value is returned.
#define TARNWELL_FORWARD(call, neutral)             \
    std::lock_guard<std::mutex> lock(m_forwarding); \
    if (!m_active) return neutral;                  \
    return m_wrapped->call;

const char* MultiServerCallback::GetIfModifiedSince() { TARNWELL_FORWARD(GetIfModifiedSince(), nullptr) }
bool MultiServerCallback::WantsBody() { TARNWELL_FORWARD(WantsBody(), true) }
void MultiServerCallback::OnLastModified(const char* value) { TARNWELL_FORWARD(OnLastModified(value), ) }
void MultiServerCallback::OnContentLength(std::int64_t length) { TARNWELL_FORWARD(OnContentLength(length), ) }
void MultiServerCallback::OnStatusCode(int status) { TARNWELL_FORWARD(OnStatusCode(status), ) }
unsigned int MultiServerCallback::GetTimeoutMs() { TARNWELL_FORWARD(GetTimeoutMs(), 60000u) }
void MultiServerCallback::GetRange(std::int64_t* first, std::int64_t* last) {
    *first = -1;
    *last = -1;
    TARNWELL_FORWARD(GetRange(first, last), )
}
const char* MultiServerCallback::GetAuthorization() { TARNWELL_FORWARD(GetAuthorization(), nullptr) }
const Tarnwell::URL::HeaderMap* MultiServerCallback::GetHeaders() { TARNWELL_FORWARD(GetHeaders(), nullptr) }
bool MultiServerCallback::IsCancelled() { TARNWELL_FORWARD(IsCancelled(), true) }
const char* MultiServerCallback::GetPostData() { TARNWELL_FORWARD(GetPostData(), nullptr) }
const char* MultiServerCallback::GetContentType() { TARNWELL_FORWARD(GetContentType(), nullptr) }
const char* MultiServerCallback::GetMethod() { TARNWELL_FORWARD(GetMethod(), "GET") }

#undef TARNWELL_FORWARD

void MultiServerCallback::OnResponseStarted() {
    std::lock_guard<std::mutex> lock(m_forwarding);
    if (!m_active) return;
    m_list->RecordLatency(m_location, std::int64_t(Tarnwell::Time::GetTickNs() - m_started + 1));
    // Set before the caller's method runs, so that a slow caller does not use up the list's 100
    // ms.
    Tarnwell::Lock::Event::Set(&m_finished);
    m_wrapped->OnResponseStarted();
}

bool MultiServerCallback::OnData(const void* bytes, std::uint32_t length) {
    m_received.fetch_add(length, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_forwarding);
    return m_active && m_wrapped->OnData(bytes, length);
}

// The list is sorted before the caller hears the completion: once it has,
// the caller may end the download and the list with it. A try given up
// touches nothing but itself.
void MultiServerCallback::OnComplete(int status) {
    {
        std::lock_guard<std::mutex> lock(m_forwarding);
        if (m_active) {
            // Adding 1 keeps the divisor above zero. The rate covers the whole request including
            // the wait for an answer: 5,000,000 bytes in 2,000,000,000 ns give 2,500,000 per
            // second.
            const std::uint64_t elapsed = Tarnwell::Time::GetTickNs() - m_started + 1;
            const std::uint64_t rate = std::uint64_t(m_received.load()) * 1000000000ull / elapsed;
            m_list->RecordCompletion(m_location, status, std::int64_t(rate));
            m_list->SortIfIdle();
            if (status != Tarnwell::URL::Success) m_statusWord.store(status, std::memory_order_release);
            // A failure before the choice is withheld, since the list may still move on; the
            // status word tells Choose about it.
            if (status == Tarnwell::URL::Success || m_chosen) m_wrapped->OnComplete(status);
        }
        m_completedFlag.store(true, std::memory_order_release);
        Tarnwell::Lock::Event::Set(&m_finished);
    }
    // Outside the lock's scope, because this may delete the object that holds the mutex.
    Release();
}

}  // namespace Bootstrapper
