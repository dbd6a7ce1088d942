#include "Agent/Service/App/AgentMain.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "Agent/Service/Admin/AdminRootResource.h"
#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/Children/ParentLink.h"
#include "Agent/Service/Children/RemoteAgentInfo.h"
#include "Agent/Service/Children/SpawnedRootResource.h"
#include "Agent/Service/Http/RequestEntry.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/AgentEvent.h"
#include "Agent/Service/Tasks/EventManager.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Service/Tree/AgentRootResource.h"
#include "Agent/Service/Tree/ResourceFactory.h"
#include "Agent/Service/Tree/ResourceGarbageCollector.h"
#include "Agent/Service/Tree/RootResource.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Shared/Version/VersionMessages.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/Debug/CrashReport.h"
#include "Tarnwell/Sys/File/LockFile.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/Process/Process.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {

namespace {

constexpr int kForceShutdownRounds = 4500;
constexpr int kAuthValidationPeriodMs = 10000;

std::atomic<int> g_exitCode{kExitCodeRunning};
// The end of the loop against a signal's handler that stopped waiting for
// it: whichever comes second writes the line the shutdown log still lacks.
std::mutex& LoopEndLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
bool g_signalStoppedWaiting = false;  // Guarded by LoopEndLock().
std::atomic<int> g_agentPort{0};
// guards the two texts
std::mutex& IdentityLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::string g_agentVersion;
std::string g_agentType;
// Held while this Agent serves its database; only the main thread touches it.
std::unique_ptr<Tarnwell::File::LockFile> g_databaseLock;

void SetIdentity(std::string* field, const std::string& value) {
    std::lock_guard<std::mutex> guard(IdentityLock());
    *field = value;
}

AgentRootResourcePtr FindAgentRoot() {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return AgentRootResourcePtr();
    UriNodePtr node = database->Find(UriKey("/agent"));
    return AgentRootResourcePtr(dynamic_cast<AgentRootResource*>(node.Get()));
}

// One Agent serves one database: a second one beside it, such as the one a
// launcher starts while an updated Agent starts its successor, would save
// over the first one's records and record its own port for every client.
// A beta Agent goes on, as it asks the retail Agent to end once it serves.
bool HoldDatabase(bool persistent) {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!persistent || !database) return true;
    const std::string path = database->Path() + ".lock";
    g_databaseLock = std::make_unique<Tarnwell::File::LockFile>(path.c_str());
    if (g_databaseLock->Acquire() || strcasecmp(GetReleaseChannel().c_str(), "beta") == 0) return true;
    AgentErrorLog("Another Agent serves the database %s: this one ends.\n", database->Path().c_str());
    database->SetFlags(false, false, false);  // the shutdown that follows saves nothing over the other's
    return false;
}

// The child of `parent` named `name`, made by `make` (with a persistent key)
// when neither the parent nor the database already holds it.
template <typename Make>
void EnsureChild(AgentDatabase& database, CompositeResource& parent, const char* name, Make make) {
    UriKey uri = Child(parent.GetUri(), UriKey(name, true));
    if (parent.FindChild(UriKey(name, true))) return;
    UriNodePtr existing = database.Find(uri);
    UriNodePtr node = existing ? existing : UriNodePtr(make(UriKey(name, true)));
    parent.AddChildAs(node.Get(), true);
}

// The update service the Agent asks is the one its database keeps; the
// setting (or the locale's default) names it only for a database that has
// none yet. The log says which one is used and where it came from.
void LogUpdateService(const AgentSettings& settings, bool stored, AgentRootResource& agent) {
    const std::string used = agent.PatchUrl();
    const std::string& setting = settings.updateService.url;
    if (!stored) {
        AgentLog("Update service: %s (%s)\n", used.c_str(), setting.empty() ? "the default" : "TARNWELL_UPDATE_URL");
    } else if (setting.empty() || setting == used) {
        AgentLog("Update service: %s (stored in agent.db)\n", used.c_str());
    } else {
        AgentLog("Update service: %s (stored in agent.db; TARNWELL_UPDATE_URL %s is not used)\n", used.c_str(),
                 setting.c_str());
    }
}

void BuildNormalTree(const AgentSettings& settings, AgentDatabase& database, CompositeResource& root) {
    std::string patchUrl = UpdateServiceUrlForLocale(settings.updateService, settings.options.locale);
    const bool stored = database.Find(UriKey("/agent")).Get() != nullptr;
    EnsureChild(database, root, "agent", [&](const UriKey& key) { return new AgentRootResource(key, patchUrl); });
    if (AgentRootResourcePtr agent = FindAgentRoot()) {
        agent->SetVersion(GetAgentVersion());
        agent->SetReleaseType(GetReleaseChannel());
        LogUpdateService(settings, stored, *agent);
    }
    for (const StartResource& entry : RegisteredStartResources()) {
        CompositeResourcePtr parent = CompositePtrFromNode(database.Find(UriKey(entry.parentUri.c_str())).Get());
        if (parent) EnsureChild(database, *parent, entry.name.c_str(), entry.make);
    }
    EnsureChild(database, root, "spawned", [](const UriKey& key) { return new SpawnedRootResource(key); });
}

bool BuildResourceTree(const AgentSettings& settings) {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return false;
    const UriKey rootKey("/", true);
    CompositeResourcePtr root = CompositePtrFromNode(database->Find(rootKey).Get());
    if (!root) {
        root = new RootResource(rootKey);
        if (!database->Insert(rootKey, root.Get())) return false;
    }
    if (settings.options.adminMode) {
        NodeRef<AdminRootResource> admin(new AdminRootResource(UriKey("admin", false)));
        root->AddChildAs(admin.Get(), false);
    } else {
        BuildNormalTree(settings, *database, *root);
    }
    SetIdentity(&g_agentType, GetReleaseChannel());
    return true;
}

int AuthorizationModeFor(const AgentOptions& options) {
    if (options.adminMode) return kAuthorizationAdmin;
    return options.noHttpAuth ? kAuthorizationNone : kAuthorizationNormal;
}

// An admin Agent never opens its interface beyond the loopback, and no
// Agent accepts unauthenticated requests from other machines.
bool LoopbackOnlyFor(const AgentOptions& options) {
    if (!options.allowExternalIp) return true;
    if (options.adminMode) {
        AgentErrorLog("Refusing external connections: an admin Agent listens on 127.0.0.1 only.\n");
        return true;
    }
    if (options.noHttpAuth) {
        AgentErrorLog("Refusing external connections without HTTP authorisation: listening on 127.0.0.1 only.\n");
        return true;
    }
    return false;
}

// The option in milliseconds, kept within what a timer can count.
int AutoCloseDelayMs(const AgentOptions& options) {
    constexpr int64_t kLongest = (std::numeric_limits<int>::max() - kAuthValidationPeriodMs) / 1000;
    int64_t seconds = std::clamp<int64_t>(options.autoCloseDelay, 0, kLongest);
    return static_cast<int>(seconds * 1000);
}

}  // namespace

std::atomic<int>& GetExitCodeCell() { return g_exitCode; }

std::string GetAgentVersion() {
    std::lock_guard<std::mutex> guard(IdentityLock());
    return g_agentVersion;
}

std::string GetAgentType() {
    std::lock_guard<std::mutex> guard(IdentityLock());
    return g_agentType;
}

int GetAgentPort() { return g_agentPort.load(std::memory_order_acquire); }

void SetAgentPort(int port) {
    if (AgentRootResourcePtr agent = FindAgentRoot()) {
        int recorded = GetRecordedPortChange();
        if (recorded > 0 && agent->IsBeta()) ShutdownRetailAgent(recorded);
    }
    g_agentPort.store(port, std::memory_order_release);
}

void ReportCoreLogText(const char* name, const char* text) {
    AgentErrorLog("%s: %s\n", name ? name : "", text ? text : "");
}

void LogVersionMessage(const char* text) { AgentErrorLog("%s", text); }

std::string BuildRestartArguments(const ShutdownState& state) {
    std::string arguments = state.RestartArguments();
    Tarnwell::Process::ArgumentList own;
    if (!Tarnwell::Process::GetCommandLine(&own)) return arguments;
    for (size_t i = 1; i < own.Count(); ++i) {
        if (!arguments.empty()) arguments += "\n";
        arguments += own[i];
    }
    return arguments;
}

bool CheckAdminMode() {
    bool root = geteuid() == 0;
    if (root) AgentLog("Agent is running as Administrator.\n");
    if (GetAgentOptions().adminMode && !root) {
        AgentErrorLog("AgentAsAdmin launched without Administrator privileges.\n");
        return false;
    }
    return true;
}

void InstallAgentCrashHandler() {
    Quad version;
    GetAgentVersionQuad(version);
    if (!version.IsValid()) return;
    Tarnwell::Debug::CrashSettings settings;
    // The game's own reporter, when the Agent lies beside the game.
    static const char kGameReporter[] = "Realm of Embers.app/Contents/Resources/Fault Reporter.app";
    Tarnwell::Debug::InitCrashSettings(&settings, "Agent", Tarnwell::Debug::MakeProjectCode(13, 0), version.Part(3),
                                       kGameReporter);
    static const char* const kReporters[] = {"Fault Reporter.app", "Fault Reporter D.app"};
    Tarnwell::Debug::FindErrorReporter(settings.reporterPath, kReporters, 2, GetAgentRootDirectory().c_str());
    Tarnwell::Debug::InstallCrashHandler(&settings);
}

void ForceShutdown(std::atomic<int>* exitCodeCell) {
    ShutdownState& state = GetShutdownState();
    state.SetRestartProgram(std::string());
    state.RequestShutdown();
    for (int round = 0; round < kForceShutdownRounds; ++round) {
        if (!exitCodeCell || exitCodeCell->load(std::memory_order_acquire) != kExitCodeRunning) return;
        Tarnwell::Thread::Sleep(1);
    }
}

void HandleShutdownSignal(int signalNumber) {
    // One shutdown, however many signals ask for it: a Ctrl-C reaches the
    // Agent from the terminal and from a script that passes it on.
    static std::atomic<bool> handled{false};
    if (handled.exchange(true)) return;
    LogLine(kShutdownLog, "ShutdownHandler called with signal = %d\n", signalNumber);
    ForceShutdown(&g_exitCode);
    std::lock_guard<std::mutex> hold(LoopEndLock());
    const int code = g_exitCode.load(std::memory_order_acquire);
    g_signalStoppedWaiting = code == kExitCodeRunning;
    LogLine(kShutdownLog, "Exiting with code %d\n", code);
}

void EndMainLoop(int code) {
    std::lock_guard<std::mutex> hold(LoopEndLock());
    g_exitCode.store(code, std::memory_order_release);
    if (g_signalStoppedWaiting) LogLine(kShutdownLog, "The main loop ended later, with code %d.\n", code);
    else if (GetShutdownState().IsForced()) LogLine(kShutdownLog, "Exiting with code %d\n", code);
}

bool InitializeAgent() {
    AgentSettings& settings = GetAgentSettings();
    ReadAgentSettings(settings);
    BoundEarlierRunLogs(settings.logTotalBytes);
    const AgentOptions& options = settings.options;
    Tarnwell::Log::SetCallback(&ReportCoreLogText);
    Version::SetMessageSink(&LogVersionMessage);
    if (!CheckAdminMode()) return false;
    bool persistent = !options.adminMode;
    if (!OpenAgentDatabase(options.databasePath, true, persistent, persistent)) return false;
    if (!HoldDatabase(persistent)) return false;
    SetIdentity(&g_agentVersion, GetAgentVersionString());
    if (!BuildResourceTree(settings)) return false;
    StageReport::Begin(options.locale);

    int port = options.port;
    if (!InitializeHttpProtocolServer(port, LoopbackOnlyFor(options), AuthorizationModeFor(options))) return false;
    SetAgentPort(port);
    if (AgentRootResourcePtr agent = FindAgentRoot()) agent->StartUpdateThread();
    if (AuthorizationModeFor(options) != kAuthorizationNone)
        GetEventManager().RegisterPeriodicEvent(new AgentAuthValidationEvent, kAuthValidationPeriodMs,
                                                AutoCloseDelayMs(options));
    if (options.adminPort != 0) {
        RemoteAgentInfo& parent = GetParentAgentInfo();
        parent.port = options.adminPort;
        if (!Communication::ConnectToParent(parent, true)) return false;
        Communication::ScheduleForcedShutdown();
    }
    return true;
}

void ShutdownAgent() {
    (void)StopHttpServer();  // false only when no server ran: nothing to stop
    CloseAgentDatabase();
    g_databaseLock.reset();  // before the restart program, which takes it over
    Tarnwell::Log::SetCallback(nullptr);
    ShutdownState& state = GetShutdownState();
    std::string program = state.RestartProgram();
    if (!program.empty())
        Tarnwell::Process::LaunchWithArgumentText(program.c_str(), BuildRestartArguments(state).c_str(), nullptr,
                                                  nullptr, nullptr, false);
}

int RunAgent() {
    json::SetJsonLogHook(&AgentJsonLogHook);
    InstallAgentCrashHandler();
    Tarnwell::Streaming::StartupStreamingStorage(nullptr);
    struct StreamingGuard {
        ~StreamingGuard() { Tarnwell::Streaming::ShutdownStreamingStorage(); }
    } streamingGuard;

    ResourceGarbageCollector* collector = GetResourceGarbageCollector();
    if (!collector) {
        AgentErrorLog("Failed to initialize Agent Resource Garbage Collection.\n");
        return -1;
    }
    struct CollectorGuard {
        ResourceGarbageCollector* held;
        ~CollectorGuard() { held->Release(); }
    } collectorGuard{collector};

    if (!InitializeAgent()) {
        ShutdownAgent();
        AgentErrorLog("Failed to initialize Agent.\n");
        StageReport::Report(0, 0);
        return -1;
    }
    EventManager& events = GetEventManager();
    events.RegisterEvent(new AgentShutdownEvent);
    events.RegisterEvent(new AgentDatabaseFlushEvent);
    ShutdownState& state = GetShutdownState();
    while (!state.IsShutdownRequested()) {
        events.ProcessEvents();
        // Until a firing, a shutdown request or the next periodic event.
        events.WaitForEvents(events.MillisecondsToNextPeriodic());
    }
    AgentLog("Agent is shutting down\n");
    ShutdownAgent();
    return 0;
}

}  // namespace Agent
