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
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Aurelis {

namespace {

constexpr std::size_t kBodyBound = 1023;       // bodies as a 1024-byte buffer holds them
constexpr std::size_t kLargeBodyBound = 8191;  // ops 21 and 22

std::mutex g_tokenLock;
std::string g_token;

// A missing parameter reads as an empty string, so callers of this helper treat absent and empty
// alike. LaunchGame looks up "postdata" itself because there the difference matters.
std::string Param(const BackendCommand& command, const char* name) {
    auto it = command.params.find(name);
    return it == command.params.end() ? std::string() : it->second;
}

// A value for a string member of a hand-written body.
std::string Text(const std::string& value) { return json::Writer::Escape(value); }
// A value for a boolean member: only "true" is true.
const char* Flag(const std::string& value) { return value == "true" ? "true" : "false"; }

// Keeps the first `bound` bytes. With 1023, a body of 1500 bytes goes out as its first 1023, and a
// shorter one is unchanged.
std::string Bounded(std::string body, std::size_t bound) {
    if (body.size() > bound) body.resize(bound);
    return body;
}

}  // namespace

// What every request needs to know: the host program's settings, and the locator whose port
// BuildBaseUrl puts into each address.
struct AgentClient::Impl {
    explicit Impl(const AgentClientSettings& settings)
        : settings(settings), locator(std::string(), settings.launcherPath, settings.locale) {}
    AgentClientSettings settings;
    Agent::AsyncStatusCheck locator;
};

// ---- the request token and the transport's helpers

std::string AgentClient::AuthorizationToken::Get() {
    // The copy for the caller is made while the lock is held, so a Set on another thread cannot
    // change the string halfway through.
    std::lock_guard<std::mutex> hold(g_tokenLock);
    return g_token;
}

// AgentStatus and QueryAgentPresent pass on whatever the reply gave them. Ignoring an empty value
// keeps the earlier token in use when a reply brings none.
void AgentClient::AuthorizationToken::Set(const std::string& token) {
    if (token.empty()) return;
    std::lock_guard<std::mutex> hold(g_tokenLock);
    g_token = token;
}

// Reads the locator's port on every call, so later requests follow the Agent if a new check finds
// it elsewhere. The slash is left out for paths that already begin with one. The longest result,
// with an 11-character number, is 29 characters and fits the buffer.
std::string AgentClient::BuildBaseUrl(const Impl& impl, bool withSlash) {
    char url[64];
    std::snprintf(url, sizeof url, "http://127.0.0.1:%d%s", impl.locator.Port(), withSlash ? "/" : "");
    return url;
}

// Does not go through Transport::ThrowError as Exchange::Run does: a request that fails counts as
// an absent resource, just like a 404. The reply's text is not looked at.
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
    // libcurl's global set-up has to come before the first transfer. EnsureAgent comes last
    // because it reads m_impl and may send a request of its own.
    curl_global_init(CURL_GLOBAL_ALL);
    m_impl = std::make_unique<Impl>(settings);
    EnsureAgent();
}

AgentClient::~AgentClient() {
    // The locator and settings go before libcurl's global state. The clean-up call pairs with the
    // one curl_global_init in the constructor.
    m_impl.reset();
    curl_global_cleanup();
}

const Agent::AsyncStatusCheck& AgentClient::Locator() const { return m_impl->locator; }

// Can block for as long as the locator's checks and its wait for a started Agent take. When no
// Agent is found it returns without a query and without an exception, and the token stays as it
// was.
void AgentClient::EnsureAgent() {
    if (m_impl->locator.CheckOrStart()) QueryAgentPresent();
}

// Asks the "agent" resource who is there and takes the request token from the answer. An
// EngineException is logged here and not passed on. The return value tells whether a reply could
// be parsed.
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
                // No engine command stands behind this query, so the reader gets an empty one.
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

enum class Verb { kGet, kPost, kDelete };

// One request of the common pattern. `parsed` tells whether a reply was
// read into `object`; a failure throws unless `quiet`, or unless it is an
// HTTP error status of a GET or DELETE.
struct Exchange {
    // Kept apart from `parsed` because some operations are satisfied once the request went
    // through: Uninstall and SetOptions return this flag whatever the reply's text was.
    bool sent = false;
    bool parsed = false;
    json::Object object;

    // Sends one request and returns `parsed`. A later failed Run would leave `parsed` and `object`
    // from the earlier reply, so each request needs an Exchange of its own, as in CheckInstalled.
    // `body` is used by POST alone.
    bool Run(Verb verb, const std::string& url, const std::string& body = std::string(), bool quiet = false) {
        std::string reply;
        int curlCode = 0;
        long status = 0;
        // Fetched for each request, so a token replaced in the meantime is used from the next
        // request on.
        const std::string token = AgentClient::AuthorizationToken::Get();
        switch (verb) {
            case Verb::kGet: sent = Transport::Get(token.c_str(), url.c_str(), reply, curlCode, status); break;
            case Verb::kPost:
                sent = Transport::Post(token.c_str(), url.c_str(), body.c_str(), reply, curlCode, status);
                break;
            case Verb::kDelete: sent = Transport::Delete(token.c_str(), url.c_str(), reply, curlCode, status); break;
        }
        if (!sent) {
            if (!quiet) {
                // Decides from the curl code and HTTP status whether to throw. When it returns
                // normally, the caller just sees false with `sent` unset.
                Transport::ThrowError(curlCode, url.c_str(),
                                      verb == Verb::kGet    ? "GET"
                                      : verb == Verb::kPost ? "POST"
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
    // These three operations leave no start or end line in the main log.
    const bool logged = op != CmdInstallProgress && op != CmdUpdateProgress && op != CmdConnectionInfo;
    const char* log = m_impl->settings.mainLogPath.c_str();
    if (logged) Tarnwell::Log::Printf(4, log, "[AgentClient] Performing operation %d...\n", op);
    // This operation and the next are not in kOperations and have to be taken out before Dispatch.
    // Both leave the handle untouched and return false, which here does not mean failure.
    if (op == CmdEnsureAgent) {
        EnsureAgent();
        return false;
    }
    if (op == CmdStopAgentIfIdle) {
        StopAgentIfIdle(command);
        return false;
    }
    bool done;
    // Callers get one exception type from a dispatched operation: another runtime_error is turned
    // into an EngineException with kEngineReadError and the same text. The EngineException handler
    // stands first so that such an error keeps its own code. After a throw the closing log line is
    // not written.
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

// Asks the Agent to end unless it has a game session or a backfill for the command's uid. Either
// resource is enough to leave it running, and then nothing is deleted.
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
    // The outcome is not examined, so a refused or failed stop raises no error here.
    Transport::Delete(AuthorizationToken::Get().c_str(), (base + "agent").c_str(), reply, curlCode, status);
}

namespace {

// One operation's request: the command, the handle its result goes to, the
// Agent's address ("http://127.0.0.1:port/") and the exchange that carries it.
struct Call {
    // The references point at Dispatch's own arguments and the client's Impl, so a Call must not
    // outlive the Dispatch that made it.
    const AgentClient::Impl& impl;
    const BackendCommand& command;
    ResultHandle& handle;
    std::string base;
    Exchange exchange;
};

bool AgentStatus(Call& call) {
    // The result is created before the request is sent, a pattern most operations here follow, so
    // the handle has a result of the right type even when the request then fails.
    auto* result = CreateResult<UpdateProgressResult>(call.command, call.handle);
    if (!call.exchange.Run(Verb::kGet, call.base + "agent")) return false;
    AgentClient::ReadUpdateProgress(call.exchange.object, *result);
    // Of the operations that use ReadUpdateProgress, only this one scales the value: a progress of
    // 0.42 in the reply becomes 42.
    result->progress *= 100;
    AgentClient::AuthorizationToken::Set(result->authorization);
    return true;
}

// Posts the body that GetInstallData builds from the new result, then reads the reply into that
// same result. It returns true even when no reply could be read, so the caller has to look at the
// result for the outcome.
bool SubmitInstallTicket(Call& call) {
    auto* result = CreateResult<InstallTicketResult>(call.command, call.handle);
    const std::string body = AgentClient::GetInstallData(*result);
    if (call.exchange.Run(Verb::kPost, call.base + "install", body)) {
        AgentClient::ReadInstallTicketReply(call.exchange.object, *result);
    }
    return true;
}

// The set-up, languages and folder forms.
bool SubmitInstallForm(Call& call) {
    auto* result = CreateResult<InstallResult>(call.command, call.handle);
    const std::string body = AgentClient::GetInstallData(*result);
    if (call.exchange.Run(Verb::kPost, call.base + "install", body)) {
        AgentClient::ReadInstallReply(call.exchange.object, *result);
    }
    return true;
}

// A change to the game's record, answered with an outcome.
bool PostGameChange(Call& call, OutcomeResult& result, const std::string& body) {
    // Sent quietly, so a failed request comes back as false instead of an exception. A reply that
    // went through but could not be parsed still counts as done and leaves the result as created.
    call.exchange.Run(Verb::kPost, call.base + "game/" + call.command.uid, Bounded(body, kBodyBound), true);
    if (!call.exchange.sent) return false;
    if (call.exchange.parsed) AgentClient::ReadOutcome(call.exchange.object, result);
    return true;
}

bool SelectLocale(Call& call) {
    auto* result = CreateResult<SelectLocaleResult>(call.command, call.handle);
    // Text escapes the value, because a quote or backslash in it would otherwise break the
    // surrounding JSON string.
    const std::string body = "{ \n\t\"selected_locale\":\"" + Text(Param(call.command, "select_locale")) + "\"\n}\n";
    return PostGameChange(call, *result, body);
}

bool SetAlternate(Call& call) {
    auto* result = CreateResult<SetAlternateResult>(call.command, call.handle);
    // The flag is written as a bare JSON boolean. A missing parameter, or any text other than
    // "true", sends false.
    const std::string body = std::string("{ \n   \"alternate\":") + Flag(Param(call.command, "alternate")) + "\n}\n";
    return PostGameChange(call, *result, body);
}

bool InstallProgress(Call& call) {
    auto* result = CreateResult<UpdateProgressResult>(call.command, call.handle);
    // Three outcomes. A readable install resource gives its progress. If there is none but the
    // game's own resource exists, the game is reported as present. With neither, the task is
    // reported as failed. All three return true, so the caller tells them apart by the result's
    // fields.
    if (call.exchange.Run(Verb::kGet, call.base + "install/" + call.command.uid)) {
        AgentClient::ReadUpdateProgress(call.exchange.object, *result);
    } else if (AgentClient::ResourceExists(call.impl, call.base + "game/" + call.command.uid)) {
        result->gamePresent = true;
    } else {
        result->errorCode = Agent::Code(Agent::AgentError::kTaskFailed);
    }
    return true;
}

bool VersionStatus(Call& call) {
    auto* result = CreateResult<VersionResult>(call.command, call.handle);
    // The reader runs only after a parsed reply. The operation succeeds when both the request and
    // the reading do.
    return call.exchange.Run(Verb::kGet, call.base + "version/" + call.command.uid) &&
           AgentClient::ReadVersion(call.exchange.object, *result);
}

bool UpdateProgress(Call& call) {
    auto* result = CreateResult<UpdateProgressResult>(call.command, call.handle);
    return call.exchange.Run(Verb::kGet, call.base + "update/" + call.command.uid) &&
           AgentClient::ReadUpdateProgress(call.exchange.object, *result);
}

// Cancels an installation or an update (and stops the launcher's update).
bool CancelTask(Call& call) {
    auto* result = CreateResult<DeleteResult>(call.command, call.handle);
    // Five commands arrive here. The two for installations delete "install/<uid>"; the other
    // three, the launcher's own update among them, delete "update/<uid>".
    const bool install = call.command.type == CmdPollCancelInstall || call.command.type == CmdCancelInstall;
    if (call.exchange.Run(Verb::kDelete, call.base + (install ? "install/" : "update/") + call.command.uid)) {
        AgentClient::ReadDelete(call.exchange.object, *result);
    }
    // Set after the reply is read, so it overrides whatever ReadDelete left there. A DELETE
    // answered with an HTTP error also ends up complete.
    result->complete = true;
    return true;
}

bool ClientInfo(Call& call) {
    auto* result = CreateResult<AurelisInfoResult>(call.command, call.handle);
    if (call.exchange.Run(Verb::kGet, call.base + "game/" + call.command.uid)) {
        AgentClient::ReadAurelisInfo(call.exchange.object, *result);
    }
    return true;
}

bool InstallDataUrl(Call& call) {
    const std::string queryUrl = Param(call.command, "queryURL");
    const std::string productName = Param(call.command, "productName");
    auto* result = CreateResult<URLResult>(call.command, call.handle);
    // From here on every early return gives true with `found` as it was created. The caller must
    // test `found`, not the return value.
    if (queryUrl.empty() || productName.empty()) return true;
    LdapSimpleParser parser(productName);
    std::string query;
    parser.Format(nullptr, query);
    std::string reply;
    // Goes to the address in "queryURL" and not to the Agent, so neither the Agent's base address
    // nor the call's Exchange is used.
    if (!Transport::PostVersionQuery(queryUrl, query, reply) || reply.empty()) return true;
    if (!parser.Parse(reply) || !parser.Found()) return true;  // an answer without our record finds nothing
    // The separator is added in place, so the text is first copied to a fixed buffer, which holds
    // at most 2047 characters of it.
    char url[2048];
    std::snprintf(url, sizeof url, "%s", parser.Result().c_str());
    Tarnwell::String::AddTrailingSeparator(url, sizeof url, 0);
    result->url = url;
    result->found = true;
    return true;
}

bool CheckInstalled(Call& call) {
    const std::string& base = call.base;
    const std::string& uid = call.command.uid;
    auto* result = CreateResult<GamePresentResult>(call.command, call.handle);
    Exchange game;
    // Fills the result from the game's record. The steps below add to the same result, so their
    // order decides which value stays.
    if (game.Run(Verb::kGet, base + "game/" + uid)) AgentClient::ReadGamePresent(game.object, *result);
    // An installation is looked for first. The update resource is asked for only when no
    // installation exists, so at most one of the two flags is set, and the message holds that
    // resource's path.
    if (AgentClient::ResourceExists(call.impl, base + "install/" + uid)) {
        result->installRunning = true;
        result->message = "install/" + uid;
    } else if (AgentClient::ResourceExists(call.impl, base + "update/" + uid)) {
        result->updateRunning = true;
        result->message = "update/" + uid;
    }
    Exchange session;
    // Read after the game's record, so what the session reply gives for the same fields replaces
    // it.
    if (session.Run(Verb::kGet, base + "gamesession/" + uid)) AgentClient::ReadGamePresent(session.object, *result);
    // Has to follow the session's reading, which could otherwise put a process id back while a
    // backfill exists.
    if (AgentClient::ResourceExists(call.impl, base + "backfill/" + uid)) result->pid = 0;
    return true;
}

bool ConfigAgent(Call& call) {
    json::Object body;
    // The limit applies to the folder before the JSON is written, so a long path is shortened but
    // the body stays well formed. The Writer does the escaping, so Text is not used.
    std::string folder = Param(call.command, "install_dir").substr(0, kBodyBound);
    Tarnwell::String::ToForwardSlashes(folder);
    body["uid"] = call.command.uid;
    body["install_dir"] = folder;
    std::string text;
    json::Writer::Write(body, text);
    if (!call.exchange.Run(Verb::kPost, call.base + "install", text)) return false;
    return AgentClient::ReadConfigAgent(call.exchange.object, call.command, call.handle);
}

bool Uninstall(Call& call) {
    auto* result = CreateResult<DeleteResult>(call.command, call.handle);
    // Success means the request went through; a reply that cannot be parsed only leaves the result
    // as created.
    call.exchange.Run(Verb::kDelete, call.base + "game/" + call.command.uid);
    if (call.exchange.parsed) AgentClient::ReadDelete(call.exchange.object, *result);
    return call.exchange.sent;
}

bool CheckRebase(Call& call) {
    auto* result = CreateResult<VersionResult>(call.command, call.handle);
    const std::string body = "{ \n\t\"uid\":\"" + Text(call.command.uid) + "\"\n}\n";
    return call.exchange.Run(Verb::kPost, call.base + "version", Bounded(body, kLargeBodyBound)) &&
           AgentClient::ReadVersion(call.exchange.object, *result);
}

bool StartUpdate(Call& call) {
    auto* result = CreateResult<UpdateResult>(call.command, call.handle);
    // Gives the Agent this process's id as a bare number beside the uid.
    const std::string body =
        "{ \n\t\"monitor_pid\":" + std::to_string(::getpid()) + ",\n\t\"uid\":\"" + Text(call.command.uid) + "\"\n}\n";
    return call.exchange.Run(Verb::kPost, call.base + "update", Bounded(body, kLargeBodyBound)) &&
           AgentClient::ReadUpdate(call.exchange.object, *result);
}

bool LaunchGame(Call& call) {
    auto* result = CreateResult<LaunchResult>(call.command, call.handle);
    // A "postdata" parameter, even an empty one, is taken as the complete body without escaping.
    // Otherwise the body is built from the uid and the "run64bit" flag. Both are held to
    // kBodyBound.
    auto post = call.command.params.find("postdata");
    const std::string body =
        post != call.command.params.end()
            ? post->second
            : "{\"uid\":\"" + Text(call.command.uid) + "\",\"run64bit\":" + Flag(Param(call.command, "run64bit")) + "}";
    return call.exchange.Run(Verb::kPost, call.base + "gamesession", Bounded(body, kBodyBound)) &&
           AgentClient::ReadOutcome(call.exchange.object, *result);
}

// Deletes the resource a conflict or a running task names ("conflictUri").
bool DeleteNamedResource(Call& call) {
    auto* result = CreateResult<DeleteResult>(call.command, call.handle);
    const std::string uri = Param(call.command, "conflictUri");
    // Avoids a doubled slash: "/update/x" joins the address without one and "update/x" the address
    // with one, and both give the same URL. An empty parameter leaves the bare base address.
    const std::string url =
        (!uri.empty() && uri[0] == '/' ? AgentClient::BuildBaseUrl(call.impl, false) : call.base) + uri;
    if (call.exchange.Run(Verb::kDelete, url)) AgentClient::ReadDelete(call.exchange.object, *result);
    return true;
}

bool ConnectionInfo(Call& call) {
    auto* result = CreateResult<ConnectionInfoResult>(call.command, call.handle);
    return call.exchange.Run(Verb::kGet, call.base + "agent/download") &&
           AgentClient::ReadConnectionInfo(call.exchange.object, *result);
}

bool GetOptions(Call& call) {
    // No result is created up front here; the reader gets the handle for that. After a failed
    // request the handle is as the caller passed it.
    return call.exchange.Run(Verb::kGet, call.base + "option") &&
           AgentClient::ReadGetOptions(call.exchange.object, call.command, call.handle);
}

bool SetOptions(Call& call) {
    CreateResult<SetOptionsResult>(call.command, call.handle);
    json::Object body;
    // Each parameter becomes a boolean member under its own name. "true" gives true and anything
    // else, such as "1" or "True", gives false.
    for (const auto& parameter : call.command.params) body[parameter.first] = parameter.second == "true";
    std::string text;
    json::Writer::Write(body, text);
    call.exchange.Run(Verb::kPost, call.base + "option", text, true);
    return call.exchange.sent;
}

bool UpdateLauncher(Call& call) {
    CreateResult<UpdateResult>(call.command, call.handle);
    const std::string body = "{\"uid\":\"" + Text(call.command.uid) + "\"}";
    // The reply is not copied into the result, and an HTTP error that throws nothing still returns
    // true.
    call.exchange.Run(Verb::kPost, call.base + "update", Bounded(body, kBodyBound));
    return true;
}

bool LauncherUpdateProgress(Call& call) {
    auto* result = CreateResult<AurelisUpdateProgressResult>(call.command, call.handle);
    // An update resource that gives no readable reply is taken as an update that has ended, so the
    // result is marked complete.
    if (!call.exchange.Run(Verb::kGet, call.base + "update/" + call.command.uid)) {
        result->complete = true;
    } else {
        AgentClient::ReadAurelisUpdateProgress(call.exchange.object, *result);
    }
    return true;
}

// One row of the dispatch table. Several commands may share a function, which then tells them
// apart by command.type, as CancelTask does.
struct Operation {
    CommandType type;
    bool (*run)(Call& call);
};

// 0, 1, 20, 26, 29 and every code above 37 are no operation of the Agent's
// (3 and 4 are the client's own, in Perform).
const Operation kOperations[] = {
    {CmdAgentStatus, &AgentStatus},
    {CmdSubmitInstallTicket, &SubmitInstallTicket},
    {CmdSelectLocale, &SelectLocale},
    {CmdInstallSetup, &SubmitInstallForm},
    {CmdInstallLanguages, &SubmitInstallForm},
    {CmdInstallFolder, &SubmitInstallForm},
    {CmdInstallProgress, &InstallProgress},
    {CmdVersionStatus, &VersionStatus},
    {CmdUpdateProgress, &UpdateProgress},
    {CmdPollCancelInstall, &CancelTask},
    {CmdPollCancelUpdate, &CancelTask},
    {CmdClientInfo, &ClientInfo},
    {CmdInstallDataUrl, &InstallDataUrl},
    {CmdCheckInstalled, &CheckInstalled},
    {CmdConfigAgent, &ConfigAgent},
    {CmdUninstall, &Uninstall},
    {CmdCheckRebase, &CheckRebase},
    {CmdStartUpdate, &StartUpdate},
    {CmdLaunchGame, &LaunchGame},
    {CmdCancelRunningTask, &DeleteNamedResource},
    {CmdResolveLaunchConflict, &DeleteNamedResource},
    {CmdCancelInstall, &CancelTask},
    {CmdCancelUpdate, &CancelTask},
    {CmdStopLauncherUpdate, &CancelTask},
    {CmdConnectionInfo, &ConnectionInfo},
    {CmdGetOptions, &GetOptions},
    {CmdSetOptions, &SetOptions},
    {CmdUpdateLauncher, &UpdateLauncher},
    {CmdLauncherUpdateProgress, &LauncherUpdateProgress},
    {CmdResolveLocaleConflict, &DeleteNamedResource},
    {CmdSetAlternate, &SetAlternate},
};

}  // namespace

// Runs the first row whose type matches. A command without a row returns false with the handle
// untouched. Each command gets its own Call and Exchange, and its base address is built once, so
// the requests made from it go to the same port.
bool AgentClient::Dispatch(const BackendCommand& command, ResultHandle& handle) {
    for (const Operation& operation : kOperations) {
        if (operation.type != command.type) continue;
        Call call{*m_impl, command, handle, BuildBaseUrl(*m_impl, true), Exchange()};
        return operation.run(call);
    }
    return false;
}

}  // namespace Aurelis
