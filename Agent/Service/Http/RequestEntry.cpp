#include "Agent/Service/Http/RequestEntry.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Agent/Service/Http/RequestPeer.h"
#include "Agent/Service/App/AgentDat.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Auth/AuthToken.h"
#include "Agent/Service/Http/HttpProtocolServer.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Agent/Service/Text/StageReport.h"

namespace Agent {

namespace {

using DispatchHook = int (*)(const AgentRequest*, AgentResponse*);

constexpr int kStageRefused = 7;
constexpr size_t kPidSearchLength = 1024;
constexpr char kMimeJson[] = "mimetype: JSON";

// Written once before the accept thread exists, read by every request.
struct EntrySettings {
    bool browserFilter = true;
    int authorizationMode = kAuthorizationNormal;
    int recordedPort = 0;
    DispatchHook dispatch = nullptr;
};

EntrySettings g_settings;
std::mutex g_serverLock;  // guards g_server against a stop racing a start
std::unique_ptr<HttpProtocolServer> g_server;
std::atomic<int> g_boundPort{-1};  // read by requests without the lock

void* Reallocate(void* buffer, size_t size) { return std::realloc(buffer, size); }

bool IsBrowser(const std::string& headers) {
    return headers.find("Referer:") != std::string::npos || headers.find("User-Agent: Mozilla") != std::string::npos;
}

// The text after `at` up to the next "\n" (or the end).
std::string LineFrom(const std::string& text, size_t at) {
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool FindToken(const std::string& headers, uint8_t token[kAuthTokenSize]) {
    static const char kName[] = "Authorization:";
    size_t at = headers.find(kName);
    if (at == std::string::npos) return false;
    ParseAuthToken(TrimBlanks(LineFrom(headers, at + sizeof kName - 1)).c_str(), token);
    return true;
}

int HeaderPid(const std::string& headers) {
    std::string head = headers.substr(0, kPidSearchLength);
    for (size_t at = 0; at + 4 <= head.size(); ++at) {
        if (strncasecmp(head.c_str() + at, "pid:", 4) != 0) continue;
        // The header text always writes one blank after a name's colon.
        size_t start = at + 5;
        if (start > headers.size()) return -1;
        std::string value = TrimBlanks(LineFrom(headers, start));
        return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    }
    return -1;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The body as logged: the token's digits in either case become asterisks.
std::string MaskedBody(const char* body, const uint8_t token[kAuthTokenSize]) {
    std::string logged = body ? body : "";
    char digits[kAuthTokenSize * 2 + 1];
    if (IsZeroToken(token) || !FormatAuthToken(token, digits, sizeof digits)) return logged;
    std::string upper = digits, lower = digits;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string stars(upper.size(), '*');
    ReplaceAll(logged, upper, stars);
    ReplaceAll(logged, lower, stars);
    return logged;
}

uint16_t ServerPortForRegistry() {
    int port = g_boundPort.load(std::memory_order_acquire);
    return port > 0 ? static_cast<uint16_t>(port) : 0;
}

// A known token, or a new one for a client that introduces itself with a
// GET of "/agent". False means refuse.
bool Authorize(HttpRequest& request, const std::string& path, std::string& headers, uint8_t token[kAuthTokenSize]) {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return false;
    AuthorizedProcessRegistry& registry = database->Registry();
    if (FindToken(headers, token) && registry.CheckAuthToken(token)) return true;
    std::memset(token, 0, kAuthTokenSize);
    if (g_settings.authorizationMode != kAuthorizationNormal || request.GetVerb() != kVerbGet || path != "/agent")
        return false;
    if (!registry.AuthorizeClient(request.GetPeerAddress(), ServerPortForRegistry(), token, HeaderPid(headers)))
        return false;
    char digits[kAuthTokenSize * 2 + 1];
    if (!FormatAuthToken(token, digits, sizeof digits)) return false;
    headers += "Authorization:";
    headers += digits;
    headers += "\n";
    return true;
}

void Dispatch(const std::string& path, const std::string& headers, const std::string& query, HttpRequest& request,
              const uint8_t token[kAuthTokenSize], HttpReply& reply) {
    AgentResponse response;
    response.reallocate = &Reallocate;
    response.headerText = static_cast<char*>(Reallocate(nullptr, sizeof kMimeJson));
    if (response.headerText) {
        std::memcpy(response.headerText, kMimeJson, sizeof kMimeJson);
        response.headerCapacity = sizeof kMimeJson;
    }
    AgentRequest agentRequest;
    agentRequest.verb = request.GetVerb();
    agentRequest.path = path.c_str();
    agentRequest.query = query.c_str();
    agentRequest.headers = headers.c_str();
    agentRequest.body = request.GetBody() ? request.GetBody() : "";
    std::memcpy(agentRequest.token, token, kAuthTokenSize);

    {
        // Resources that obey only one process ("/admin") check who sent it.
        Admin::ScopedRequestPeer peer(request.GetPeerAddress(), ServerPortForRegistry());
        g_settings.dispatch(&agentRequest, &response);
    }

    if (response.body) reply.body += response.body;
    reply.status = response.status;
    std::string logged = MaskedBody(response.body, token);
    LogLine("Logs/Agent.log", "Response: %d\n%s\n", response.status, logged.c_str());
    std::free(response.body);
    std::free(response.headerText);
}

bool StartOn(HttpProtocolServer* server, uint16_t lowest, uint16_t highest, bool loopbackOnly) {
    return StartHttpProtocolServer(server, &HandleHttpRequest, 0, loopbackOnly, lowest, highest, nullptr);
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
    auto trim = [](const std::string& value, char c) {
        size_t first = value.find_first_not_of(c);
        if (first == std::string::npos) return std::string();
        return value.substr(first, value.find_last_not_of(c) - first + 1);
    };
    return trim(trim(text, ' '), '\t');
}

bool InitializeHttpProtocolServer(int& port, bool loopbackOnly, int authorizationMode) {
    g_settings.browserFilter = loopbackOnly;
    g_settings.authorizationMode = authorizationMode;
    LogLine("Logs/Agent.log", "Initialize HttpProtocol Server Called.\n");
    if (port == 0) {
        g_settings.recordedPort = ReadAgentDat(port);
        if (port == kServerDefaultPort) port = 0;
    }
    std::lock_guard<std::mutex> guard(g_serverLock);
    if (!g_server) g_server = std::make_unique<HttpProtocolServer>();
    g_settings.dispatch = &DispatchRequest;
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
        std::lock_guard<std::mutex> guard(g_serverLock);
        server = std::move(g_server);
    }
    if (!server) return false;
    StopHttpProtocolServer(server.get());
    g_boundPort.store(-1, std::memory_order_release);
    return true;
}

int GetServerPort() { return g_boundPort.load(std::memory_order_acquire); }

int GetRecordedPortChange() {
    int port = GetServerPort();
    return g_settings.recordedPort == port ? 0 : g_settings.recordedPort;
}

bool HandleHttpRequest(HttpRequest& request, HttpReply& reply) {
    std::string path = request.GetPath() ? request.GetPath() : "";
    std::string query = request.GetQueryValuesText();
    std::string headers = request.GetHeaderText();
    if (g_settings.browserFilter && IsBrowser(headers)) return false;

    uint8_t token[kAuthTokenSize] = {};
    if (g_settings.authorizationMode != kAuthorizationNone && !Authorize(request, path, headers, token)) {
        StageReport::Report(kStageRefused, 0);
        reply.status = 401;
        return true;
    }
    if (g_settings.dispatch) Dispatch(path, headers, query, request, token, reply);
    return true;
}

}  // namespace Agent
