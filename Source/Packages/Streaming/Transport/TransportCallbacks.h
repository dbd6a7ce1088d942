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
    unsigned int GetTimeoutMs() override { return m_timeoutMs; }
    void GetRange(std::int64_t* first, std::int64_t* last) override;
    bool IsCancelled() override { return m_cancelled; }
    bool IsSynchronous() override;
    void WaitForCompletion() override;
    void GetCookie(const char** name, const char** value) override;
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;

    // A new range also starts a new try: count, flags and result go back.
    void SetRange(std::int64_t first, std::int64_t last);
    void SetCookie(const std::string& name, const std::string& value);
    void SetTimeout(std::uint32_t milliseconds) { m_timeoutMs = milliseconds; }

    std::uint32_t ReceivedBytes() const { return m_receivedBytes; }
    int Result() const { return m_result; }
    bool Succeeded() const { return m_succeeded; }
    // The download of this try has reported its end.
    bool Completed() const { return m_completed.load(std::memory_order_acquire); }

private:
    std::string* m_output;
    std::string m_cookieName;
    std::string m_cookieValue;
    std::uint32_t m_receivedBytes = 0;
    std::int64_t m_rangeFirst = 0;
    std::int64_t m_rangeLast = -1;
    std::uint32_t m_timeoutMs;
    Lock::Event m_done;
    bool m_cancelled = false;
    int m_result = 0;
    bool m_succeeded = false;
    std::atomic<bool> m_completed{false};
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
    unsigned int GetTimeoutMs() override { return m_timeoutMs; }
    bool IsSynchronous() override { return true; }
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;
    void SetTimeout(std::uint32_t milliseconds) { m_timeoutMs = milliseconds; }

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
    std::uint32_t m_timeoutMs = 60000;
    Tarnwell::Lock::Event m_done;
};

}  // namespace System_Streaming
