/*
 * Runs one version query: format the request, post it, parse the reply. Query notes the time of
 * success only after all three have worked, so a failure leaves the next query free to ask again.
 * The formatter and the parser are kept as references and must outlive the versioner.
 */
#include "Agent/Updates/RemoteVersioner.h"

#include "Agent/Updates/Fetch/ServiceAddress.h"

namespace Agent {

namespace {

constexpr int kAttempts = 2;

}  // namespace

RemoteVersioner::RemoteVersioner(Versioning::IFormatter& formatter, Versioning::IParser& parser, const std::string& url,
                                 const std::string& formatterInput)
    : m_formatter(formatter), m_parser(parser), m_url(url), m_formatterInput(formatterInput) {}

bool RemoteVersioner::Query(bool force) {
    // Force skips the freshness test and asks again even right after a success.
    if (!force && Tarnwell::Time::Now() - m_lastSuccess <= kFreshNs) return true;
    std::string request;
    if (!m_formatter.Format(m_formatterInput, request)) return false;
    std::string reply;
    if (!Post(request, reply)) return false;
    if (!m_parser.Parse(reply)) return false;
    m_lastSuccess = Tarnwell::Time::Now();
    return true;
}

bool RemoteVersioner::Post(const std::string& request, std::string& reply) {
    Version::HttpPostCallback callback(request, 4096);
    callback.SetTimeoutMs(kFirstTimeoutMs);
    reply.clear();
    if (!IsPermittedServiceUrl(m_url)) return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (Tarnwell::URL::Download(m_url.c_str(), &callback) && callback.CompletionCode() == 0) {
            reply = callback.Reply();
            return true;
        }
        // Drops what a failed attempt received, so the next reply does not follow on from a
        // partial one.
        callback.ResetReply();
        // After a time-out at 15000 ms the second attempt gets 30000 ms; other failures keep the
        // limit.
        if (callback.CompletionCode() == Tarnwell::URL::TimedOut) callback.SetTimeoutMs(callback.GetTimeoutMs() * 2);
    }
    return false;
}

}  // namespace Agent
