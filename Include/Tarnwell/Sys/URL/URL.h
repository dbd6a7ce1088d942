// HTTP downloads. A caller derives from DownloadCallback, answers the
// question slots that describe its request and receives the status, the
// selected headers, the body in pieces and exactly one completion code.
// Asynchronous downloads report on the one URL loader thread; synchronous
// ones (IsSynchronous, or any download started on the main thread) run on
// the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Tarnwell {
namespace URL {

enum DownloadResult : int {
    Success = 0,
    Failed = 1,
    TimedOut = 2,
    NotFound = 3,
    NotModified = 4,
    DataRejected = 5,
    Forbidden = 6,
    HostNotFound = 7,
    NoConnection = 8,
    Cancelled = 9,
    BadRequest = 10,
};

using HeaderMap = std::map<std::string, std::string>;

class DownloadCallback {
public:
    virtual ~DownloadCallback() = default;

    virtual const char* GetIfModifiedSince() { return nullptr; }
    virtual bool WantsBody() { return true; }
    virtual void OnLastModified(const char* /*value*/) {}
    virtual void OnContentLength(std::int64_t /*length*/) {}
    virtual void OnResponseStarted() {}
    virtual void OnStatusCode(int /*status*/) {}
    // An idle time-out: the download fails when no byte arrives for this long.
    virtual unsigned int GetTimeoutMs() { return 60000; }
    virtual void GetRange(std::int64_t* first, std::int64_t* last) {
        *first = -1;
        *last = -1;
    }
    virtual const char* GetAuthorization() { return nullptr; }
    virtual const HeaderMap* GetHeaders() { return nullptr; }
    virtual bool IsCancelled() { return false; }
    virtual bool IsSynchronous() { return false; }
    virtual void WaitForCompletion() {}
    virtual const char* GetPostData() { return nullptr; }
    virtual const char* GetContentType() { return nullptr; }
    virtual const char* GetMethod();
    virtual bool QueryFlag() { return false; }
    virtual void GetCookie(const char** name, const char** value) {
        *name = nullptr;
        *value = nullptr;
    }
    virtual bool DisableCookieHandling() { return false; }
    virtual bool OnData(const void* bytes, std::uint32_t length) = 0;
    virtual void OnComplete(int result) = 0;
};

// What HandleResponse looks at of a response.
struct Response {
    int status = -1;                                           // -1 when the response is not HTTP
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::int64_t rangeStart = -1;                              // first byte the request asked for, -1 for none
};

[[nodiscard]] bool Download(const char* url, DownloadCallback* callback);
// The response step of both modes: status, the 2xx headers, or the
// completion code of any other status. False when the download ends here.
bool HandleResponse(const Response& response, DownloadCallback* callback);

// Percent escapes for the characters that may not stand in a URL, '%'
// among them (so an existing "%20" becomes "%2520").
std::string EscapeURL(const char* url);

}  // namespace URL
}  // namespace Tarnwell
