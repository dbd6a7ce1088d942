/*
 * Drives the Agent on behalf of the setup: it makes sure the Agent runs, follows its self-update,
 * then registers, updates and launches the launcher through it. The requests go through one shared
 * client, and most are a command for the launcher's uid whose result handle is read afterwards.
 * Both update methods poll about every 100 ms, report progress to the UI and end by success,
 * cancel or exception. Failures that should stop the setup are thrown, while the yes-or-no
 * questions turn exceptions into false.
 */
#include "Bootstrapper/AgentLink/AgentLink.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "Bootstrapper/AgentLink/AgentBodies.h"
#include "Bootstrapper/AgentLink/CommandResults.h"
#include "Bootstrapper/AgentLink/SetupAgentClient.h"
#include "Bootstrapper/Core/BuildConfig.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/UiController.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Bootstrapper {
namespace {

constexpr const char* kClientUid = "client";
// Time values are counted in nanoseconds, so the limits below are multiples of this.
constexpr Tarnwell::Time::Value kSecond = 1000000000;
constexpr Tarnwell::Time::Value kAgentWait = 30 * kSecond;
constexpr Tarnwell::Time::Value kAgentSilence = 10 * kSecond;
constexpr Tarnwell::Time::Value kImpedimentLimit = 15 * kSecond;

SetupLog& Log() { return SetupLog::Get(); }

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Converts to double before dividing, so 2500000000 gives 2.5 and not 2.
double SecondsSince(Tarnwell::Time::Value start) { return double(Tarnwell::Time::Now() - start) / double(kSecond); }

void LogAgentStart(const char* message) { SetupLog::Get().Printf("Launching agent: %s", message ? message : ""); }

// The value is used only together with a parameter name; without one the command carries just its
// type and uid.
Aurelis::BackendCommand Command(int operation, const char* parameter = nullptr, const std::string& value = "") {
    Aurelis::BackendCommand command;
    command.type = operation;
    command.uid = kClientUid;
    if (parameter) command.params[parameter] = value;
    return command;
}

// Both ends belong to the range.
bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

// The first call creates the client, and call_once keeps simultaneous first calls from making two.
// Only that call's context reaches the constructor; later calls get the same object whatever
// context they pass. The process path is preferred, with the bundle path as the fallback when it
// is empty.
AgentClient& SharedAgentClient(const std::string& context) {
    static std::once_flag once;
    static AgentClient* client = nullptr;  // lives as long as the process: the worker may outlast the window
    std::call_once(once, [&context] {
        SetupPaths& paths = SetupPaths::Get();
        const std::string& path = paths.processPath.empty() ? paths.bundlePath : paths.processPath;
        client = new AgentClient(path, paths.GetLocale(), &LogAgentStart, context);
    });
    return *client;
}

// ---- the Agent

void AgentLink::EnsureAgentRunning(const std::string& context) {
    Log().Write("Checking if Agent is running. If not, run Agent.");
    AgentClient& client = SharedAgentClient(context);
    // EnsureAgent is tried only when no running Agent is found. The exception means that both
    // failed, so a normal return tells the caller that the Agent is there.
    if (client.AgentRunning() || client.EnsureAgent(context)) {
        Log().Write("Agent is running.");
        return;
    }
    Log().Write("Agent not found, or failed to start!");
    throw AgentLaunchFailedException();
}

// Only watches for an Agent and never starts one. The time limit is tested after each half-second
// pause, so there is at least one check and the wait can run slightly past 30 seconds.
bool AgentLink::WaitForAgent(const std::string& context) {
    const Tarnwell::Time::Value start = Tarnwell::Time::Now();
    AgentClient& client = SharedAgentClient(context);
    for (;;) {
        if (client.AgentRunning()) return true;
        Log().Write("Looking for Agent");
        Pause(500);
        if (Tarnwell::Time::Now() - start > kAgentWait) return false;
    }
}

bool AgentLink::StartAgent(const std::string& context) { return SharedAgentClient(context).EnsureAgent(context); }

void AgentLink::StopAgent(const std::string& context) {
    AgentClient& client = SharedAgentClient(context);
    // Without a running Agent there is nothing to do, and none is started just to be stopped.
    if (client.AgentRunning()) client.StopAgent();
}

// Polls the Agent's self-update and acts mainly on changes of state. State 1004 ends the loop as
// done, 1100 to 1199 mean impeded and 1200 to 1202 mean failed. A cancel also returns normally
// with the stage set to full, so the caller has to check for the cancel itself.
void AgentLink::UpdateAgent(UiController* gui) {
    gui->SetStage(4, 0.0f);
    Log().Write("Checking patch for Agent.");
    double progress = 0.0;
    // State and previous start out equal, so a first answer of 1000 is not treated as a change.
    int state = 1000, error = 0, previous = 1000;
    Tarnwell::Time::Value lastActivity = Tarnwell::Time::Now(), impededSince = 0;
    AgentClient& client = SharedAgentClient("UpdateAgent1");
    while (!gui->IsCancelRequested()) {
        client.AgentUpdateStatus(progress, state, error);
        // The Agent may fall silent while it restarts, so a missing answer is tolerated until 10
        // seconds after the last recorded activity. After that the Agent is started again if
        // needed, and a failed start leaves this method as an exception.
        if (state == kStateNoAnswer && Tarnwell::Time::Now() - lastActivity > kAgentSilence) {
            EnsureAgentRunning("UpdateAgent2");
        } else if (state == kStateClientError) {
            throw UpdateFailureException(kStateClientError);
        } else if (state == previous) {
            // The clock starts when an impeded state is entered. If 1105 is still reported more
            // than 15 seconds later, the update is given up; a change from 1105 to 1106 starts the
            // clock again.
            if (InRange(state, 1100, 1199) && Tarnwell::Time::Now() - impededSince > kImpedimentLimit)
                throw UpdateImpededException(error);
        } else {
            if (InRange(state, 1200, 1202)) throw UpdateFailureException(error);
            // Must be tested before previous is overwritten below, since it needs the state being
            // left.
            if (InRange(previous, 1100, 1199))
                Log().Printf("Agent update impediment resolved in %2f secs", SecondsSince(impededSince));
            if (state == 1001 || state == 1003 || state == 1006) {
                Log().Write(state == 1001   ? "Downloading patch for agent update."
                            : state == 1003 ? "Updating agent."
                                            : "Agent is restarting.");
                // Entering a download, update or restart state counts as activity and renews the
                // silence allowance.
                lastActivity = Tarnwell::Time::Now();
            } else if (state == 1004) {
                Log().Write("Done updating agent.");
                // Leaves the polling loop at once, so the last progress value is skipped and the
                // stage goes straight to full.
                break;
            } else if (InRange(state, 1100, 1199)) {
                Log().Printf("Agent update impeded: %d", error);
                impededSince = Tarnwell::Time::Now();
            }
            previous = state;
        }
        gui->SetStage(4, float(progress));
        Pause(100);
    }
    gui->SetStage(4, 1.0f);
}

// ---- the launcher

bool AgentLink::IsClientRegistered(const std::string& context) {
    Log().Write("Checking if client is already registered with agent.");
    try {
        Aurelis::ResultHandle result;
        SharedAgentClient(context).Perform(Command(kOpGamePresent), result);
        // The answer is taken from the result and not from what Perform returns. Anything thrown
        // on the way gives false, so a caller cannot tell a failed question from a launcher that
        // is not registered.
        return GetCommandResult<ClientRecordResult>(result).present;
    } catch (...) {
        Log().Write("Caught exception while checking if client is registered with agent.");
        return false;
    }
}

bool AgentLink::IsClientRunning(const std::string& context) {
    Log().Write("Checking if client is already running.");
    try {
        Aurelis::ResultHandle result;
        SharedAgentClient(context).Perform(Command(kOpGameRunning), result);
        // As with the registration check, false can also mean that the question failed.
        return GetCommandResult<Aurelis::GameRunningResult>(result).running;
    } catch (...) {
        Log().Write("Caught exception while checking if client is running.");
        return false;
    }
}

// Unlike the two checks above, a failure here is fatal. A refused command and a caught exception
// both leave the flag false.
void AgentLink::RegisterClient() {
    const std::string& folder = SetupPaths::Get().clientFolder;
    Log().Printf("Registering client at '%s' to agent.", folder.c_str());
    bool registered = false;
    try {
        Aurelis::ResultHandle result;
        registered = SharedAgentClient("RegisterClient")
                         .Perform(Command(kOpRegisterClient, "install_data", RegistrationBody(folder)), result);
    } catch (...) {
        Log().Write("Caught exception registering client.");
    }
    // Thrown outside the try block, because the catch-all above would otherwise swallow it.
    if (!registered) throw ClientInstallFailedException();
}

// Starts the launcher's update and polls it until the Agent reports it complete or failed, or the
// user cancels. Exceptions of the setup's own family reach the caller, while others are logged and
// the stage is still set to full.
void AgentLink::UpdateClient(UiController* gui) {
    gui->SetStage(6, 0.0f);
    Log().Write("Checking patch for Client.");
    try {
        Aurelis::ResultHandle started;
        // What the start returns is not examined here; the progress polls below decide how the
        // update went.
        SharedAgentClient("UpdateClient1").Perform(Command(kOpStartUpdate), started);
        int previous = 1;
        Tarnwell::Time::Value impededSince = 0, lastAnswer = Tarnwell::Time::Now();
        while (!gui->IsCancelRequested()) {
            Aurelis::ResultHandle handle;
            if (!SharedAgentClient("UpdateClient2").Perform(Command(kOpUpdateProgress), handle)) {
                // Throws when the Agent cannot be started, so the silence check below is reached
                // only with a running Agent. lastAnswer moves only on a successful poll, which
                // makes the 10 seconds a stretch of unbroken failures.
                EnsureAgentRunning("UpdateClient3");
                // A running Agent that keeps no update of the launcher will
                // never report one: the wait ends as a failed update.
                if (Tarnwell::Time::Now() - lastAnswer > kAgentSilence) {
                    Log().Write("The Agent reports no update of Tarnwell Launcher.");
                    throw ClientUpdateFailedException();
                }
                Pause(100);
                continue;
            }
            lastAnswer = Tarnwell::Time::Now();
            const ClientUpdateResult& update = GetCommandResult<ClientUpdateResult>(handle);
            // Tested before complete, so an answer with both flags set ends as a failure.
            if (update.error) {
                Log().Printf("Failed to update Tarnwell Launcher. Error code = %d", update.errorCode);
                throw UpdateFailureException(update.errorCode);
            }
            if (update.complete) {
                Log().Write("Tarnwell Launcher is up-to-date.");
                break;
            }
            if (update.state == previous) {
                if (update.state == 5 && Tarnwell::Time::Now() - impededSince > kImpedimentLimit)
                    throw UpdateImpededException(update.errorCode);
            } else {
                if (previous == 5)
                    Log().Printf("Client update impediment resolved in %2f secs", SecondsSince(impededSince));
                gui->SetStage(6, float(update.progress));
                if (previous == 2) {
                    if (update.state == 3) Log().Write("Updating client.");
                    if (update.state == 5) {
                        Log().Printf("Client update impeded: %d", update.errorCode);
                        impededSince = Tarnwell::Time::Now();
                    }
                } else {
                    Log().Write("Downloading patch for client update.");
                }
                previous = update.state;
            }
            Pause(100);
        }
    } catch (const BootstrapperException&) {
        // This handler has to stand before the catch-all, or the failures thrown inside the loop
        // would be logged and lost.
        throw;
    } catch (...) {
        Log().Write("Caught exception updating client.");
    }
    gui->SetStage(6, 1.0f);
}

std::string AgentLink::TrimPath(const std::string& path) {
    const std::size_t end = path.find_last_not_of(" \t\\");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// The tome path and the game are always passed; the other options depend on the setup paths.
// Source 1 adds the web option and source 2 the disk option, while other values add neither.
std::vector<std::string> AgentLink::InstallArguments() {
    SetupPaths& paths = SetupPaths::Get();
    std::vector<std::string> arguments{"--install", "--tomepath=" + TrimPath(paths.GetTomePathText()),
                                       "--game=" + paths.GetProductLocaleName()};
    if (paths.installSource == 1) arguments.push_back("--webinstall");
    if (paths.installSource == 2) arguments.push_back("--diskinstall");
    if (paths.tomeKind == 2) arguments.push_back("--encrypted");
    // The migration folder takes precedence, so the legacy install path is passed only when that
    // folder is empty and the two never appear together.
    if (!paths.migrationFolder.empty()) {
        const char* option = LaunchManager::IsMigrationSetup() ? "--migrate" : "--igr";
        arguments.push_back(std::string(option) + "=" + TrimPath(paths.migrationFolder));
    } else if (!paths.legacyInstallFolder.empty()) {
        arguments.push_back("--legacy_install_path=" + TrimPath(paths.legacyInstallFolder));
    }
    return arguments;
}

std::vector<std::string> AgentLink::PlayArguments() {
    SetupPaths& paths = SetupPaths::Get();
    std::vector<std::string> arguments{"--gamepath=" + TrimPath(paths.GetSourceFolder()),
                                       "--game=" + paths.GetProductLocaleName()};
    const std::string extra = GetExtraLaunchArgument();
    // An empty extra is left out, so the launcher does not receive an empty argument.
    if (!extra.empty()) arguments.push_back(extra);
    return arguments;
}

void AgentLink::LaunchLauncher(bool setupName) {
    if (setupName) LaunchForInstall();
    else LaunchForPlay();
}

void AgentLink::LaunchForInstall() {
    Log().Printf("Agent launching Client to install %s.", SetupPaths::Get().GetProductLocaleName().c_str());
    LaunchClient(InstallArguments());
}

void AgentLink::LaunchForPlay() {
    Log().Printf("Agent launching Client to launch %s.", SetupPaths::Get().GetProductLocaleName().c_str());
    LaunchClient(PlayArguments());
}

// Makes one attempt, then up to three more, each after trying to resolve the reported conflict.
// Passes 0, 1 and 2 can retry; pass 3 only judges the fourth attempt. It returns on success and
// throws once the attempts are used up or there is no conflict to resolve.
void AgentLink::LaunchClient(const std::vector<std::string>& arguments) {
    constexpr int kLaunchFailedCode = Agent::Code(Agent::AgentError::kCommandFailed);
    std::string conflictUri;
    int error = 0;
    bool launched = LaunchClientViaAgent(arguments, conflictUri, error);
    for (int pass = 0;; ++pass) {
        if (launched) {
            Log().Write("Launch successful.");
            return;
        }
        // A failed command or an answer without a conflict address gives nothing to resolve, so
        // another attempt is not made.
        if (pass == 3 || error == kLaunchFailedCode || conflictUri.empty()) break;
        Log().Write("LaunchResult indicated problem launching client. Trying to resolve conflict.");
        // The return value is not needed, because the next launch attempt shows whether the
        // conflict is gone. An Agent that cannot be started still ends the launch by exception.
        ResolveConflict(conflictUri);
        // Cleared because an attempt that throws leaves the output untouched; the old address
        // would then look like a new conflict.
        conflictUri.clear();
        launched = LaunchClientViaAgent(arguments, conflictUri, error);
    }
    // An address that is still set means the last attempt met a conflict, which selects the second
    // message.
    Log().Write(conflictUri.empty() ? "Failed to launch Tarnwell Launcher executable."
                                    : "Failed to launch Tarnwell Launcher due to ongoing operations with Tarnwell "
                                      "Launcher.");
    throw ClientLaunchFailedException();
}

// On a refusal the result's message is handed back as the conflict address, along with the error
// code. On success or an exception raised by the request, both outputs keep the values the caller
// put in.
bool AgentLink::LaunchClientViaAgent(const std::vector<std::string>& arguments, std::string& conflictUri, int& error) {
    try {
        Aurelis::ResultHandle handle;
        if (SharedAgentClient("LaunchClientViaAgent")
                .Perform(Command(kOpLaunch, "postdata", LaunchBody(arguments)), handle))
            return true;
        const Aurelis::LaunchResult& result = GetCommandResult<Aurelis::LaunchResult>(handle);
        conflictUri = result.message;
        error = result.errorCode;
        return false;
    } catch (...) {
        Log().Write("Caught exception asking agent to launch client.");
        return false;
    }
}

bool AgentLink::ResolveConflict(const std::string& conflictUri) {
    // Stands outside the try block, so a failed Agent start reaches the caller instead of becoming
    // an unresolved conflict.
    EnsureAgentRunning("ResolveConflict: " + conflictUri);
    bool resolved = false;
    try {
        Aurelis::ResultHandle handle;
        resolved = SharedAgentClient("ResolveConflict")
                       .Perform(Command(kOpResolveLaunchConflict, "conflictUri", conflictUri), handle);
    } catch (...) {
        resolved = false;
    }
    // The condition picks the format string, and both choices take exactly one text argument.
    Log().Printf(resolved ? "Resolved %s conflict." : "Failed to resolve %s conflict.", "Launch");
    return resolved;
}

}  // namespace Bootstrapper
