// The two download callbacks of the streaming code: one byte range of a
// remote file into a caller's buffer, and a whole text (a manifest).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Tarnwell::Streaming::Transport {

class TransportHttpCallback : public URL::DownloadCallback {
public:
    // output is emptied and reserved for the expected size.
    TransportHttpCallback(std::uint32_t expectedSize, std::string* output);
    ~TransportHttpCallback() override;
    TransportHttpCallback(const TransportHttpCallback&) = delete;
    TransportHttpCallback& operator=(const TransportHttpCallback&) = delete;

    bool WantsBody() override { return true; }
    unsigned int GetTimeoutMs() override { return timeoutMs_; }
    void GetRange(std::int64_t* first, std::int64_t* last) override;
    bool IsCancelled() override { return cancelled_; }
    bool IsSynchronous() override;
    void WaitForCompletion() override;
    void GetCookie(const char** name, const char** value) override;
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;

    // A new range also starts a new try: count, flags and result go back.
    void SetRange(std::int64_t first, std::int64_t last);
    void SetCookie(const std::string& name, const std::string& value);
    void SetTimeout(std::uint32_t milliseconds) { timeoutMs_ = milliseconds; }

    std::uint32_t ReceivedBytes() const { return receivedBytes_; }
    int Result() const { return result_; }
    bool Succeeded() const { return succeeded_; }
    // The download of this try has reported its end.
    bool Completed() const { return completed_.load(std::memory_order_acquire); }

private:
    std::string* output_;
    std::string cookieName_;
    std::string cookieValue_;
    std::uint32_t receivedBytes_ = 0;
    std::int64_t rangeFirst_ = 0;
    std::int64_t rangeLast_ = -1;
    std::uint32_t timeoutMs_;
    Lock::Event done_;
    bool cancelled_ = false;
    int result_ = 0;
    bool succeeded_ = false;
    std::atomic<bool> completed_{false};
};

}  // namespace Tarnwell::Streaming::Transport

namespace System_Streaming {

class HttpCallback : public Tarnwell::URL::DownloadCallback {
public:
    // The most a body may grow to; a longer one is refused.
    static constexpr std::uint32_t kMaxBody = 64u << 20;

    HttpCallback();
    ~HttpCallback() override;
    HttpCallback(const HttpCallback&) = delete;
    HttpCallback& operator=(const HttpCallback&) = delete;

    bool WantsBody() override { return true; }
    unsigned int GetTimeoutMs() override { return timeoutMs_; }
    bool IsSynchronous() override { return true; }
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;
    void SetTimeout(std::uint32_t milliseconds) { timeoutMs_ = milliseconds; }

    // Empties the body for another try.
    void Reset();
    // Waits for the completion of a started download.
    void Wait();

    std::string text;
    std::uint32_t receivedBytes = 0;
    int result = 0;
    // The download of this try has reported its end.
    std::atomic<bool> completed{false};

private:
    std::uint32_t timeoutMs_ = 60000;
    Tarnwell::Lock::Event done_;
};

}  // namespace System_Streaming
