/*
 * Talks to the Agent over HTTP on the local host: an operation becomes a GET, POST or DELETE whose
 * JSON reply fills a typed result. The constructor makes a locator and runs it once; requests then
 * take the port from the locator and send the process-wide token, which the running check and the
 * status query renew from the Agent's reply. Perform lets transport exceptions through to its
 * caller, while the running check, the stop and the status query catch EngineException and log it.
 */
#include "Bootstrapper/AgentLink/SetupAgentClient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "Bootstrapper/AgentLink/CommandResults.h"
#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/AgentClient/AsyncStatusCheck.h"
#include "Launcher/Backend/AgentClient/JsonAccess.h"
#include "Launcher/Backend/AgentClient/Transport.h"
#include "Shared/Json/Elements.h"
#include "Shared/Json/Writer.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Bootstrapper {
namespace {

using Aurelis::BackendCommand;
using Aurelis::CreateResult;
using Aurelis::EngineException;
using Aurelis::ResultHandle;
using Token = Aurelis::AgentClient::AuthorizationToken;
namespace Transport = Aurelis::Transport;

// Bodies as a 1024-byte buffer holds them.
constexpr std::size_t kBodyBound = 1023;

// The lock and the path below it are made at first use and never destroyed, so a thread that still
// runs while the process exits can go on using them.
std::mutex& OverrideLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::string& PathOverride() {
    static auto* path = new std::string;
    return *path;
}

const char* ClientLog() { return Aurelis::AgentClient::GetLogPath(); }

// A missing parameter and an empty one look the same here; the operations that must tell them
// apart search the map themselves.
std::string Param(const BackendCommand& command, const char* name) {
    auto it = command.params.find(name);
    return it == command.params.end() ? std::string() : it->second;
}

// A body of 1023 bytes passes whole, one of 1024 loses its last byte. The bound counts bytes, not
// characters.
std::string Bounded(std::string body) {
    if (body.size() > kBodyBound) body.resize(kBodyBound);
    return body;
}

enum class Verb { kGet, kPost, kDelete };

// One request: false for no answer (an HTTP error status of a GET or a
// DELETE among them); other failures throw.
struct Exchange {
    // Holds the reply's fields only when parsed is true.
    json::Object object;
    bool parsed = false;
    // Kept after Run because the launch operation judges the HTTP status as well as the reply's
    // own error code.
    long status = 0;

    bool Run(Verb verb, const std::string& url, const std::string& body = std::string()) {
        std::string reply;
        int curlCode = 0;
        // Read anew for each request, since the reply to an earlier one may have replaced the
        // token.
        const std::string token = Token::Get();
        bool sent = false;
        switch (verb) {
            case Verb::kGet: sent = Transport::Get(token.c_str(), url.c_str(), reply, curlCode, status); break;
            case Verb::kPost:
                sent = Transport::Post(token.c_str(), url.c_str(), body.c_str(), reply, curlCode, status);
                break;
            case Verb::kDelete: sent = Transport::Delete(token.c_str(), url.c_str(), reply, curlCode, status); break;
        }
        if (!sent) {
            // ThrowError comes back for the failures that count as no answer, so the return below
            // it is reached and carries them to the caller as false.
            Transport::ThrowError(curlCode, url.c_str(),
                                  verb == Verb::kGet    ? "GET"
                                  : verb == Verb::kPost ? "POST"
                                                        : "DELETE",
                                  status);
            return false;
        }
        // A reply that does not parse still counts as answered: Run returns true and leaves parsed
        // false. Callers that need fields from the reply have to test both.
        parsed = Aurelis::AgentClient::ParseReply(reply, object);
        return true;
    }
};

int ReadInt(const json::Object& object, const char* name, int fallback) {
    int value = fallback;
    Aurelis::AgentClient::ReadInteger(object, name, value);
    return value;
}

// The Agent's update states as the engine's: 1001 downloading (2), 1003
// applying (3), 1004 done (4), 1007 (1), 1100 impeded (5); 1200 to 1202
// failed.
void ReadClientUpdate(const json::Object& object, ClientUpdateResult& result) {
    const int state = ReadInt(object, "state", 0);
    const int error = ReadInt(object, "error", 0);
    switch (state) {
        case 1001: result.state = 2; break;
        case 1003: result.state = 3; break;
        case 1004:
            result.state = 4;
            result.complete = true;
            break;
        case 1007: result.state = 1; break;
        case 1100:
            // An impediment hands over its code but leaves the error flag unset, which lets the
            // caller tell a held-up update from a failed one.
            result.state = 5;
            result.errorCode = error;
            break;
        default:
            // A state outside the known ones, or 0 for a reply without a state, sets neither state
            // nor flag; progress and the critical flag are still read below.
            if (state >= 1200 && state <= 1202) {
                result.error = true;
                result.errorCode = error;
            }
            break;
    }
    Aurelis::JsonAccess::ReadDouble(object, "progress", result.progress);
    Aurelis::JsonAccess::ReadBool(object, "critical_update", result.criticalUpdate);
}

}  // namespace

AgentClient::AgentClient(const std::string& path, const std::string& locale, LogCallback log,
                         const std::string& context) {
    // Must come before EnsureAgent at the end of this constructor, which can already send requests
    // through libcurl.
    curl_global_init(CURL_GLOBAL_ALL);
    std::string start = path;
    {
        std::lock_guard<std::mutex> hold(OverrideLock());
        // An empty override means none, so setting an empty path makes later clients use their own
        // argument again.
        if (!PathOverride().empty()) start = PathOverride();
    }
    m_locator = std::make_unique<Agent::AsyncStatusCheck>(std::string(), start, locale);
    Agent::AsyncStatusCheck::Revision revision;
    revision.defaultPort = kDefaultPort;
    revision.channelOption = false;
    // The function pointer is captured by value, so the hook stays valid after the constructor's
    // parameters are gone.
    if (log) revision.onStart = [log](const std::string& bundle) { log(bundle.c_str()); };
    m_locator->SetRevision(revision);
    // The result is dropped: construction completes even when no Agent was found or started, and a
    // caller that needs one has to ask again. The revision must already be set, as this is the
    // locator's first run.
    EnsureAgent(context);
}

void AgentClient::SetPathOverride(const std::string& path) {
    std::lock_guard<std::mutex> hold(OverrideLock());
    PathOverride() = path;
}

// The port is asked for on each call because it can change after a reset. The address ends in a
// slash, on which the operations' paths rely; with port 65535 it takes 23 characters of the 64.
std::string AgentClient::Base() const {
    char url[64];
    std::snprintf(url, sizeof url, "http://127.0.0.1:%d/", m_locator->Port());
    return url;
}

// The locator's check (or start) answers for the Agent; the running check
// then takes the token the Agent hands this process.
bool AgentClient::EnsureAgent(const std::string&) {
    if (!m_locator->CheckOrStart()) return false;
    // Called for the token only; its result is ignored, so the locator's answer alone decides what
    // is returned.
    AgentRunning();
    return true;
}

// True only for a reply that parses; an HTTP error status, an unreadable body and an
// EngineException all give false. A reply that yields no authorization text leaves the current
// token in place.
bool AgentClient::AgentRunning() {
    try {
        Exchange exchange;
        if (!exchange.Run(Verb::kGet, Base() + "agent") || !exchange.parsed) return false;
        std::string token;
        if (Aurelis::AgentClient::ReadString(exchange.object, "authorization", token)) Token::Set(token);
        return true;
    } catch (const EngineException& e) {
        Tarnwell::Log::Printf(2, ClientLog(), "AgentRunning Engine Exception: %s\n\n", e.GetMessage());
        return false;
    }
}

void AgentClient::StopAgent() {
    // Besides sparing a request when nobody answers, this check renews the token that the DELETE
    // below sends.
    if (!AgentRunning()) return;
    const std::string url = Base() + "agent";
    std::string reply;
    // Declared outside the try block so that the handler can log both codes. The caller is not
    // told of a failed stop.
    int curlCode = 0;
    long status = 0;
    try {
        if (!Transport::Delete(Token::Get().c_str(), url.c_str(), reply, curlCode, status))
            Transport::ThrowError(curlCode, url.c_str(), "DELETE", status);
    } catch (const EngineException& e) {
        Tarnwell::Log::Printf(2, ClientLog(),
                              "****************************************\nStop Agent Engine Exception: %s\n"
                              "CURL RESULT: %d HTTP RESULT: %ld\n\n",
                              e.GetMessage(), curlCode, status);
    }
}

// The state passed in is also the fallback: if the reply yields none, it stays as it was, while
// error falls back to 0. Without a usable reply, progress and error keep the caller's values and
// only state changes.
void AgentClient::AgentUpdateStatus(double& progress, int& state, int& error) {
    try {
        Exchange exchange;
        if (!exchange.Run(Verb::kGet, Base() + "agent") || !exchange.parsed) {
            m_locator->Reset();  // a restarted Agent may listen elsewhere
            state = kStateNoAnswer;
            return;
        }
        Aurelis::JsonAccess::ReadDouble(exchange.object, "progress", progress);
        state = ReadInt(exchange.object, "state", state);
        error = ReadInt(exchange.object, "error", 0);
        std::string token;
        if (Aurelis::AgentClient::ReadString(exchange.object, "authorization", token)) Token::Set(token);
    } catch (const EngineException& e) {
        Tarnwell::Log::Printf(2, ClientLog(), "AgentUpdateStatus Engine Exception: %s\n\n", e.GetMessage());
        // The locator is reset for either kind of failure. A timeout or an HTTP or connection
        // failure is then reported as 404, anything else as 400.
        m_locator->Reset();
        state = e.GetCode() == Aurelis::kEngineTimeout || e.GetCode() == Aurelis::kEngineHttpOrConnect
                    ? kStateNoAnswer
                    : kStateClientError;
    }
}

// Each known operation creates its typed result before sending, so the handle is filled even if
// the request then fails or throws. An unknown operation leaves the handle alone and returns
// false.
bool AgentClient::Perform(const BackendCommand& command, ResultHandle& handle) {
    const std::string base = Base();
    const std::string& uid = command.uid;
    Exchange exchange;
    switch (command.type) {
        case kOpRegisterClient: {
            auto* result = CreateResult<Aurelis::OutcomeResult>(command, handle);
            auto data = command.params.find("install_data");
            if (data == command.params.end())
                throw EngineException(Aurelis::kEngineUnknownFailure, "Missing Install Data");
            if (!exchange.Run(Verb::kPost, base + "install", Bounded(data->second))) return false;
            // A reply that does not parse counts as code 0 and so as success; a parsed error of 5
            // makes the operation return false with 5 kept in the result.
            result->errorCode = exchange.parsed ? ReadInt(exchange.object, "error", 0) : 0;
            result->SetSucceeded(result->errorCode == 0);
            return result->Succeeded();
        }
        case kOpGamePresent: {
            auto* result = CreateResult<ClientRecordResult>(command, handle);
            if (!exchange.Run(Verb::kGet, base + "game/" + uid) || !exchange.parsed) return false;
            // Reached only with a parsed record, so an HTTP error for this uid returns false
            // before present is set.
            result->present = true;
            result->currentVersion = ReadInt(exchange.object, "current_version", 0);
            Aurelis::AgentClient::ReadString(exchange.object, "install_dir", result->installDir);
            Aurelis::AgentClient::ReadString(exchange.object, "launch_path", result->launchPath);
            return true;
        }
        case kOpGameRunning: {
            auto* result = CreateResult<Aurelis::GameRunningResult>(command, handle);
            if (!exchange.Run(Verb::kGet, base + "gamesession/" + uid)) return false;
            // The answer itself is the proof of a session; the body is not looked at, so it need
            // not parse.
            result->running = true;
            return true;
        }
        case kOpStartUpdate: {
            CreateResult<Aurelis::OutcomeResult>(command, handle);
            const std::string text = "{ \n\t\"monitor_pid\":" + std::to_string(::getpid()) + ",\n\t\"uid\":\"" +
                                     json::Writer::Escape(uid) + "\"\n}\n";
            // True means only that the Agent took the request. How the update goes is learned by
            // polling with kOpUpdateProgress.
            return exchange.Run(Verb::kPost, base + "update", Bounded(text));
        }
        case kOpLaunch: {
            auto* result = CreateResult<Aurelis::LaunchResult>(command, handle);
            auto post = command.params.find("postdata");
            // Given postdata replaces the whole default body; the command's uid is not added to
            // it.
            const std::string body =
                post != command.params.end() ? post->second : "{\"uid\":\"" + json::Writer::Escape(uid) + "\"}";
            if (!exchange.Run(Verb::kPost, base + "gamesession", Bounded(body))) return false;
            if (exchange.parsed) {
                result->errorCode = ReadInt(exchange.object, "error", 0);
                Aurelis::AgentClient::ReadString(exchange.object, "conflict_uri", result->message);
            }
            // Both levels must agree: status 200 with error 5 is a failed launch, and the conflict
            // address read above stays in the result's message.
            result->SetSucceeded(exchange.status >= 200 && exchange.status <= 299 && result->errorCode == 0);
            return result->Succeeded();
        }
        case kOpResolveUpdateConflict:
        case kOpResolveLaunchConflict: {
            CreateResult<Aurelis::OutcomeResult>(command, handle);
            const std::string uri = Param(command, "conflictUri");
            // Keeps exactly one slash at the joint: with a base ending in ":1119/", both "/a/7"
            // and "a/7" give ":1119/a/7".
            const std::string url = (!uri.empty() && uri[0] == '/' ? base.substr(0, base.size() - 1) : base) + uri;
            return exchange.Run(Verb::kDelete, url);
        }
        case kOpUpdateProgress: {
            auto* result = CreateResult<ClientUpdateResult>(command, handle);
            if (!exchange.Run(Verb::kGet, base + "update/" + uid) || !exchange.parsed) return false;
            // The operation returns true even when the Agent reports a failed update; the caller
            // has to look at the result's error flag.
            ReadClientUpdate(exchange.object, *result);
            return true;
        }
        default: return false;
    }
}

}  // namespace Bootstrapper
