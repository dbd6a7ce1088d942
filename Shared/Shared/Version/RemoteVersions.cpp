/*
 * Posts one version request and collects the answer in a callback object that is reused for every
 * attempt. The request text is built once; the reply buffer is emptied after a failed attempt,
 * while the timeout and the growing pause carry over to the next.
 */
#include "Shared/Shared/Version/RemoteVersions.h"

#include "Shared/Shared/Version/VersionRequest.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Version {

namespace {

constexpr int kAttempts = 5;
constexpr std::uint32_t kFirstPauseMs = 100;

}  // namespace

HttpPostCallback::HttpPostCallback(const std::string& request, std::uint32_t reserve) : m_request(request) {
    m_reply.reserve(reserve);
    Tarnwell::Lock::Event::Init(&m_event);
}

HttpPostCallback::~HttpPostCallback() { Tarnwell::Lock::Event::Close(&m_event); }

void HttpPostCallback::WaitForCompletion() { Tarnwell::Lock::Event::Wait(&m_event); }

bool HttpPostCallback::OnData(const void* bytes, std::uint32_t length) {
    // The stored size never exceeds the limit, so the subtraction cannot wrap, as adding the
    // length to the size first could.
    if (length > kReplyLimit - m_reply.size()) return false;
    m_reply.append(static_cast<const char*>(bytes), length);
    m_received += length;
    return true;
}

void HttpPostCallback::OnComplete(int result) {
    m_completion = result;
    Tarnwell::Lock::Event::Set(&m_event);
}

void HttpPostCallback::ResetReply() {
    m_reply.clear();
    m_received = 0;
}

bool QueryRemoteVersions(const BlueprintRegistry& registry, const std::string& url, const ComponentRecordList& records,
                         VersionReply& reply) {
    HttpPostCallback callback(FormatVersionRequest(registry.GetProgramName(), records), 4096);
    std::uint32_t pause = kFirstPauseMs;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The pauses before attempts two to five are 100, 200, 400 and 800 ms; the first attempt
        // starts at once.
        if (attempt > 0) {
            Tarnwell::Thread::Sleep(pause);
            pause *= 2;
        }
        if (Tarnwell::URL::Download(url.c_str(), &callback) && callback.CompletionCode() == 0) {
            // An empty or unparsable reply still counts as answered: it is not retried, and the
            // caller's reply stays untouched.
            if (!callback.Reply().empty()) {
                VersionReplyParser parser(records);
                if (parser.Parse(callback.Reply())) parser.TakeResults(reply);
            }
            return true;
        }
        // Without this, bytes of a broken attempt would precede the next reply.
        callback.ResetReply();
        if (callback.CompletionCode() == Tarnwell::URL::TimedOut) callback.SetTimeoutMs(callback.GetTimeoutMs() * 2);
    }
    return false;
}

}  // namespace Version
