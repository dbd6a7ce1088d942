/*
 * Sends one HTTP request to an Agent and waits for the answer. The three verb functions share
 * Perform, which gives Download an HttpCallback that both supplies the request and collects status
 * and body, and then turns the outcome into a single status.
 */
#include "Agent/Service/Http/Communication.h"

#include <unistd.h>

namespace Agent {
namespace Communication {

HttpCallback::HttpCallback(const char* verb, const std::string& body, const std::string& authorization,
                           unsigned timeoutMs)
    : m_verb(verb), m_body(body), m_authorization(authorization), m_timeoutMs(timeoutMs) {
    m_headers["PID"] = std::to_string(::getpid());
    m_answer.reserve(1024);
}

// The body may come in several pieces, so each is appended.
bool HttpCallback::OnData(const void* bytes, std::uint32_t length) {
    m_answer.append(static_cast<const char*>(bytes), length);
    return true;
}

namespace {

int Perform(const char* verb, const std::string& url, const std::string& body, const std::string& token,
            unsigned timeoutMs, std::string& answer) {
    HttpCallback callback(verb, body, token, timeoutMs);
    bool done = Tarnwell::URL::Download(url.c_str(), &callback);
    // An answer with an error status still is an answer: its status counts.
    if (callback.Status() <= 0) return kRequestFailedStatus;
    // A success status counts only if the transfer finished: a 200 that broke off midway becomes
    // 500 and leaves answer alone, while a 404 is passed on with whatever text arrived.
    if (done || callback.Status() < 200 || callback.Status() > 299) {
        answer = callback.Answer();
        return callback.Status();
    }
    return kRequestFailedStatus;
}

}  // namespace

int HttpGet(const std::string& url, const std::string& token, unsigned timeoutMs, std::string& answer) {
    return Perform("GET", url, std::string(), token, timeoutMs, answer);
}

int HttpPost(const std::string& url, const std::string& body, const std::string& token, unsigned timeoutMs,
             std::string& answer) {
    return Perform("POST", url, body, token, timeoutMs, answer);
}

int HttpDelete(const std::string& url, const std::string& body, const std::string& token, unsigned timeoutMs,
               std::string& answer) {
    return Perform("DELETE", url, body, token, timeoutMs, answer);
}

std::string LocalUrl(int port, const char* path) {
    // A null path gives the bare server address, as SpawnedAgent::SetPort needs it.
    return "http://127.0.0.1:" + std::to_string(port) + (path ? path : "");
}

}  // namespace Communication
}  // namespace Agent
