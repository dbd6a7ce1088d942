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

    void OnStatusCode(int status) override { httpStatus_ = status; }
    bool IsCancelled() override { return cancelled_; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;
    unsigned int GetTimeout() const { return timeoutMs_; }
    void SetTimeout(unsigned int timeoutMs) { timeoutMs_ = timeoutMs; }

    void Cancel() { cancelled_ = true; }
    // Empties the text and the status before another attempt.
    void Reset();
    const std::string& Url() const { return url_; }
    const std::string& Text() const { return *output_; }
    int HttpStatus() const { return httpStatus_; }
    int CompletionCode() const { return completionCode_; }

private:
    std::string ownText_;
    Tarnwell::Lock::Event* externalEvent_;
    unsigned int timeoutMs_;
    Tarnwell::Lock::Event completion_;
    bool cancelled_ = false;
    std::string url_;
    std::string* output_;
    int httpStatus_ = 0;
    int completionCode_ = Tarnwell::URL::Failed;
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
    void OnContentLength(std::int64_t length) override { contentLength_ = length; }
    void OnStatusCode(int status) override { httpStatus_ = status; }
    bool IsCancelled() override { return cancelFn_ ? cancelFn_(cancelUser_) : false; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    void OnComplete(int result) override;

    // Emptied by a failed download.
    const std::string& Destination() const { return destination_; }
    std::int64_t ContentLength() const { return contentLength_; }
    int HttpStatus() const { return httpStatus_; }
    int CompletionCode() const { return completionCode_; }

private:
    bool Refuse();
    bool OpenDestination();

    std::string destination_;
    bool createFolders_;
    bool* ok_;
    ProgressFn progressFn_ = nullptr;
    void* progressUser_ = nullptr;
    void* progressExtra_ = nullptr;
    CancelFn cancelFn_ = nullptr;
    void* cancelUser_ = nullptr;
    int fd_ = -1;
    std::int64_t received_ = 0;
    std::int64_t contentLength_ = -1;
    int httpStatus_ = 0;
    int completionCode_ = Tarnwell::URL::Failed;
    Tarnwell::Lock::Event* externalEvent_;
    Tarnwell::Lock::Event completion_;
};

}  // namespace Zedaz
