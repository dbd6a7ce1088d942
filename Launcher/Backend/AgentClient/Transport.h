// The Agent client's transport: GET, POST and DELETE over libcurl with the
// request token, bounded in time and size, one log record per request with
// the token masked, and the mapping of failures to engine exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Aurelis {
namespace Transport {

// The bounds of every Agent request (the Agent is local: a request that
// takes longer than this has hung).
struct Settings {
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 60000;
    std::size_t maxReplyBytes = 16u * 1024 * 1024;
};
Settings& GetSettings();

// The libcurl write function: appends size * count bytes to a std::string.
std::size_t AppendToBuffer(char* data, std::size_t size, std::size_t count, void* buffer);

bool Get(const char* token, const char* url, std::string& reply, int& curlCode, long& httpStatus);
bool Post(const char* token, const char* url, const char* body, std::string& reply, int& curlCode, long& httpStatus);
bool Delete(const char* token, const char* url, std::string& reply, int& curlCode, long& httpStatus);

// Throws the EngineException for a failed request; returns quietly for an
// HTTP error status of a GET or DELETE.
void ThrowError(int curlCode, const char* url, const char* method, long httpStatus);

// A copy of `text` fit for a log: every "authorization" member's value and
// every occurrence of `token` replaced by asterisks.
std::string MaskForLog(const std::string& text, const std::string& token);

// The POST of the version-service query over the core URL layer.
class HttpPostCallback : public Tarnwell::URL::DownloadCallback {
public:
    HttpPostCallback(const std::string* body, std::string* reply, std::size_t capacity);
    ~HttpPostCallback() override;
    HttpPostCallback(const HttpPostCallback&) = delete;
    HttpPostCallback& operator=(const HttpPostCallback&) = delete;

    bool WantsBody() override { return true; }
    unsigned int GetTimeoutMs() override { return static_cast<unsigned int>(m_timeoutMs); }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    const char* GetPostData() override { return m_body->c_str(); }
    const char* GetMethod() override { return "POST"; }
    const char* GetContentType() override { return "text/html"; }
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;

    void SetTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int Timeout() const { return m_timeoutMs; }
    int CompletionCode() const { return m_completion; }
    int ReceivedBytes() const { return m_received; }
    void Reset();

private:
    Tarnwell::Lock::Event m_done{};
    std::string* m_reply;
    int m_received = 0;
    int m_completion = 0;
    int m_timeoutMs = 5000;
    const std::string* m_body;
};

// Posts `body` to `url` with up to two attempts, the second with a doubled
// time-out after a time-out; true when an attempt was answered.
bool PostVersionQuery(const std::string& url, const std::string& body, std::string& reply);

}  // namespace Transport
}  // namespace Aurelis
