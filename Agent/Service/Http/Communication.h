// The small HTTP client one Agent uses to talk to another on 127.0.0.1:
// every request carries "PID" with this process's id and, when given, the
// token as "Authorization". Each answers the HTTP status, or 500 when the
// request could not be made at all (the answer text is then untouched).
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Service/Http/HttpClient.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Agent {
namespace Communication {

constexpr int kRequestFailedStatus = 500;

// One request and its collected answer.
class HttpCallback : public Tarnwell::URL::DownloadCallback {
public:
    HttpCallback(const char* verb, const std::string& body, const std::string& authorization, unsigned timeoutMs);

    unsigned int GetTimeoutMs() override { return m_timeoutMs; }
    const char* GetAuthorization() override { return m_authorization.empty() ? nullptr : m_authorization.c_str(); }
    const Tarnwell::URL::HeaderMap* GetHeaders() override { return &m_headers; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { m_done.Wait(); }
    const char* GetPostData() override { return m_body.empty() ? nullptr : m_body.c_str(); }
    const char* GetMethod() override { return m_verb; }
    void OnStatusCode(int status) override { m_status = status; }
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int) override { m_done.Set(); }

    int Status() const { return m_status; }
    const std::string& Answer() const { return m_answer; }

private:
    const char* m_verb;
    std::string m_body;
    std::string m_authorization;
    unsigned m_timeoutMs;
    Tarnwell::URL::HeaderMap m_headers;
    std::string m_answer;
    int m_status = 0;
    DoneEvent m_done;
};

[[nodiscard]] int HttpGet(const std::string& url, const std::string& token, unsigned timeoutMs, std::string& answer);
[[nodiscard]] int HttpPost(const std::string& url, const std::string& body, const std::string& token,
                           unsigned timeoutMs, std::string& answer);
[[nodiscard]] int HttpDelete(const std::string& url, const std::string& body, const std::string& token,
                             unsigned timeoutMs, std::string& answer);

// "http://127.0.0.1:<port><path>"
std::string LocalUrl(int port, const char* path);

}  // namespace Communication
}  // namespace Agent
