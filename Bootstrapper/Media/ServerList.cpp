#include "Bootstrapper/Media/ServerList.h"

#include <algorithm>

#include "Tarnwell/Sys/Time/Time.h"

namespace Bootstrapper {

void SampleRing::Add(std::int64_t sample) {
    samples_[count_ % kCapacity] = sample;
    ++count_;
    const int n = std::min(count_, kCapacity);
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += samples_[i];
    mean_ = sum / n;
}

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
    std::lock_guard<std::mutex> lock(mutex_);
    locations_.push_back({location ? location : "", ServerStats()});
}

bool ServerList::RanksBefore(const Location& a, const Location& b) {
    const auto key = [](const Location& x) {
        return x.stats.latency.Mean() - x.stats.throughput.Mean() + std::int64_t(x.stats.penalty) * kFailureCostNs;
    };
    return key(a) < key(b);
}

void ServerList::SortIfIdle() {
    if (busy_.load(std::memory_order_acquire) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::sort(locations_.begin(), locations_.end(), &RanksBefore);
}

void ServerList::RecordLatency(const std::string& location, std::int64_t nanoseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Location& entry : locations_) {
        if (entry.location == location) {
            entry.stats.latency.Add(nanoseconds);
            return;
        }
    }
}

void ServerList::RecordCompletion(const std::string& location, int status, std::int64_t bytesPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Location& entry : locations_) {
        if (entry.location == location) {
            if (status < Tarnwell::URL::Cancelled) entry.stats.Apply(status, bytesPerSecond);
            return;
        }
    }
}

std::vector<ServerList::Location> ServerList::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locations_;
}

std::size_t ServerList::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locations_.size();
}

std::string ServerList::LocationAt(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < locations_.size() ? locations_[index].location : "";
}

bool ServerList::Download(const char* path, Tarnwell::URL::DownloadCallback& callback) {
    const std::size_t count = Size();
    if (count == 0) return false;
    busy_.fetch_add(1, std::memory_order_acq_rel);
    const std::string tail = path ? path : "";
    bool ok = false;
    MultiServerCallback* attempt = nullptr;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string location = LocationAt(index);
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
        if (ok && attempt->IsActive() && callback.IsSynchronous()) callback.WaitForCompletion();
        attempt->Release();
    }
    busy_.fetch_sub(1, std::memory_order_acq_rel);
    SortIfIdle();
    return ok;
}

MultiServerCallback::MultiServerCallback(Tarnwell::URL::DownloadCallback* wrapped, std::string location,
                                         ServerList* list, bool chosen)
    : wrapped_(wrapped),
      location_(std::move(location)),
      list_(list),
      chosen_(chosen),
      started_(Tarnwell::Time::GetTickNs()) {
    Tarnwell::Lock::Event::Init(&finished_);
}

MultiServerCallback::~MultiServerCallback() { Tarnwell::Lock::Event::Close(&finished_); }

void MultiServerCallback::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool MultiServerCallback::Choose() {
    std::lock_guard<std::mutex> lock(forwarding_);
    if (statusWord_.load(std::memory_order_acquire) != 0) return false;
    chosen_ = true;
    return true;
}

void MultiServerCallback::GiveUp() {
    std::lock_guard<std::mutex> lock(forwarding_);
    if (!active_) return;
    active_ = false;
    if (!completedFlag_.load(std::memory_order_acquire))
        list_->RecordLatency(location_, std::int64_t(Tarnwell::Time::GetTickNs() - started_ + 1));
}

bool MultiServerCallback::IsActive() const {
    std::lock_guard<std::mutex> lock(forwarding_);
    return active_;
}

bool MultiServerCallback::WaitAnswered(std::uint32_t milliseconds) {
    return Tarnwell::Lock::Event::WaitTimeout(milliseconds, &finished_) != nullptr;
}

#define TARNWELL_FORWARD(call, neutral)            \
    std::lock_guard<std::mutex> lock(forwarding_); \
    if (!active_) return neutral;                  \
    return wrapped_->call;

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
    std::lock_guard<std::mutex> lock(forwarding_);
    if (!active_) return;
    list_->RecordLatency(location_, std::int64_t(Tarnwell::Time::GetTickNs() - started_ + 1));
    Tarnwell::Lock::Event::Set(&finished_);
    wrapped_->OnResponseStarted();
}

bool MultiServerCallback::OnData(const void* bytes, std::uint32_t length) {
    received_.fetch_add(length, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(forwarding_);
    return active_ && wrapped_->OnData(bytes, length);
}

// The list is sorted before the caller hears the completion: once it has,
// the caller may end the download and the list with it. A try given up
// touches nothing but itself.
void MultiServerCallback::OnComplete(int status) {
    {
        std::lock_guard<std::mutex> lock(forwarding_);
        if (active_) {
            const std::uint64_t elapsed = Tarnwell::Time::GetTickNs() - started_ + 1;
            const std::uint64_t rate = std::uint64_t(received_.load()) * 1000000000ull / elapsed;
            list_->RecordCompletion(location_, status, std::int64_t(rate));
            list_->SortIfIdle();
            if (status != Tarnwell::URL::Success) statusWord_.store(status, std::memory_order_release);
            if (status == Tarnwell::URL::Success || chosen_) wrapped_->OnComplete(status);
        }
        completedFlag_.store(true, std::memory_order_release);
        Tarnwell::Lock::Event::Set(&finished_);
    }
    Release();
}

void SplitServerUrl(const std::string& url, std::string& path, ServerList& servers) {
    const std::size_t slash = url.rfind('/');
    if (slash == std::string::npos) {
        servers.AddServer(url.c_str());
        return;
    }
    path = url.substr(slash + 1);
    servers.AddServer(url.substr(0, slash + 1).c_str());
}

}  // namespace Bootstrapper
