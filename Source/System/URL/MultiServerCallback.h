// One try of a multi-server download: forwards to the caller's callback
// while it is the current try; once the next server is tried it answers on
// its own, so the caller never hears from it again.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Tarnwell {
namespace URL {

class MultiServerCallback : public DownloadCallback {
public:
    explicit MultiServerCallback(DownloadCallback* wrapped);

    // Two references at creation: the running download's (dropped by
    // OnComplete) and the creator's. The last release deletes.
    void Release();
    // Hands the caller over to the next try; false when this try's server
    // answered first, so it keeps the caller. Exactly one of the two wins.
    bool Deactivate();
    bool IsActive() const { return m_state.load(std::memory_order_acquire) != kDropped; }
    // OnComplete has run (and dropped the download's reference).
    bool IsCompleted() const { return m_completed.load(std::memory_order_acquire); }
    // True when this try's server answered or the try ended within the time.
    bool WaitAnswered(std::uint32_t milliseconds);

    const char* GetIfModifiedSince() override;
    bool WantsBody() override;
    void OnLastModified(const char* value) override;
    void OnContentLength(std::int64_t length) override;
    void OnResponseStarted() override;
    void OnStatusCode(int status) override;
    unsigned int GetTimeoutMs() override;
    void GetRange(std::int64_t* first, std::int64_t* last) override;
    const char* GetAuthorization() override;
    const HeaderMap* GetHeaders() override;
    bool IsCancelled() override;
    bool IsSynchronous() override { return false; }
    void WaitForCompletion() override;
    const char* GetPostData() override;
    const char* GetContentType() override;
    const char* GetMethod() override;
    bool QueryFlag() override;
    void GetCookie(const char** name, const char** value) override;
    bool DisableCookieHandling() override;
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;

private:
    enum State : int { kWaiting, kAnswered, kDropped };

    ~MultiServerCallback() override;
    // A notification from the server: the first one makes this try the
    // caller's for good, unless it was handed over already. True when it
    // may reach the caller.
    bool Claim();

    DownloadCallback* m_wrapped;
    Lock::Event m_answered;
    std::atomic<int> m_state{kWaiting};
    std::atomic<bool> m_completed{false};
    std::atomic<std::int32_t> m_references{2};
};

}  // namespace URL
}  // namespace Tarnwell
