/*
 * Performs one blocking HTTP GET at a time on a reused libcurl handle and streams the answer to
 * the caller's callbacks. Fetch puts a Transfer on its stack and gives its address to the static
 * callbacks, which share it during curl_easy_perform. OnHeader gathers the head, the first OnWrite
 * hands it to onHead through FinishHead, and body pieces then go to onBody. A callback stops the
 * transfer through its return value, mostly leaving the reason in Transfer::why, which Fetch
 * prefers to libcurl's own text. Handle and head are unguarded, so an object serves one thread at
 * a time.
 */
#include "Agent/P2P/Gateway/GatewayUpstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "Agent/P2P/Gateway/GatewayHttp.h"

namespace Shared {
namespace BitTorrent {

namespace {

constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kIdleSeconds = 60;
constexpr long kBufferSize = 64 * 1024;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Unlike a plain blank trim this also removes CR and LF, because libcurl delivers header lines
// with their line ending.
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Judges the address about to be connected to, not the name in the URL, so a host name that
// resolves to a private address is caught too. A family other than IPv4 or IPv6 counts as private.
bool PrivateSocketAddress(const curl_sockaddr* address, const std::function<bool(const std::string&)>& isPrivate) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    else if (address->family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    else return true;
    return isPrivate ? isPrivate(text) : IsPrivateHost(text);
}

}  // namespace

// The state of one Fetch call. Its pointers refer to Fetch's arguments and are valid only while
// that call runs.
struct GatewayUpstream::Transfer {
    const UpstreamRequest* request = nullptr;
    const std::function<bool(const UpstreamHead&)>* onHead = nullptr;
    const std::function<bool(const char*, std::size_t)>* onBody = nullptr;
    UpstreamHead* head = nullptr;
    CURL* curl = nullptr;
    std::size_t headerBytes = 0;
    std::size_t bodyBytes = 0;
    bool headDone = false;
    bool stopped = false;
    std::string why;

    // Runs onHead at most once; later calls just repeat its verdict. It waits for the body or the
    // end because only then is the head of the final response complete, and the connected address
    // known.
    bool FinishHead() {
        if (headDone) return !stopped;
        headDone = true;
        char* ip = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) head->primaryIp = ip;
        if (!(*onHead)(*head)) {
            stopped = true;
            why = "stopped";
        }
        return !stopped;
    }
};

std::string UpstreamHead::Header(const std::string& name) const {
    std::string wanted = Lower(name);
    for (const auto& h : headers)
        if (Lower(h.first) == wanted) return h.second;
    return std::string();
}

GatewayUpstream::GatewayUpstream() {
    static std::once_flag once;
    // libcurl's global set-up belongs to the whole process, so it runs once however many objects
    // are created, even from several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // May be null; Fetch tests for it and reports an error.
    m_curl = curl_easy_init();
}

GatewayUpstream::~GatewayUpstream() {
    if (m_curl) curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

std::size_t GatewayUpstream::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Counts across all heads of the transfer, so interim responses use up the same 32 KiB.
    t->headerBytes += n;
    if (t->headerBytes > kMaxHeaderBytes) {
        t->why = "response head too large";
        // Any return other than n makes libcurl abort the transfer; OnWrite uses the same rule.
        return 0;
    }
    std::string line = Trim(std::string(data, n));
    if (line.rfind("HTTP/", 0) == 0) {  // a new response (after 100 Continue, too)
        // Fields of an interim response must not mix with those of the final one.
        t->head->headers.clear();
        std::size_t space = line.find(' ');
        t->head->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        // For "HTTP/1.1 206 Partial Content" space is 8, the status is read from 9, and the next
        // space at 12 starts the reason. If no space was found, npos + 1 wraps to 0 and the search
        // finds nothing again.
        std::size_t reason = line.find(' ', space + 1);
        t->head->reason = reason == std::string::npos ? std::string() : line.substr(reason + 1);
    } else if (std::size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
        t->head->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return n;
}

std::size_t GatewayUpstream::OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->FinishHead()) return 0;
    t->bodyBytes += n;
    // Checked before delivery, so onBody never gets more than the limit: with a limit of 100 and
    // two pieces of 60 bytes, the second makes 120 and is refused whole.
    if (t->request->maxBodyBytes && t->bodyBytes > t->request->maxBodyBytes) {
        t->why = "response body too large";
        return 0;
    }
    if (!(*t->onBody)(data, n)) {
        t->stopped = true;
        t->why = "stopped";
        return 0;
    }
    return n;
}

// A non-zero return aborts the transfer. libcurl also calls this while no data flows, so a cancel
// takes effect on a stalled connection; why stays empty and Fetch reports libcurl's text.
int GatewayUpstream::OnProgress(void* user, int64_t, int64_t, int64_t, int64_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->request->cancelled && t->request->cancelled() ? 1 : 0;
}

// Called for each address libcurl tries, before connecting. With a proxy set, the address seen
// here is the proxy's.
int GatewayUpstream::OnOpenSocket(void* user, int purpose, void* address) {
    auto* t = static_cast<Transfer*>(user);
    auto* a = static_cast<curl_sockaddr*>(address);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    if (t->request->refusePrivate && PrivateSocketAddress(a, t->request->isPrivate)) {
        t->why = "refused: the seed resolves to a private address";
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs the process starts.
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

bool GatewayUpstream::Fetch(const UpstreamRequest& request, const std::function<bool(const UpstreamHead&)>& onHead,
                            const std::function<bool(const char*, std::size_t)>& onBody, UpstreamHead& head,
                            std::string& error) {
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!curl) {
        error = "no transfer handle";
        return false;
    }
    head = UpstreamHead();
    Transfer t;
    t.request = &request;
    t.onHead = &onHead;
    t.onBody = &onBody;
    t.head = &head;
    t.curl = curl;
    // Clears the options of the previous call, including pointers to its finished Transfer, but
    // keeps live connections for reuse.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
    // Other schemes, https included, make the transfer fail.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Less than 1 byte per second over 60 seconds ends the transfer. There is no limit on total
    // time, so a long download may run as long as data arrives.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
    if (!request.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &GatewayUpstream::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &GatewayUpstream::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &GatewayUpstream::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // libcurl calls the progress function only when this is 0; without it, cancelled would not be
    // consulted.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &GatewayUpstream::OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
    CURLcode result = curl_easy_perform(curl);
    // Without a body OnWrite never ran, so onHead gets its call here, and its refusal counts as a
    // failure. Statuses such as 404 are not failures at this level; the caller judges head.status.
    if (result == CURLE_OK && !t.FinishHead()) result = CURLE_WRITE_ERROR;
    if (result != CURLE_OK) {
        error = t.why.empty() ? curl_easy_strerror(result) : t.why;
        return false;
    }
    return true;
}

}  // namespace BitTorrent
}  // namespace Shared
