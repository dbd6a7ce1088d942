// Small download callbacks of the update code: a document into a text, and
// a download into a file. Both serve one synchronous request on the
// caller's thread; their events let another thread wait for the end.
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

class FileFetcher : public Tarnwell::URL::DownloadCallback {
public:
    using ProgressFn = void (*)(std::int64_t bytes, void* user, void* extra);
    using CancelFn = bool (*)(void* user);

    FileFetcher(const std::string& destination, bool createFolders, bool* ok, Tarnwell::Lock::Event* externalEvent);
    ~FileFetcher() override;
    FileFetcher(const FileFetcher&) = delete;
    FileFetcher& operator=(const FileFetcher&) = delete;

    void SetProgress(ProgressFn fn, void* user, void* extra);
    void SetCancel(CancelFn fn, void* user);
    // Runs the GET (the same address rule as the text fetcher).
    bool Fetch(const std::string& url);

    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnContentLength(std::int64_t length) override { m_contentLength = length; }
    void OnStatusCode(int status) override { m_httpStatus = status; }
    bool IsCancelled() override { return m_cancelFn ? m_cancelFn(m_cancelUser) : false; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    void OnComplete(int result) override;

    // Emptied by a failed download.
    const std::string& Destination() const { return m_destination; }
    std::int64_t ContentLength() const { return m_contentLength; }
    int HttpStatus() const { return m_httpStatus; }
    int CompletionCode() const { return m_completionCode; }

private:
    bool Refuse();
    bool OpenDestination();

    std::string m_destination;
    bool m_createFolders;
    bool* m_ok;
    ProgressFn m_progressFn = nullptr;
    void* m_progressUser = nullptr;
    void* m_progressExtra = nullptr;
    CancelFn m_cancelFn = nullptr;
    void* m_cancelUser = nullptr;
    int m_fd = -1;
    std::int64_t m_received = 0;
    std::int64_t m_contentLength = -1;
    int m_httpStatus = 0;
    int m_completionCode = Tarnwell::URL::Failed;
    Tarnwell::Lock::Event* m_externalEvent;
    Tarnwell::Lock::Event m_completion;
};

}  // namespace Zedaz
