#include "Agent/Updates/RemoteVersioner.h"

namespace Agent {

namespace {

constexpr int kAttempts = 2;

}  // namespace

RemoteVersioner::HttpPostCallback::HttpPostCallback(const std::string& request, std::string& reply,
                                                    std::uint32_t reserve)
    : request_(request), reply_(reply) {
    reply_.reserve(reserve);
    reply_.clear();
    Tarnwell::Lock::Event::Init(&event_);
}

RemoteVersioner::HttpPostCallback::~HttpPostCallback() { Tarnwell::Lock::Event::Close(&event_); }

void RemoteVersioner::HttpPostCallback::WaitForCompletion() { Tarnwell::Lock::Event::Wait(&event_); }

bool RemoteVersioner::HttpPostCallback::OnData(const void* bytes, std::uint32_t length) {
    if (reply_.size() > kReplyLimit || length > kReplyLimit - reply_.size()) return false;
    reply_.append(static_cast<const char*>(bytes), length);
    received_ += length;
    return true;
}

void RemoteVersioner::HttpPostCallback::OnComplete(int result) {
    completion_ = result;
    Tarnwell::Lock::Event::Set(&event_);
}

RemoteVersioner::RemoteVersioner(Versioning::IFormatter& formatter, Versioning::IParser& parser,
                                 const std::string& url, const std::string& formatterInput)
    : formatter_(formatter), parser_(parser), url_(url), formatterInput_(formatterInput) {}

bool RemoteVersioner::Query(bool force) {
    if (!force && Tarnwell::Time::Now() - lastSuccess_ <= kFreshNs) return true;
    std::string request;
    if (!formatter_.Format(formatterInput_, request)) return false;
    std::string reply;
    if (!Post(request, reply)) return false;
    if (!parser_.Parse(reply)) return false;
    lastSuccess_ = Tarnwell::Time::Now();
    return true;
}

bool RemoteVersioner::Post(const std::string& request, std::string& reply) {
    HttpPostCallback callback(request, reply, 4096);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (Tarnwell::URL::Download(url_.c_str(), &callback) && callback.CompletionCode() == 0) return true;
        reply.clear();
        if (callback.CompletionCode() == Tarnwell::URL::TimedOut) callback.SetTimeoutMs(callback.GetTimeoutMs() * 2);
        callback.ResetReceived();
    }
    return false;
}

}  // namespace Agent
