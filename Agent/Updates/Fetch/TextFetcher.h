// The update code's download of a document into a text: one synchronous
// request on the caller's thread, whose events let another thread wait for
// the end.
#pragma once

#include <cstdint>
#include <string>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Zedaz {

class TextFetcher : public Tarnwell::URL::DownloadCallback {
public:
    // Documents of the patch service are small; a longer body is refused.
    static constexpr size_t kMaxTextBytes = 16u << 20;

    TextFetcher(const std::string& url, Tarnwell::Lock::Event* externalEvent, unsigned int timeoutMs);
    TextFetcher(const std::string& url, Tarnwell::Lock::Event* externalEvent, unsigned int timeoutMs,
                std::string& output);
    ~TextFetcher() override;
    TextFetcher(const TextFetcher&) = delete;
    TextFetcher& operator=(const TextFetcher&) = delete;

    // Runs the GET; false at once for an address the update code may not use
    // (completion code Failed). True when the download reported success.
    bool Fetch();

    void OnStatusCode(int status) override { m_httpStatus = status; }
    bool IsCancelled() override { return m_cancelled; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;
    unsigned int GetTimeout() const { return m_timeoutMs; }
    void SetTimeout(unsigned int timeoutMs) { m_timeoutMs = timeoutMs; }

    void Cancel() { m_cancelled = true; }
    // Empties the text and the status before another attempt.
    void Reset();
    const std::string& Url() const { return m_url; }
    const std::string& Text() const { return *m_output; }
    int HttpStatus() const { return m_httpStatus; }
    int CompletionCode() const { return m_completionCode; }

private:
    std::string m_ownText;
    Tarnwell::Lock::Event* m_externalEvent;
    unsigned int m_timeoutMs;
    Tarnwell::Lock::Event m_completion;
    bool m_cancelled = false;
    std::string m_url;
    std::string* m_output;
    int m_httpStatus = 0;
    int m_completionCode = Tarnwell::URL::Failed;
};

}  // namespace Zedaz
