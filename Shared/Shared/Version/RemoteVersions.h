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
    unsigned int GetTimeoutMs() override { return timeoutMs_; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    const char* GetPostData() override { return request_.c_str(); }
    const char* GetContentType() override { return "text/html"; }
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;

    void SetTimeoutMs(unsigned int milliseconds) { timeoutMs_ = milliseconds; }
    // Empties the reply before another attempt.
    void ResetReply();
    const std::string& Reply() const { return reply_; }
    std::uint64_t Received() const { return received_; }
    int CompletionCode() const { return completion_; }

private:
    std::string request_;
    std::string reply_;
    std::uint64_t received_ = 0;
    int completion_ = 0;
    unsigned int timeoutMs_ = 60000;
    Tarnwell::Lock::Event event_;
};

// True when the service answered with completion code 0; the reply is filled
// only from a reply that parsed.
bool QueryRemoteVersions(const BlueprintRegistry& registry, const std::string& url, const ComponentRecordList& records,
                         VersionReply& reply);

}  // namespace Version
