// Requests are described by the callback's question slots, turned into one
// libcurl transfer, and their answers handed back through its notification
// slots: on the loader thread for asynchronous downloads, on the calling
// thread for synchronous ones.
#include "Tarnwell/Sys/URL/URL.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/Platform/CurlLoader.h"

namespace Tarnwell {
namespace URL {

namespace {

using Platform::HttpError;

constexpr char kRedirectWarning[] = "ERROR: URL redirected after some data was received!\n";
constexpr char kDefaultContentType[] = "text/html";

// Control characters, space, DEL and bytes above ASCII are escaped. So is '%': an already escaped
// "%20" turns into "%2520", and callers must pass the URL unescaped. '?', '&' and '#' stay, as
// they divide the URL.
bool MustEscape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"':
        case '%':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}': return true;
        default: return false;
    }
}

// A URL needs a scheme followed by "://" and something after it.
bool LooksLikeURL(const std::string& url) {
    size_t colon = url.find("://");
    if (colon == 0 || colon == std::string::npos || colon + 3 >= url.size()) return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

// A number of up to 64 bits; headers that do not hold one give 0.
std::int64_t ParseLength(const std::string& text) {
    std::int64_t value = 0;
    // Stops at the first character that is not part of the number, so "512;x" gives 512. Without
    // digits or on overflow value is left at 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

Response MakeResponse(int status, const Platform::HttpHeaders& headers, std::int64_t rangeStart) {
    Response response;
    response.status = status;
    response.headers = headers;
    response.rangeStart = rangeStart;
    return response;
}

// The answers of an asynchronous download, on the loader thread.
class AsyncDelivery : public Platform::HttpSink {
public:
    // The callback is borrowed and has to outlive the transfer. The object itself is made with new
    // and deletes itself in OnFinished.
    AsyncDelivery(DownloadCallback* callback, std::int64_t rangeStart)
        : m_callback(callback), m_rangeStart(rangeStart) {}

    bool OnResponse(int status, const Platform::HttpHeaders& headers) override {
        if (HandleResponse(MakeResponse(status, headers, m_rangeStart), m_callback)) return true;
        m_completed = true;  // HandleResponse has reported the end
        return false;
    }

    bool OnBody(const char* data, std::size_t length) override {
        m_dataReceived = true;
        bool accepted = m_callback->OnData(data, static_cast<std::uint32_t>(length));
        // -1 stands for going on, so result codes must not be negative. A cancelled download
        // reports Cancelled even when OnData also refused the data.
        int result = m_callback->IsCancelled() ? Cancelled : accepted ? -1 : DataRejected;
        if (result < 0) return true;
        Complete(result);
        return false;
    }

    void OnRedirect() override {
        // The bytes before the redirect have already gone to OnData and cannot be taken back.
        if (m_dataReceived) Log::StandardError(kRedirectWarning);
    }

    void OnFinished(HttpError error) override {
        // An end that OnResponse or OnBody reported is not reported again, so the callback gets
        // one OnComplete.
        if (!m_completed) Complete(error == HttpError::kNone ? Success : MapError(error));
        delete this;
    }

private:
    static int MapError(HttpError error) {
        switch (error) {
            case HttpError::kTimedOut: return TimedOut;
            case HttpError::kHostNotFound: return HostNotFound;
            case HttpError::kConnectionLost: return NoConnection;
            case HttpError::kAccessDenied: return Forbidden;
            default: return Failed;
        }
    }

    void Complete(int result) {
        m_completed = true;
        m_callback->OnComplete(result);
    }

    DownloadCallback* m_callback;
    std::int64_t m_rangeStart;
    bool m_dataReceived = false;
    bool m_completed = false;
};

// Collects a whole synchronous answer on the calling thread.
class SyncCollector : public Platform::HttpSink {
public:
    // Takes any status; Deliver judges it once the transfer is over.
    bool OnResponse(int status, const Platform::HttpHeaders& headers) override {
        m_status = status;
        m_headers = headers;
        return true;
    }
    bool OnBody(const char* data, std::size_t length) override {
        m_body.append(data, length);
        return true;
    }
    void OnFinished(HttpError error) override { m_error = error; }

    // Replays the collected answer in the order an asynchronous download would give it: status and
    // headers, the whole body in one OnData, then OnComplete. Every path out has called OnComplete
    // once; HandleResponse does it when it returns false.
    bool Deliver(DownloadCallback* callback, std::int64_t rangeStart) {
        if (m_error != HttpError::kNone) {
            // A time-out stays one, so that callers can give the next try
            // longer; every other transport failure is a lost connection.
            callback->OnComplete(m_error == HttpError::kTimedOut ? TimedOut : NoConnection);
            return false;
        }
        if (!HandleResponse(MakeResponse(m_status, m_headers, rangeStart), callback)) return false;
        if (!callback->OnData(m_body.data(), static_cast<std::uint32_t>(m_body.size()))) {
            callback->OnComplete(DataRejected);
            return false;
        }
        callback->OnComplete(Success);
        return true;
    }

private:
    // Stays -1 when no response came, which HandleResponse reports as Failed.
    int m_status = -1;
    Platform::HttpHeaders m_headers;
    std::string m_body;
    // Counts as a failure until OnFinished says otherwise.
    HttpError m_error = HttpError::kOther;
};

void AddHeader(Platform::HttpRequest* request, const char* name, const std::string& value) {
    request->headers.push_back(std::string(name) + ": " + value);
}

// The request as the question slots describe it; the range's first byte
// goes to `rangeStart` (-1 without a range).
void BuildRequest(DownloadCallback* callback, std::string url, Platform::HttpRequest* request,
                  std::int64_t* rangeStart) {
    request->url = std::move(url);
    request->idleTimeoutMs = callback->GetTimeoutMs();
    if (const char* method = callback->GetMethod()) request->method = method;
    if (const char* body = callback->GetPostData()) {
        request->hasBody = true;
        // The line end is part of the body: "a=1" goes out as 5 bytes.
        request->body = std::string(body) + "\r\n";
        const char* type = callback->GetContentType();
        AddHeader(request, "Content-type", type ? type : kDefaultContentType);
    }
    if (const char* since = callback->GetIfModifiedSince()) AddHeader(request, "If-Modified-Since", since);

    std::int64_t first = -1, last = -1;
    callback->GetRange(&first, &last);
    *rangeStart = -1;
    // Both ends are inclusive: 500 and 999 give "bytes=500-999", 500 bytes. -1 for both means no
    // range.
    if (first != -1 || last != -1) {
        char range[64];
        // Two 64-bit numbers take at most 40 characters, so 64 bytes hold the text.
        std::snprintf(range, sizeof range, "bytes=%lld-%lld", static_cast<long long>(first),
                      static_cast<long long>(last));
        AddHeader(request, "Range", range);
        *rangeStart = first;
    }

    const char* cookieName = nullptr;
    const char* cookieValue = nullptr;
    callback->GetCookie(&cookieName, &cookieValue);
    if (cookieName && cookieValue) AddHeader(request, "Cookie", std::string(cookieName) + "=" + cookieValue);
    request->cookies = !callback->DisableCookieHandling();

    const char* authorization = callback->GetAuthorization();
    if (authorization && *authorization) AddHeader(request, "Authorization", authorization);
    // AddHeader appends without replacing, so a name that was already added above stands in the
    // list twice.
    if (const HeaderMap* headers = callback->GetHeaders())
        for (const auto& pair : *headers) AddHeader(request, pair.first.c_str(), pair.second);
}

}  // namespace

// Post data decides first, so a callback that gives some gets POST even when it wants no body.
const char* DownloadCallback::GetMethod() {
    if (GetPostData()) return "POST";
    return WantsBody() ? "GET" : "HEAD";
}

std::string EscapeURL(const char* url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    // Read as unsigned, so a byte such as 0xC3 gives indices 12 and 3, hence %C3; a negative char
    // would index outside kHex.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p) {
        if (MustEscape(*p)) {
            escaped.push_back('%');
            escaped.push_back(kHex[*p >> 4]);
            escaped.push_back(kHex[*p & 15]);
        } else {
            escaped.push_back(static_cast<char>(*p));
        }
    }
    return escaped;
}

// True means the body may follow. False means the end has been reported through OnComplete, and
// the caller must not report it again.
bool HandleResponse(const Response& response, DownloadCallback* callback) {
    if (response.status < 0) {
        callback->OnStatusCode(-1);
        callback->OnComplete(Failed);
        return false;
    }
    callback->OnStatusCode(response.status);
    // A server that ignores Range answers 200 with the file from byte 0;
    // those bytes must not pass for the range that was asked.
    bool rangeIgnored = response.status == 200 && response.rangeStart > 0;
    // Asked from byte 500, a 200 ends as Failed while a 206 passes; asked from byte 0, a 200 is
    // accepted because its data starts there too.
    if (response.status >= 200 && response.status <= 299 && !rangeIgnored) {
        callback->OnResponseStarted();
        for (const auto& header : response.headers) {
            if (strcasecmp(header.first.c_str(), "Last-Modified") == 0) callback->OnLastModified(header.second.c_str());
            else if (strcasecmp(header.first.c_str(), "Content-Length") == 0)
                callback->OnContentLength(ParseLength(header.second));
        }
        return true;
    }
    int result = Failed;
    switch (response.status) {
        case 304: result = NotModified; break;
        case 400: result = BadRequest; break;
        case 403: result = Forbidden; break;
        case 404: result = NotFound; break;
        default: break;
    }
    callback->OnComplete(result);
    return false;
}

// For a posted download true means it was accepted, and the outcome comes through OnComplete. For
// one performed in place true means the data was delivered and taken. A bad URL or a transfer that
// could not start returns false without an OnComplete from here.
bool Download(const char* url, DownloadCallback* callback) {
    if (!url || !callback) return false;
    std::string escaped = EscapeURL(url);
    if (!LooksLikeURL(escaped)) return false;

    Platform::HttpRequest request;
    std::int64_t rangeStart = -1;
    // The question slots are asked here, on the calling thread, before the transfer starts.
    BuildRequest(callback, std::move(escaped), &request, &rangeStart);

    bool synchronous = callback->IsSynchronous();
    // On the main thread the request is performed in place even when the callback is not
    // synchronous.
    if (!Platform::IsMainThread() && !synchronous) {
        auto* delivery = new AsyncDelivery(callback, rangeStart);
        // Once posted, the delivery belongs to the loader and may already have deleted itself.
        if (Platform::PostRequest(request, delivery)) return true;
        delete delivery;
        return false;
    }

    SyncCollector collector;
    if (!Platform::PerformRequest(request, &collector)) return false;
    bool delivered = collector.Deliver(callback, rangeStart);
    // OnComplete has been called by now, on success and failure alike.
    if (synchronous) callback->WaitForCompletion();
    return delivered;
}

}  // namespace URL
}  // namespace Tarnwell
