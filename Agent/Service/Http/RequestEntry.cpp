/*
 * Starts and stops the local HTTP server and stands between it and the resource dispatch.
 * CheckHttpHead judges a request by its head and leaves the result in a thread-local;
 * HandleHttpRequest takes it up on the same thread, settles the token and calls Dispatch, which
 * turns the answer into the reply. The settings must be filled before the server starts, because
 * requests read them without a lock. A mutex guards the server pointer, while the bound port is an
 * atomic.
 */
#include "Agent/Service/Http/RequestEntry.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Agent/Service/App/AgentDat.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/Auth/AuthToken.h"
#include "Agent/Service/Http/HttpProtocolServer.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Agent/Service/Http/RequestPeer.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Service/Tree/LogMask.h"

namespace Agent {

namespace {

using DispatchHook = int (*)(const AgentRequest*, AgentResponse*);

constexpr int kStageRefused = 7;
constexpr char kMimeJson[] = "mimetype: JSON";

// Written once before the accept thread exists, read by every request.
struct EntrySettings {
    bool browserFilter = true;
    int authorizationMode = kAuthorizationNormal;
    int recordedPort = 0;
    DispatchHook dispatch = nullptr;
};

EntrySettings g_settings;
// guards g_server against a stop racing a start
std::mutex& ServerLock() {
    // Never deleted, so the mutex stays usable even for a stop that runs during the process's
    // static destruction.
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::unique_ptr<HttpProtocolServer> g_server;
std::atomic<int> g_boundPort{-1};  // read by requests without the lock

// Handed to the resources to grow the response's buffers. Dispatch releases those with free(), so
// the memory has to come from the malloc family.
void* Reallocate(void* buffer, size_t size) { return std::realloc(buffer, size); }

// The value of the header `name` (any case) in "Name: value\n" lines; false
// when there is none. Only whole names at a line's start count.
bool HeaderValue(const std::string& headers, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    for (size_t at = 0; at < headers.size();) {
        size_t end = headers.find('\n', at);
        if (end == std::string::npos) end = headers.size();
        // The length test comes first and keeps the index of the colon inside the line. Looking
        // for "Host", the line "Host: localhost" matches and gives "localhost", while "Hostname:
        // x" fails because its fifth character is no colon. The first matching line wins.
        if (end - at > length && headers[at + length] == ':' && strncasecmp(headers.c_str() + at, name, length) == 0) {
            value = TrimBlanks(headers.substr(at + length + 1, end - at - length - 1));
            return true;
        }
        at = end + 1;
    }
    return false;
}

// "127.0.0.1", "localhost" or "[::1]", with or without a port.
bool IsLoopbackAuthority(std::string authority) {
    size_t colon = authority.rfind(':');
    // A ']' after the last colon means that the colon belongs to the IPv6 address and no port
    // follows: "[::1]" is kept whole, while "[::1]:1119" is split into "[::1]" and "1119".
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        authority.resize(colon);
    }
    return authority == "127.0.0.1" || strcasecmp(authority.c_str(), "localhost") == 0 || authority == "[::1]";
}

// An origin is "scheme://authority"; only our own loopback names may send one.
bool IsLoopbackOrigin(const std::string& origin) {
    size_t scheme = origin.find("://");
    // An origin without a scheme, such as the "null" that browsers send for opaque origins, is no
    // loopback origin.
    if (scheme == std::string::npos) return false;
    std::string rest = origin.substr(scheme + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // A slash that is still there after the trailing one is gone means a path, which an origin
    // does not have.
    return rest.find('/') == std::string::npos && IsLoopbackAuthority(rest);
}

// A browser, or a page that reached us under another name (DNS rebinding):
// refused without a byte.
bool IsBrowser(const std::string& headers) {
    std::string value;
    if (HeaderValue(headers, "Referer", value)) return true;
    if (HeaderValue(headers, "User-Agent", value) && strncasecmp(value.c_str(), "Mozilla", 7) == 0) return true;
    if (HeaderValue(headers, "Host", value) && !IsLoopbackAuthority(value)) return true;
    return HeaderValue(headers, "Origin", value) && !IsLoopbackOrigin(value);
}

// True says only that the header is there, not that its text parsed or that the token is known;
// callers pass a zeroed buffer and ask the registry afterwards.
bool FindToken(const std::string& headers, uint8_t token[kAuthTokenSize]) {
    std::string value;
    if (!HeaderValue(headers, "Authorization", value)) return false;
    ParseAuthToken(value.c_str(), token);
    return true;
}

// -1 when the header is missing; a value that does not start with a number gives 0 from strtol.
int HeaderPid(const std::string& headers) {
    std::string value;
    if (!HeaderValue(headers, "PID", value)) return -1;
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

// What the head check of this thread's request found, so that the handler
// of the same request, a moment later, does not look again.
struct HeadChecked {
    int requestId = 0;
    bool passed = false;     // no browser
    bool liveToken = false;  // `token` was live
    uint8_t token[kAuthTokenSize] = {};
};
// Works without a lock because the head check and the handler of one request run on the same
// thread.
thread_local HeadChecked t_headChecked;

// Taken once, by the handler of the request the head check looked at.
HeadChecked TakeHeadChecked(const HttpRequest& request) {
    HeadChecked checked = t_headChecked;
    t_headChecked.passed = false;
    // A result left by another request on this thread must not count for this one. Clearing
    // `passed` makes the handler repeat the browser check and ask the registry about the token.
    if (checked.requestId != request.GetId()) checked.passed = false;
    return checked;
}

uint16_t ServerPortForRegistry() {
    int port = g_boundPort.load(std::memory_order_acquire);
    // -1 would turn into 65535 as a uint16_t, so an unbound port is given as 0.
    return port > 0 ? static_cast<uint16_t>(port) : 0;
}

// A known token, or a new one for a client that introduces itself with a
// GET of "/agent". False means refuse.
bool Authorize(HttpRequest& request, const std::string& path, std::string& headers, const HeadChecked& checked,
               uint8_t token[kAuthTokenSize]) {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return false;
    AuthorizedProcessRegistry& registry = database->Registry();
    uint8_t presented[kAuthTokenSize] = {};
    const bool carried = FindToken(headers, presented);
    // The head check's result is reused only when the token presented now has the same bytes as
    // the one it found live; otherwise the registry is asked again.
    const bool checkedLive = checked.passed && checked.liveToken && TokensEqual(checked.token, presented);
    if (carried && (checkedLive || registry.CheckAuthToken(presented))) {
        std::memcpy(token, presented, kAuthTokenSize);
        return true;
    }
    // From here on the buffer holds zeros until AuthorizeClient fills it.
    std::memset(token, 0, kAuthTokenSize);
    if (g_settings.authorizationMode != kAuthorizationNormal || request.GetVerb() != kVerbGet || path != "/agent")
        return false;
    if (!registry.AuthorizeClient(request.GetPeerAddress(), ServerPortForRegistry(), token, HeaderPid(headers),
                                  carried ? presented : nullptr))
        return false;
    char digits[kAuthTokenSize * 2 + 1];
    if (!FormatAuthToken(token, digits, sizeof digits)) return false;
    // The new token is added as a header line, so the resource finds it in the header text like
    // one the client sent. The text's lines end in "\n", so this starts a line of its own.
    headers += "Authorization:";
    headers += digits;
    headers += "\n";
    return true;
}

void Dispatch(const std::string& path, const std::string& headers, const std::string& query, HttpRequest& request,
              const uint8_t token[kAuthTokenSize], HttpReply& reply) {
    AgentResponse response;
    response.reallocate = &Reallocate;
    // The header buffer starts with the JSON type and its terminating zero, 15 bytes in all, and
    // its capacity tells a resource when it has to reallocate. When the allocation fails, the
    // request goes on without header text.
    response.headerText = static_cast<char*>(Reallocate(nullptr, sizeof kMimeJson));
    if (response.headerText) {
        std::memcpy(response.headerText, kMimeJson, sizeof kMimeJson);
        response.headerCapacity = sizeof kMimeJson;
    }
    AgentRequest agentRequest;
    agentRequest.verb = request.GetVerb();
    // These pointers are borrowed from strings of the caller, which outlive the dispatch call.
    agentRequest.path = path.c_str();
    agentRequest.query = query.c_str();
    agentRequest.headers = headers.c_str();
    agentRequest.body = request.GetBody() ? request.GetBody() : "";
    std::memcpy(agentRequest.token, token, kAuthTokenSize);

    {
        // Resources that obey only one process ("/admin") check who sent it.
        Admin::ScopedRequestPeer peer(request.GetPeerAddress(), ServerPortForRegistry());
        // The return value is not needed: the outcome reaches the reply through the response's
        // status and body.
        g_settings.dispatch(&agentRequest, &response);
    }

    if (response.body) reply.body += response.body;
    reply.status = response.status;
    std::string logged = BodyForLog(response.body, token);
    LogLine("Logs/Agent.log", "Response: %d\n%s\n", response.status, logged.c_str());
    // Both buffers belong to this function once the dispatch is over, wherever they were last
    // reallocated; the body has been copied into the reply by now.
    std::free(response.body);
    std::free(response.headerText);
}

// Decided before the body is read: a browser gets nothing, a caller without
// a live token (other than one introducing itself) gets 401, so neither can
// make the Agent take in a large body.
bool CheckHttpHead(HttpRequest& request, HttpReply& reply) {
    // Cleared before anything can return, so a refused browser leaves no earlier request's result
    // behind.
    t_headChecked.passed = false;
    std::string headers = request.GetHeaderText();
    if (g_settings.browserFilter && IsBrowser(headers)) {
        reply.answer = false;
        return false;
    }
    HeadChecked& checked = t_headChecked;
    checked.requestId = request.GetId();
    checked.passed = true;
    checked.liveToken = false;
    if (g_settings.authorizationMode == kAuthorizationNone) return true;
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    uint8_t token[kAuthTokenSize] = {};
    if (database && FindToken(headers, token) && database->Registry().CheckAuthToken(token)) {
        checked.liveToken = true;
        std::memcpy(checked.token, token, kAuthTokenSize);
        return true;
    }
    const char* path = request.GetPath() ? request.GetPath() : "";
    // A client introducing itself passes with `liveToken` still false; Authorize gives it a token
    // once the handler runs.
    if (database && g_settings.authorizationMode == kAuthorizationNormal && request.GetVerb() == kVerbGet &&
        std::strcmp(path, "/agent") == 0)
        return true;
    StageReport::Report(kStageRefused, 0);
    reply.status = 401;
    return false;
}

bool StartOn(HttpProtocolServer* server, uint16_t lowest, uint16_t highest, bool loopbackOnly) {
    return StartHttpProtocolServer(server, &HandleHttpRequest, 0, loopbackOnly, lowest, highest, nullptr);
}

}  // namespace

// Spaces come off both ends first, then tabs, so " \tJSON " gives "JSON". Text of nothing but
// blanks gives an empty string.
std::string TrimBlanks(const std::string& text) {
    auto trim = [](const std::string& value, char c) {
        size_t first = value.find_first_not_of(c);
        if (first == std::string::npos) return std::string();
        return value.substr(first, value.find_last_not_of(c) - first + 1);
    };
    return trim(trim(text, ' '), '\t');
}

// `port` goes in as the wanted port, 0 for none in particular, and comes out as the bound one on
// success. The browser filter is on exactly when the server listens on loopback only.
bool InitializeHttpProtocolServer(int& port, bool loopbackOnly, int authorizationMode) {
    g_settings.browserFilter = loopbackOnly;
    g_settings.authorizationMode = authorizationMode;
    LogLine("Logs/Agent.log", "Initialize HttpProtocol Server Called.\n");
    if (port == 0) {
        g_settings.recordedPort = ReadAgentDat(port);
        // The default port is treated as no wish at all: the first attempt below is skipped and
        // the fallback port is tried first.
        if (port == kServerDefaultPort) port = 0;
    }
    std::lock_guard<std::mutex> guard(ServerLock());
    if (!g_server) g_server = std::make_unique<HttpProtocolServer>();
    g_server->SetHeadCheck(&CheckHttpHead);
    const int limit = GetAgentSettings().httpConnectionLimit;
    g_server->SetConnectionLimit(limit > 0 ? limit : HttpProtocolServer::kDefaultConnectionLimit);
    g_settings.dispatch = &DispatchRequest;
    // Tries the wanted port, then the fallback port, then the fallback range, and stops at the
    // first that starts. The range test comes before the narrowing to uint16_t, where 70000 would
    // turn into 4464.
    bool started = (port > 0 && port <= 65535 && StartOn(g_server.get(), port, port, loopbackOnly)) ||
                   StartOn(g_server.get(), kFallbackPort, kFallbackPort, loopbackOnly) ||
                   StartOn(g_server.get(), kFallbackRangeLowest, kFallbackRangeHighest, loopbackOnly);
    if (!started) return false;
    port = g_server->Port();
    g_boundPort.store(port, std::memory_order_release);
    WriteAgentDat(port);
    LogLine("Logs/Agent.log", "Agent started on port #%d\n", port);
    return true;
}

bool StopHttpServer() {
    std::unique_ptr<HttpProtocolServer> server;
    {
        std::lock_guard<std::mutex> guard(ServerLock());
        // Only the pointer is taken under the lock. Stopping waits for every request in service,
        // and a second stop meanwhile finds no server and returns false at once.
        server = std::move(g_server);
    }
    if (!server) return false;
    StopHttpProtocolServer(server.get());
    // Reset only after the stop has waited for the requests, so those still in service keep seeing
    // the port they came in on.
    g_boundPort.store(-1, std::memory_order_release);
    return true;
}

int GetServerPort() { return g_boundPort.load(std::memory_order_acquire); }

// With 1120 recorded and 1121 bound this gives 1120; with both the same, or nothing recorded, it
// gives 0.
int GetRecordedPortChange() {
    int port = GetServerPort();
    return g_settings.recordedPort == port ? 0 : g_settings.recordedPort;
}

bool HandleHttpRequest(HttpRequest& request, HttpReply& reply) {
    std::string path = request.GetPath() ? request.GetPath() : "";
    std::string query = request.GetQueryValuesText();
    std::string headers = request.GetHeaderText();
    const HeadChecked checked = TakeHeadChecked(request);
    // The headers are searched for browser marks only when the head check has not already passed
    // this request. False closes the connection without a response.
    if (g_settings.browserFilter && !checked.passed && IsBrowser(headers)) return false;

    uint8_t token[kAuthTokenSize] = {};
    if (g_settings.authorizationMode != kAuthorizationNone && !Authorize(request, path, headers, checked, token)) {
        StageReport::Report(kStageRefused, 0);
        reply.status = 401;
        // True although the request is refused, because the 401 has to be sent.
        return true;
    }
    if (g_settings.dispatch) Dispatch(path, headers, query, request, token, reply);
    return true;
}

}  // namespace Agent
