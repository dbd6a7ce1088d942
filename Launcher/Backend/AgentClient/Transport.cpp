/*
 * Carries requests over HTTP and bounds and logs what comes back. Get, Post and Delete share
 * Perform, which uses a new libcurl handle per request, gathers the reply through AppendToBuffer,
 * logs it masked and hands it out only on success. ThrowError turns a failed request's curl code
 * and HTTP status into an exception. PostVersionQuery takes another path, Tarnwell::URL with an
 * HttpPostCallback, and retries once. Both paths take their reply limit from the one Settings
 * object behind GetSettings.
 */
#include "Launcher/Backend/AgentClient/Transport.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/Engine/EngineException.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Aurelis {
namespace Transport {

namespace {

constexpr const char kUserAgent[] = "aurelis-agent/1.0";
// One fixed length for every value, so the log does not show how long the hidden text was.
constexpr const char kMask[] = "********";

// Target of curl's write callback. The limit is copied when a request starts, so a later settings
// change does not affect a running transfer.
struct ReplyBuffer {
    std::string bytes;
    std::size_t limit;
};

enum class Method { kGet, kPost, kDelete };

const char* MethodName(Method method) {
    switch (method) {
        case Method::kGet: return "GET";
        case Method::kPost: return "POST";
        case Method::kDelete: return "DELETE";
    }
    return "GET";
}

// URL, form and reply are each masked before they reach the log; a null URL or body is logged as
// empty.
void LogRecord(Method method, const char* url, int curlCode, long status, double seconds, const char* body,
               const std::string& received, const std::string& token) {
    const std::string reply = MaskForLog(received, token);
    const std::string safeUrl = MaskForLog(url ? url : "", token);
    const char* log = AgentClient::GetLogPath();
    if (method == Method::kPost) {
        const std::string form = MaskForLog(body ? body : "", token);
        Tarnwell::Log::Printf(2, log,
                              "POST: %s\nCURL RESULT: %d HTTP RESULT: %d Total Time: %g seconds\nFORM DATA: %s\n"
                              "RESPONSE: %s\n\n",
                              safeUrl.c_str(), curlCode, static_cast<int>(status), seconds, form.c_str(),
                              reply.c_str());
    } else {
        Tarnwell::Log::Printf(
            2, log, "%s: %s\nCURL RESULT: %d HTTP RESULT: %d Total Time: %g seconds\nRESPONSE: %s\n\n",
            MethodName(method), safeUrl.c_str(), curlCode, static_cast<int>(status), seconds, reply.c_str());
    }
}

// Returns true only for curl code 0. Otherwise `reply` is untouched, while `curlCode` and
// `httpStatus` are set in every case.
bool Perform(Method method, const char* token, const char* url, const char* body, std::string& reply, int& curlCode,
             long& httpStatus) {
    // 2 is CURLE_FAILED_INIT, the code the caller sees when no handle can be created.
    curlCode = 2;
    httpStatus = 0;
    const Settings& settings = GetSettings();
    ReplyBuffer buffer{std::string(), settings.maxReplyBytes};
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_slist* headers = nullptr;
    if (token && *token) {
        const std::string line = std::string("Authorization: ") + token;
        headers = curl_slist_append(nullptr, line.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    // A status of 400 or more becomes CURLE_HTTP_RETURNED_ERROR, the code ThrowError tests for.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // requests run on several threads
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    switch (method) {
        // Only GET follows redirects, at most five and only to http. A POST answered with 302 is
        // not repeated elsewhere: it returns true with `httpStatus` 302.
        case Method::kGet:
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
            break;
        case Method::kPost:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body : "");
            // With -1 curl measures the body by its terminating zero. It does not copy the body
            // either, so the text must stay valid until the transfer ends.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, -1L);
            break;
        case Method::kDelete: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
    curlCode = static_cast<int>(curl_easy_perform(curl));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    double seconds = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds);
    // Logged before the buffer is moved out, so the bytes of a failed or cut-off transfer are
    // recorded although the caller never gets them.
    LogRecord(method, url, curlCode, httpStatus, seconds, body, buffer.bytes, AgentClient::AuthorizationToken::Get());
    curl_easy_cleanup(curl);
    // Curl keeps only a pointer to the header list, so the list is freed after the transfer and
    // the handle are done with it.
    curl_slist_free_all(headers);
    if (curlCode != 0) return false;
    reply = std::move(buffer.bytes);
    return true;
}

// Replaces, from `from` on, the quoted value that follows each `"key"`.
void MaskMemberValues(std::string& text, const char* key) {
    const std::string quoted = std::string("\"") + key + "\"";
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + quoted.size())) {
        std::size_t p = at + quoted.size();
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
        // Without a colon the match was a value, not a member name; the search goes on behind it.
        if (p >= text.size() || text[p] != ':') continue;
        ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
        if (p >= text.size() || text[p] != '"') continue;
        // A backslash skips two characters, so an escaped quote does not end the value: "a\"b" is
        // masked whole. A text cut off right after a backslash would put `end` one past the size,
        // hence the clamp below; an unterminated value is masked to the end.
        std::size_t end = p + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end > text.size()) end = text.size();
        text.replace(p + 1, end - p - 1, kMask);
    }
}

}  // namespace

// One object for the whole process, handed out by reference without a lock, so change it before
// requests run on other threads.
Settings& GetSettings() {
    static Settings settings;
    return settings;
}

// Curl treats a count other than `length` as a write error and stops. With a limit of 100 and 90
// bytes held, 10 more still fit but 11 end the transfer.
std::size_t AppendToBuffer(char* data, std::size_t size, std::size_t count, void* buffer) {
    auto* reply = static_cast<ReplyBuffer*>(buffer);
    const std::size_t length = size * count;
    if (reply->bytes.size() + length > reply->limit) return 0;  // ends the transfer: a reply past the bound
    try {
        reply->bytes.append(data, length);
    } catch (const std::bad_alloc&) {
        std::printf("not enough memory (realloc returned NULL)\n");
        std::exit(1);
    }
    return length;
}

bool Get(const char* token, const char* url, std::string& reply, int& curlCode, long& httpStatus) {
    return Perform(Method::kGet, token, url, nullptr, reply, curlCode, httpStatus);
}

bool Post(const char* token, const char* url, const char* body, std::string& reply, int& curlCode, long& httpStatus) {
    return Perform(Method::kPost, token, url, body, reply, curlCode, httpStatus);
}

bool Delete(const char* token, const char* url, std::string& reply, int& curlCode, long& httpStatus) {
    return Perform(Method::kDelete, token, url, nullptr, reply, curlCode, httpStatus);
}

// Call only after a failed request: code 0 would fall into the last branch and throw as an unknown
// failure. An HTTP error throws for "POST" alone; for other methods the function returns and the
// caller must deal with the status.
void ThrowError(int curlCode, const char* url, const char* method, long httpStatus) {
    char message[1024];
    int used =
        std::snprintf(message, sizeof message, "AgentClient %s Error - URL: %s", method ? method : "", url ? url : "");
    if (used < 0) used = 0;
    // snprintf reports the length it wanted, not what it wrote. For a 2000-character URL `used` is
    // cut to 1023, leaving room for just the terminating zero, so the reason is dropped but the
    // buffer is not overrun.
    if (used >= static_cast<int>(sizeof message)) used = sizeof message - 1;
    char* tail = message + used;
    const std::size_t room = sizeof message - static_cast<std::size_t>(used);
    int code;
    if (curlCode == CURLE_HTTP_RETURNED_ERROR) {
        if (!method || std::strcmp(method, "POST") != 0) return;
        std::snprintf(tail, room, " - HTTP Error: %d", static_cast<int>(httpStatus));
        code = kEngineHttpOrConnect;
    } else if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        std::snprintf(tail, room, " - Connection Timeout");
        code = kEngineTimeout;
    } else if (curlCode == CURLE_COULDNT_CONNECT) {
        std::snprintf(tail, room, " - Could not connect");
        code = kEngineHttpOrConnect;
    } else {
        std::snprintf(tail, room, " - Unknown Failure");
        code = kEngineUnknownFailure;
    }
    throw EngineException(code, message);
}

std::string MaskForLog(const std::string& text, const std::string& token) {
    std::string masked = text;
    MaskMemberValues(masked, "authorization");
    // Shorter tokens are not searched for: they could match ordinary text, and an empty one would
    // match at every position without end.
    if (token.size() >= 4) {
        for (std::size_t at = masked.find(token); at != std::string::npos; at = masked.find(token, at)) {
            masked.replace(at, token.size(), kMask);
            // Steps over the mask just written, so the search cannot find a match inside it again.
            at += sizeof kMask - 1;
        }
    }
    return masked;
}

// Only the pointers are kept, so `body` and `reply` must outlive the callback, and `reply` must
// not be null. `capacity` is a reservation, not a limit.
HttpPostCallback::HttpPostCallback(const std::string* body, std::string* reply, std::size_t capacity)
    : m_reply(reply), m_body(body) {
    Tarnwell::Lock::Event::Init(&m_done);
    m_reply->clear();
    m_reply->reserve(capacity);
}

HttpPostCallback::~HttpPostCallback() { Tarnwell::Lock::Event::Close(&m_done); }

void HttpPostCallback::WaitForCompletion() {
    // Synchronous requests have completed when this is asked; the bound only
    // keeps a lost report from holding the caller for ever.
    Tarnwell::Lock::Event::WaitTimeout(static_cast<std::uint32_t>(m_timeoutMs) + 1000, &m_done);
}

// Refuses a block that would pass the same limit AppendToBuffer uses; the refused bytes are
// neither stored nor counted.
bool HttpPostCallback::OnData(const void* bytes, std::uint32_t length) {
    if (length > 0) {
        if (m_reply->size() + length > GetSettings().maxReplyBytes) return false;
        m_reply->append(static_cast<const char*>(bytes), length);
        m_received += static_cast<int>(length);
    }
    return true;
}

// The code is stored before the event is set, so a woken waiter finds the final value.
void HttpPostCallback::OnComplete(int result) {
    m_completion = result;
    Tarnwell::Lock::Event::Set(&m_done);
}

// Clears what one attempt collected but keeps the timeout.
void HttpPostCallback::Reset() {
    m_reply->clear();
    m_received = 0;
    m_completion = 0;
}

// Makes at most two attempts; success needs both a true return from Download and completion code
// 0. After a timeout the second attempt gets twice the time, 3000 ms becoming 6000, while other
// failures retry with the same. On false `reply` is empty.
bool PostVersionQuery(const std::string& url, const std::string& body, std::string& reply) {
    HttpPostCallback callback(&body, &reply, 4096);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Tarnwell::URL::Download(url.c_str(), &callback) && callback.CompletionCode() == 0) return true;
        // Read before Reset, which sets the completion code back to 0.
        const bool timedOut = callback.CompletionCode() == 2;
        callback.Reset();
        if (timedOut) callback.SetTimeout(callback.Timeout() * 2);
    }
    return false;
}

}  // namespace Transport
}  // namespace Aurelis
