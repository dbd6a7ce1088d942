// The engine's operations as Agent requests.
#include "Launcher/Backend/AgentClient/AgentClient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "Launcher/Backend/AgentClient/AsyncStatusCheck.h"
#include "Launcher/Backend/AgentClient/Transport.h"
#include "Launcher/Backend/AgentClient/VersionXml.h"
#include "Shared/Json/Elements.h"
#include "Shared/Json/Writer.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Aurelis {

namespace {

constexpr std::size_t kBodyBound = 1023;       // bodies as a 1024-byte buffer holds them
constexpr std::size_t kLargeBodyBound = 8191;  // ops 21 and 22

std::mutex g_tokenLock;
std::string g_token;

std::string Param(const BackendCommand& command, const char* name) {
    auto it = command.params.find(name);
    return it == command.params.end() ? std::string() : it->second;
}

// A value for a string member of a hand-written body.
std::string Text(const std::string& value) { return json::Writer::Escape(value); }
// A value for a boolean member: only "true" is true.
const char* Flag(const std::string& value) { return value == "true" ? "true" : "false"; }

std::string Bounded(std::string body, std::size_t bound) {
    if (body.size() > bound) body.resize(bound);
    return body;
}

}  // namespace

struct AgentClient::Impl {
    explicit Impl(const AgentClientSettings& settings)
        : settings(settings), locator(std::string(), settings.launcherPath, settings.locale) {}
    AgentClientSettings settings;
    Agent::AsyncStatusCheck locator;
};

// ---- the request token and the transport's helpers

std::string AgentClient::AuthorizationToken::Get() {
    std::lock_guard<std::mutex> hold(g_tokenLock);
    return g_token;
}

void AgentClient::AuthorizationToken::Set(const std::string& token) {
    if (token.empty()) return;
    std::lock_guard<std::mutex> hold(g_tokenLock);
    g_token = token;
}

std::string AgentClient::BuildBaseUrl(const Impl& impl, bool withSlash) {
    char url[64];
    std::snprintf(url, sizeof url, "http://127.0.0.1:%d%s", impl.locator.Port(), withSlash ? "/" : "");
    return url;
}

bool AgentClient::ResourceExists(const Impl&, const std::string& url) {
    std::string reply;
    int curlCode = 0;
    long status = 0;
    return Transport::Get(AuthorizationToken::Get().c_str(), url.c_str(), reply, curlCode, status) && status != 404;
}

const char* AgentClient::GetLogPath() {
    static const char* const kPath = "Logs/agentclient.log";
    return kPath;
}

// ---- construction

AgentClient::AgentClient(const AgentClientSettings& settings) {
    curl_global_init(CURL_GLOBAL_ALL);
    m_impl = std::make_unique<Impl>(settings);
    EnsureAgent();
}

AgentClient::~AgentClient() {
    m_impl.reset();
    curl_global_cleanup();
}

const Agent::AsyncStatusCheck& AgentClient::Locator() const { return m_impl->locator; }

void AgentClient::EnsureAgent() {
    if (m_impl->locator.CheckOrStart()) QueryAgentPresent();
}

bool AgentClient::QueryAgentPresent() {
    ResultHandle handle;
    bool read = false;
    try {
        const std::string url = BuildBaseUrl(*m_impl, true) + "agent";
        std::string reply;
        int curlCode = 0;
        long status = 0;
        if (!Transport::Get(AuthorizationToken::Get().c_str(), url.c_str(), reply, curlCode, status)) {
            Transport::ThrowError(curlCode, url.c_str(), "GET", status);
        } else {
            json::Object object;
            if (ParseReply(reply, object)) {
                ReadAgentPresent(object, BackendCommand(), handle);
                read = true;
            }
        }
        AuthorizationToken::Set(handle.Get<AgentPresentResult>().Authorization());
    } catch (const EngineException& e) {
        Tarnwell::Log::Printf(2, GetLogPath(), "AgentRunning Engine Exception: %s\n\n", e.GetMessage());
    }
    return read;
}

// ---- one operation

namespace {

enum class Verb { Get, Post, Delete };

// One request of the common pattern. `parsed` tells whether a reply was
// read into `object`; a failure throws unless `quiet`, or unless it is an
// HTTP error status of a GET or DELETE.
struct Exchange {
    bool sent = false;
    bool parsed = false;
    json::Object object;

    bool Run(Verb verb, const std::string& url, const std::string& body = std::string(), bool quiet = false) {
        std::string reply;
        int curlCode = 0;
        long status = 0;
        const std::string token = AgentClient::AuthorizationToken::Get();
        switch (verb) {
            case Verb::Get: sent = Transport::Get(token.c_str(), url.c_str(), reply, curlCode, status); break;
            case Verb::Post:
                sent = Transport::Post(token.c_str(), url.c_str(), body.c_str(), reply, curlCode, status);
                break;
            case Verb::Delete: sent = Transport::Delete(token.c_str(), url.c_str(), reply, curlCode, status); break;
        }
        if (!sent) {
            if (!quiet) {
                Transport::ThrowError(curlCode, url.c_str(),
                                      verb == Verb::Get    ? "GET"
                                      : verb == Verb::Post ? "POST"
                                                           : "DELETE",
                                      status);
            }
            return false;
        }
        parsed = AgentClient::ParseReply(reply, object);
        return parsed;
    }
};

}  // namespace

bool AgentClient::Perform(const BackendCommand& command, ResultHandle& handle) {
    const int op = command.type;
    const bool logged = op != CmdInstallProgress && op != CmdUpdateProgress && op != CmdConnectionInfo;
    const char* log = m_impl->settings.mainLogPath.c_str();
    if (logged) Tarnwell::Log::Printf(4, log, "[AgentClient] Performing operation %d...\n", op);
    if (op == CmdEnsureAgent) {
        EnsureAgent();
        return false;
    }
    if (op == CmdStopAgentIfIdle) {
        StopAgentIfIdle(command);
        return false;
    }
    bool done;
    try {
        done = Dispatch(command, handle);
    } catch (const EngineException&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw EngineException(kEngineReadError, e.what());
    }
    if (logged) Tarnwell::Log::Printf(4, log, "[AgentClient] Operation %d(%s)\n", op, done ? "Success" : "Failure");
    return done;
}

void AgentClient::StopAgentIfIdle(const BackendCommand& command) {
    const char* log = m_impl->settings.mainLogPath.c_str();
    const std::string base = BuildBaseUrl(*m_impl, true);
    Tarnwell::Log::Printf(4, log, "[AgentClient] Checking gamesession + backfill...\n");
    if (ResourceExists(*m_impl, base + "gamesession/" + command.uid)) return;
    if (ResourceExists(*m_impl, base + "backfill/" + command.uid)) return;
    Tarnwell::Log::Printf(4, log, "[AgentClient] Stopping agent.\n");
    std::string reply;
    int curlCode = 0;
    long status = 0;
    Transport::Delete(AuthorizationToken::Get().c_str(), (base + "agent").c_str(), reply, curlCode, status);
}

bool AgentClient::Dispatch(const BackendCommand& command, ResultHandle& handle) {
    const Impl& impl = *m_impl;
    const std::string base = BuildBaseUrl(impl, true);
    const std::string& uid = command.uid;
    Exchange exchange;
    switch (command.type) {
        case CmdAgentStatus: {
            auto* result = CreateResult<UpdateProgressResult>(command, handle);
            if (!exchange.Run(Verb::Get, base + "agent")) return false;
            ReadUpdateProgress(exchange.object, *result);
            result->progress *= 100;
            AuthorizationToken::Set(result->authorization);
            return true;
        }
        case CmdSubmitInstallTicket: {
            auto* result = CreateResult<InstallTicketResult>(command, handle);
            const std::string body = GetInstallData(*result);
            if (exchange.Run(Verb::Post, base + "install", body)) ReadInstallTicketReply(exchange.object, *result);
            return true;
        }
        case CmdInstallSetup:
        case CmdInstallLanguages:
        case CmdInstallFolder: {
            auto* result = CreateResult<InstallResult>(command, handle);
            const std::string body = GetInstallData(*result);
            if (exchange.Run(Verb::Post, base + "install", body)) ReadInstallReply(exchange.object, *result);
            return true;
        }
        case CmdSelectLocale:
        case CmdSetAlternate: {
            OutcomeResult* result;
            std::string body;
            if (command.type == CmdSelectLocale) {
                result = CreateResult<SelectLocaleResult>(command, handle);
                body = "{ \n\t\"selected_locale\":\"" + Text(Param(command, "select_locale")) + "\"\n}\n";
            } else {
                result = CreateResult<SetAlternateResult>(command, handle);
                body = std::string("{ \n   \"alternate\":") + Flag(Param(command, "alternate")) + "\n}\n";
            }
            exchange.Run(Verb::Post, base + "game/" + uid, Bounded(body, kBodyBound), true);
            if (!exchange.sent) return false;
            if (exchange.parsed) ReadOutcome(exchange.object, *result);
            return true;
        }
        case CmdInstallProgress: {
            auto* result = CreateResult<UpdateProgressResult>(command, handle);
            if (exchange.Run(Verb::Get, base + "install/" + uid)) {
                ReadUpdateProgress(exchange.object, *result);
            } else if (ResourceExists(impl, base + "game/" + uid)) {
                result->gamePresent = true;
            } else {
                result->errorCode = 2600;
            }
            return true;
        }
        case CmdVersionStatus: {
            auto* result = CreateResult<VersionResult>(command, handle);
            return exchange.Run(Verb::Get, base + "version/" + uid) && ReadVersion(exchange.object, *result);
        }
        case CmdUpdateProgress: {
            auto* result = CreateResult<UpdateProgressResult>(command, handle);
            return exchange.Run(Verb::Get, base + "update/" + uid) && ReadUpdateProgress(exchange.object, *result);
        }
        case CmdPollCancelInstall:
        case CmdCancelInstall:
        case CmdPollCancelUpdate:
        case CmdCancelUpdate:
        case CmdStopLauncherUpdate: {
            auto* result = CreateResult<DeleteResult>(command, handle);
            const bool install = command.type == CmdPollCancelInstall || command.type == CmdCancelInstall;
            if (exchange.Run(Verb::Delete, base + (install ? "install/" : "update/") + uid)) {
                ReadDelete(exchange.object, *result);
            }
            result->complete = true;
            return true;
        }
        case CmdClientInfo: {
            auto* result = CreateResult<AurelisInfoResult>(command, handle);
            if (exchange.Run(Verb::Get, base + "game/" + uid)) ReadAurelisInfo(exchange.object, *result);
            return true;
        }
        case CmdInstallDataUrl: return QueryInstallDataUrl(command, handle);
        case CmdCheckInstalled: return CheckInstalled(command, handle);
        case CmdConfigAgent: {
            json::Object body;
            std::string folder = Param(command, "install_dir").substr(0, kBodyBound);
            Tarnwell::String::ToForwardSlashes(folder);
            body["uid"] = uid;
            body["install_dir"] = folder;
            std::string text;
            json::Writer::Write(body, text);
            if (!exchange.Run(Verb::Post, base + "install", text)) return false;
            return ReadConfigAgent(exchange.object, command, handle);
        }
        case CmdUninstall: {
            auto* result = CreateResult<DeleteResult>(command, handle);
            exchange.Run(Verb::Delete, base + "game/" + uid);
            if (exchange.parsed) ReadDelete(exchange.object, *result);
            return exchange.sent;
        }
        case CmdCheckRebase: {
            auto* result = CreateResult<VersionResult>(command, handle);
            const std::string body = "{ \n\t\"uid\":\"" + Text(uid) + "\"\n}\n";
            return exchange.Run(Verb::Post, base + "version", Bounded(body, kLargeBodyBound)) &&
                   ReadVersion(exchange.object, *result);
        }
        case CmdStartUpdate: {
            auto* result = CreateResult<UpdateResult>(command, handle);
            const std::string body =
                "{ \n\t\"monitor_pid\":" + std::to_string(::getpid()) + ",\n\t\"uid\":\"" + Text(uid) + "\"\n}\n";
            return exchange.Run(Verb::Post, base + "update", Bounded(body, kLargeBodyBound)) &&
                   ReadUpdate(exchange.object, *result);
        }
        case CmdLaunchGame: {
            auto* result = CreateResult<LaunchResult>(command, handle);
            auto post = command.params.find("postdata");
            const std::string body =
                post != command.params.end()
                    ? post->second
                    : "{\"uid\":\"" + Text(uid) + "\",\"run64bit\":" + Flag(Param(command, "run64bit")) + "}";
            return exchange.Run(Verb::Post, base + "gamesession", Bounded(body, kBodyBound)) &&
                   ReadOutcome(exchange.object, *result);
        }
        case CmdCancelRunningTask:
        case CmdResolveLaunchConflict:
        case CmdResolveLocaleConflict: {
            auto* result = CreateResult<DeleteResult>(command, handle);
            const std::string uri = Param(command, "conflictUri");
            const std::string url = (!uri.empty() && uri[0] == '/' ? BuildBaseUrl(impl, false) : base) + uri;
            if (exchange.Run(Verb::Delete, url)) ReadDelete(exchange.object, *result);
            return true;
        }
        case CmdConnectionInfo: {
            auto* result = CreateResult<ConnectionInfoResult>(command, handle);
            return exchange.Run(Verb::Get, base + "agent/download") && ReadConnectionInfo(exchange.object, *result);
        }
        case CmdGetOptions:
            return exchange.Run(Verb::Get, base + "option") && ReadGetOptions(exchange.object, command, handle);
        case CmdSetOptions: {
            CreateResult<SetOptionsResult>(command, handle);
            json::Object body;
            for (const auto& parameter : command.params) body[parameter.first] = parameter.second == "true";
            std::string text;
            json::Writer::Write(body, text);
            exchange.Run(Verb::Post, base + "option", text, true);
            return exchange.sent;
        }
        case CmdUpdateLauncher: {
            CreateResult<UpdateResult>(command, handle);
            const std::string body = "{\"uid\":\"" + Text(uid) + "\"}";
            exchange.Run(Verb::Post, base + "update", Bounded(body, kBodyBound));
            return true;
        }
        case CmdLauncherUpdateProgress: {
            auto* result = CreateResult<AurelisUpdateProgressResult>(command, handle);
            if (!exchange.Run(Verb::Get, base + "update/" + uid)) {
                result->complete = true;
            } else {
                ReadAurelisUpdateProgress(exchange.object, *result);
            }
            return true;
        }
        default: return false;  // 0, 1, 20, 26, 29 and every code above 37
    }
}

bool AgentClient::QueryInstallDataUrl(const BackendCommand& command, ResultHandle& handle) {
    const std::string queryUrl = Param(command, "queryURL");
    const std::string productName = Param(command, "productName");
    auto* result = CreateResult<URLResult>(command, handle);
    if (queryUrl.empty() || productName.empty()) return true;
    LdapSimpleParser parser(productName);
    std::string query;
    parser.Format(nullptr, query);
    std::string reply;
    if (!Transport::PostVersionQuery(queryUrl, query, reply) || reply.empty()) return true;
    if (!parser.Parse(reply) || !parser.Found()) return true;  // an answer without our record finds nothing
    char url[2048];
    std::snprintf(url, sizeof url, "%s", parser.Result().c_str());
    Tarnwell::String::AddTrailingSeparator(url, sizeof url, 0);
    result->url = url;
    result->found = true;
    return true;
}

bool AgentClient::CheckInstalled(const BackendCommand& command, ResultHandle& handle) {
    const std::string base = BuildBaseUrl(*m_impl, true);
    const std::string& uid = command.uid;
    auto* result = CreateResult<GamePresentResult>(command, handle);
    Exchange game;
    if (game.Run(Verb::Get, base + "game/" + uid)) ReadGamePresent(game.object, *result);
    if (ResourceExists(*m_impl, base + "install/" + uid)) {
        result->installRunning = true;
        result->message = "install/" + uid;
    } else if (ResourceExists(*m_impl, base + "update/" + uid)) {
        result->updateRunning = true;
        result->message = "update/" + uid;
    }
    Exchange session;
    if (session.Run(Verb::Get, base + "gamesession/" + uid)) ReadGamePresent(session.object, *result);
    if (ResourceExists(*m_impl, base + "backfill/" + uid)) result->pid = 0;
    return true;
}

}  // namespace Aurelis
