#include "Agent/Updates/RemoteVersioner.h"

#include "Agent/Updates/Fetch/ServiceAddress.h"

namespace Agent {

namespace {

constexpr int kAttempts = 2;

}  // namespace

RemoteVersioner::RemoteVersioner(Versioning::IFormatter& formatter, Versioning::IParser& parser, const std::string& url,
                                 const std::string& formatterInput)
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
    Version::HttpPostCallback callback(request, 4096);
    callback.SetTimeoutMs(kFirstTimeoutMs);
    reply.clear();
    if (!IsPermittedServiceUrl(url_)) return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (Tarnwell::URL::Download(url_.c_str(), &callback) && callback.CompletionCode() == 0) {
            reply = callback.Reply();
            return true;
        }
        callback.ResetReply();
        if (callback.CompletionCode() == Tarnwell::URL::TimedOut) callback.SetTimeoutMs(callback.GetTimeoutMs() * 2);
    }
    return false;
}

}  // namespace Agent
