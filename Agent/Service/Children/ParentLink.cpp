/*
 * Connects a child Agent to its parent over local HTTP and asks a retail Agent to stop.
 * ConnectToParent repeats a two-step attempt until it succeeds or the time is up: ReadParentInfo
 * fills a RemoteAgentInfo with the parent's pid and token, then RegisterWithParent, if wanted,
 * uses both to post this process's details. The order matters, because the post needs the token
 * that the first step learns. ShutdownRetailAgent reuses only the reading step, with a record of
 * its own.
 */
#include "Agent/Service/Children/ParentLink.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "Agent/Service/Admin/RootFileSafety.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentMain.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Http/Communication.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/AgentEvent.h"
#include "Agent/Service/Tasks/EventManager.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

// The record is built on the first call, and later calls return the same object, so what one
// caller stores there the others see.
RemoteAgentInfo& GetParentAgentInfo() {
    static RemoteAgentInfo info;
    return info;
}

namespace Communication {

namespace {

constexpr unsigned kFirstTimeoutMs = 1000;
// Doubling stops here: an attempt never waits longer than the whole link may take.
constexpr unsigned kLongestTimeoutMs = 30000;
constexpr uint32_t kConnectForMs = 30000;
constexpr unsigned kRetryPauseMs = 100;
constexpr int kForcedShutdownPeriodMs = 300000;
constexpr unsigned kRetailShutdownTimeoutMs = 1000;

}  // namespace

unsigned NextAttemptTimeout(unsigned timeoutMs) {
    // Comparing with half the limit before doubling keeps the product from overflowing or passing
    // the limit. From 1000 the series is 2000, 4000, 8000, 16000; since 16000 is at least 15000,
    // the next is 30000, and it stays there.
    return timeoutMs >= kLongestTimeoutMs / 2 ? kLongestTimeoutMs : timeoutMs * 2;
}

// Members of another kind or name are skipped and leave their fields as they were; of duplicates
// the last one wins. A "port" in the object replaces the port the caller had set, so later
// requests made with this record go there.
void ReadAgentInfo(RemoteAgentInfo& info, const json::Object& object) {
    for (const json::Object::Member& member : object) {
        if (JsonIsString(member.element)) {
            const std::string& text = member.element.CastTo<json::String>().Value();
            if (IsMemberNamed(member.name, "authorization")) info.authorization = text;
            else if (IsMemberNamed(member.name, "type")) info.type = text;
        } else if (JsonIsNumber(member.element)) {
            int number = NumberToInt(member.element.CastTo<json::Number>().Value());
            if (IsMemberNamed(member.name, "port")) info.port = number;
            else if (IsMemberNamed(member.name, "pid")) info.pid = number;
        }
    }
}

bool ReadParentInfo(RemoteAgentInfo& info, unsigned timeoutMs) {
    std::string answer;
    // No token is sent, because the parent's token is only learned from this answer.
    if (HttpGet(LocalUrl(info.port, "/agent"), std::string(), timeoutMs, answer) == 200) {
        json::JsonDocumentPtr document(json::JsonDocument::Create(answer.c_str()));
        if (document->IsValid()) ReadAgentInfo(info, document->Root());
    }
    // A pid of -1 is the record's default, so both the pid and the token must have been read
    // before the link counts as established.
    return info.pid != -1 && !info.authorization.empty();
}

bool RegisterWithParent(RemoteAgentInfo& info, unsigned timeoutMs) {
    // This runs before a token is issued, so a refusal here leaves no new entry in the registry.
    if (!Admin::IsListeningOn(info.pid, info.port)) {
        AgentErrorLog("AgentCommunication: The process %d does not serve port %d; not registering with it.\n", info.pid,
                      info.port);
        return false;
    }
    auto database = GetAgentDatabase();
    if (!database) return false;
    // Room for two characters per token byte and the closing NUL.
    char token[kAuthTokenSize * 2 + 1] = {};
    uint8_t bytes[kAuthTokenSize];
    // Two tokens are in play: this one is issued to the parent's pid, for its calls to us, while
    // info.authorization is the one we present to the parent. Formatting runs only if issuing
    // succeeded, so unset bytes are not turned into text.
    bool issued = database->Registry().IssueAuthToken(GetAgentBundleName().c_str(), bytes, info.pid) &&
                  FormatAuthToken(bytes, token, sizeof token);
    if (!issued) return false;

    std::string version = GetAgentVersion();
    std::string type = GetAgentType();
    char body[1024];
    // The member names must stay those that SpawnedResource::LoadRegistration reads. "admin"
    // follows the effective user id, which the parent checks against the process itself.
    std::snprintf(body, sizeof body,
                  "{\r\n\t\"pid\": %d,\r\n\t\"version\": \"%s\",\r\n\t\"admin\": %s,\r\n\t\"port\": %d,\r\n\t"
                  "\"authorization\": \"%s\",\r\n\t\"type\": \"%s\"\r\n}\r\n",
                  static_cast<int>(::getpid()), version.c_str(), ::geteuid() == 0 ? "true" : "false", GetAgentPort(),
                  token, type.c_str());
    std::string answer;
    int status = HttpPost(LocalUrl(info.port, "/spawned"), body, info.authorization, timeoutMs, answer);
    if (status == 200) return true;
    AgentLog("AgentCommunication: Received %d when posting child data to parent Agent.\n", status);
    return false;
}

bool ConnectToParent(RemoteAgentInfo& info, bool registerWithParent) {
    uint32_t start = Tarnwell::Time::GetTickMs();
    unsigned timeoutMs = kFirstTimeoutMs;
    // The clock is read only after an attempt, so at least one is made and the last may end after
    // the 30 seconds. Each round starts again with ReadParentInfo, even if only the registration
    // had failed.
    do {
        const char* message;
        if (ReadParentInfo(info, timeoutMs)) {
            if (!registerWithParent || RegisterWithParent(info, timeoutMs)) return true;
            message = "AgentCommunication: Could not send process information to parent Agent. Trying again.\n";
        } else {
            message = "AgentCommunication: Could not establish a connection to parent Agent. Trying again.\n";
        }
        AgentLog("%s", message);
        Tarnwell::Thread::Sleep(kRetryPauseMs);
        timeoutMs = NextAttemptTimeout(timeoutMs);
    } while (Tarnwell::Time::TickDiff(start, Tarnwell::Time::GetTickMs()) <= kConnectForMs);
    AgentErrorLog("AgentCommunication: Failed to establish a connection to the parent Agent on port %d.\n", info.port);
    return false;
}

void ScheduleForcedShutdown() {
    GetEventManager().RegisterPeriodicEvent(new ForcedShutdownEvent, kForcedShutdownPeriodMs, 0);
}

// The event is addressed by its name, so no pointer to it has to be kept after scheduling.
void ResetForcedShutdown() { GetEventManager().ResetPeriodicTimer(UriKey(kForcedShutdownEventName)); }

}  // namespace Communication

void ShutdownRetailAgent(int port) {
    // A local record keeps the process's own parent record untouched.
    RemoteAgentInfo info;
    info.port = port;
    // No registration is wanted here, only the other Agent's token and type. An Agent of any other
    // type on that port is left running. When nothing answers, this call blocks for the whole
    // connection period.
    if (!Communication::ConnectToParent(info, false) || ::strcasecmp(info.type.c_str(), "retail") != 0) return;
    std::string answer;
    int status =
        Communication::HttpDelete(Communication::LocalUrl(port, "/agent"), "{\r\n\t\"forced_shutdown\": true\r\n}\r\n",
                                  info.authorization, Communication::kRetailShutdownTimeoutMs, answer);
    if (status == 200)
        AgentLog("Performed Forced Shutdown of Retail Agent (pid %d) running on port %d.\n", info.pid, port);
    else AgentErrorLog("Failed Forced Shutdown of Retail Agent (pid %d) running on port %d.\n", info.pid, port);
}

}  // namespace Agent
