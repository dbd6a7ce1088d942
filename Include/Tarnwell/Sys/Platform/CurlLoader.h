// HTTP transfers over libcurl. Posted requests run on one loader thread (a
// curl_multi loop), so every notification of an asynchronous transfer
// arrives on that thread; a performed request runs on the caller's thread.
// Both follow at most a few redirects, only over http and https, never
// forward "Authorization" to another host, verify TLS peers and host names,
// send no "Expect: 100-continue" and use no proxy for the loopback.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Tarnwell {
namespace Platform {

struct HttpRequest {
    std::string url;     // escaped already
    std::string method;  // "GET", "HEAD", "POST", ...
    bool hasBody = false;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    unsigned idleTimeoutMs = 60000;    // no byte for this long fails the transfer; 0: 60000
    bool cookies = true;               // the process-wide cookie store
};

enum class HttpError {
    kNone,
    kTimedOut,
    kHostNotFound,
    kCouldNotConnect,
    kConnectionLost,  // lost, partial, or nothing received
    kAccessDenied,
    kStopped,  // the sink answered false
    kOther,
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpSink {
public:
    virtual ~HttpSink() = default;
    // The final response's head (redirects are followed before it); false
    // stops the transfer.
    virtual bool OnResponse(int status, const HttpHeaders& headers) = 0;
    // A piece of the body; false stops the transfer.
    virtual bool OnBody(const char* data, std::size_t length) = 0;
    // A redirect is being followed.
    virtual void OnRedirect() {}
    // Exactly once, last. The sink may delete itself here.
    virtual void OnFinished(HttpError error) = 0;
};

// Queues the request for the loader thread; false (and no sink call) when
// no transfer can be made.
bool PostRequest(const HttpRequest& request, HttpSink* sink);
// Runs the request on the calling thread, with the same sink calls, and
// returns after OnFinished. False (and no sink call) when no transfer can be
// made.
bool PerformRequest(const HttpRequest& request, HttpSink* sink);

// True on the process's initial thread.
bool IsMainThread();

}  // namespace Platform
}  // namespace Tarnwell
