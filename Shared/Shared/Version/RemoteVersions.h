// Asking the patch service which versions are current: the version request
// for the components a blueprint registry found, POSTed with up to five
// attempts, and its reply read.
#pragma once

#include <cstdint>
#include <string>

#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/VersionReplyParser.h"
#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Version {

// The download callback of one synchronous POST of a version request.
class HttpPostCallback : public Tarnwell::URL::DownloadCallback {
public:
    // A reply is a few hundred bytes; more than this is refused.
    static constexpr std::uint32_t kReplyLimit = 1 << 20;

    HttpPostCallback(const std::string& request, std::uint32_t reserve);
    ~HttpPostCallback() override;
    HttpPostCallback(const HttpPostCallback&) = delete;
    HttpPostCallback& operator=(const HttpPostCallback&) = delete;

    bool WantsBody() override { return true; }
    unsigned int GetTimeoutMs() override { return m_timeoutMs; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    const char* GetPostData() override { return m_request.c_str(); }
    const char* GetContentType() override { return "text/html"; }
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;

    void SetTimeoutMs(unsigned int milliseconds) { m_timeoutMs = milliseconds; }
    // Empties the reply before another attempt.
    void ResetReply();
    const std::string& Reply() const { return m_reply; }
    std::uint64_t Received() const { return m_received; }
    int CompletionCode() const { return m_completion; }

private:
    std::string m_request;
    std::string m_reply;
    std::uint64_t m_received = 0;
    int m_completion = 0;
    unsigned int m_timeoutMs = 60000;
    Tarnwell::Lock::Event m_event;
};

// True when the service answered with completion code 0; the reply is filled
// only from a reply that parsed.
bool QueryRemoteVersions(const BlueprintRegistry& registry, const std::string& url, const ComponentRecordList& records,
                         VersionReply& reply);

}  // namespace Version
