#include "Bootstrapper/Stages/StageMachine.h"

#include <atomic>
#include <cstdio>

#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/UiController.h"
#include "Bootstrapper/Core/Versioner.h"
#include "Bootstrapper/Media/SelfUpdate.h"
#include "Bootstrapper/Stages/Permissions.h"

namespace Bootstrapper {
namespace {

std::atomic<int>& LastLoggedStage() {
    static std::atomic<int> last{-1};
    return last;
}

}  // namespace

const char* StageName(int stage) {
    static const char* const kNames[] = {
        "CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION",      "UPDATE_BOOTSTRAPPER",
        "TRIGGER_RESTART",   "EXTRACT_AGENT",          "START_AGENT",          "UPDATE_AGENT",
        "CHECK_CLIENT",      "EXTRACT_CLIENT",         "INSTALL_CLIENT",       "UPDATE_CLIENT",
        "LAUNCH_CLIENT",     "IGR_REQUEST_PATH",       "IGR_WAITING_FOR_PATH", "SETUP_DONE",
    };
    return stage >= 0 && stage <= SETUP_DONE ? kNames[stage] : "UNKNOWN";
}

void ResetStageLog() { LastLoggedStage().store(-1); }

StageMachine::StageMachine(UiController* gui, LaunchManager* launchManager) : gui(gui), launchManager(launchManager) {
    const bool setupName = LaunchManager::IsSetupProcessName();
    if (launchManager)
        checkForSelfUpdate =
            launchManager->forceUpdate || !launchManager->manifestUrl.empty() || (!launchManager->spawned && setupName);
    updateAgent = setupName;
    updateClient = setupName;
    files = std::make_unique<SelfUpdateContext>(launchManager ? launchManager->manifestUrl : std::string(),
                                                launchManager ? launchManager->latestVersion : 0, gui);
}

StageMachine::~StageMachine() = default;

void StageMachine::Run() {
    if (!gui) return;
    while (stage != SETUP_DONE) {
        if (gui->IsCancelRequested()) return;
        LogStage();
        Dispatch();
    }
}

void StageMachine::LogStage() {
    if (LastLoggedStage().exchange(stage) != stage) SetupLog::Get().Printf("Bootstrapper Stage: %s", StageName(stage));
}

void StageMachine::RunHandler() {
    switch (stage) {
        case kCheckPermissions: CheckPermissions(); break;
        case kCheckRunningInstance: CheckRunningInstance(); break;
        case kCheckElevation: CheckElevation(); break;
        case kUpdateBootstrapper: UpdateBootstrapper(); break;
        case kTriggerRestart: TriggerRestart(); break;
        case kExtractAgent: ExtractAgentStage(); break;
        case kStartAgent: StartAgentStage(); break;
        case kUpdateAgent:
            if (updateAgent) agent.UpdateAgent(gui);
            stage = kCheckClient;
            break;
        case kCheckClient: CheckClient(); break;
        case kExtractClient: ExtractClientStage(); break;
        case kInstallClient:
            agent.RegisterClient();
            stage = kUpdateClient;
            break;
        case kUpdateClient:
            if (updateClient) agent.UpdateClient(gui);
            stage = kLaunchClient;
            break;
        case kLaunchClient: LaunchClientStage(); break;
        case kIgrRequestPath:
            gui->SetPathRequest(true);
            stage = kIgrWaitingForPath;
            break;
        case kIgrWaitingForPath: WaitForPath(); break;
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "Invalid transition state: %d", stage);
            throw new BootstrapperExceptionStr(text);
        }
    }
}

// A recovery that throws another failure leaves the loop with it; the one
// it replaced is deleted.
void StageMachine::Dispatch() {
    BootstrapperException* failure = nullptr;
    try {
        RunHandler();
        return;
    } catch (BootstrapperException* thrown) {
        failure = thrown;
    } catch (const BootstrapperException&) {
        failure = new BootstrapperException;
    }
    try {
        OnStageFailure(failure);
    } catch (BootstrapperException* other) {
        if (other != failure) delete failure;
        throw;
    }
    delete failure;
}

void StageMachine::OnStageFailure(BootstrapperException* failure) {
    switch (stage) {
        case kUpdateBootstrapper:
        case kExtractAgent:
        case kExtractClient: RecoverSetup(failure); break;
        case kStartAgent:
            if (TryFixPermissions(SetupPaths::Get().agentFolder, true)) break;
            if (!VerifyOrExtractAgent()) RecoverSetup(failure);
            break;
        case kUpdateAgent:
            if (FixDisconnect("UpdateAgentFailure")) break;
            if (!agentUpdateFailed) {
                agentUpdateFailed = true;
                stage = kCheckClient;
                break;
            }
            RecoverAgentUpdate(failure);
            break;
        case kCheckClient:
            if (FixDisconnect("CheckClientFailure")) break;
            if (!VerifyOrExtractAgent()) RecoverSetup(failure);
            break;
        case kInstallClient:
            if (!FixDisconnect("InstallClientFailure")) RecoverClient(failure);
            break;
        case kUpdateClient:
            if (FixDisconnect("UpdateClientFailure")) break;
            if (!clientUpdateFailed) {
                clientUpdateFailed = true;
                stage = kLaunchClient;
                break;
            }
            RecoverClientUpdate(failure);
            break;
        case kLaunchClient:
            if (FixDisconnect("LaunchClientFailure")) break;
            if (!updateClient) {
                updateClient = true;
                stage = kUpdateClient;
            } else if (clientUpdateFailed) {
                RecoverClientUpdate(failure);
            } else {
                RecoverClient(failure);
            }
            break;
        default: throw failure;
    }
}

// An Agent not yet verified is verified and extracted again, once: an
// archive whose Agent never verifies cannot send the worker round for ever.
bool StageMachine::VerifyOrExtractAgent() {
    if (agentVerified || verifyAgent) return false;
    verifyAgent = true;
    stage = kExtractAgent;
    return true;
}

// The Agent update's recovery from its translations on.
void StageMachine::RecoverAgentUpdate(BootstrapperException* failure) {
    if (!TranslateUpdateImpediment(failure)) TranslateUpdateFailure(failure);
    if (!VerifyOrExtractAgent()) RecoverSetup(failure);
}

// The launcher update's recovery from its translations on.
void StageMachine::RecoverClientUpdate(BootstrapperException* failure) {
    if (!TranslateUpdateImpediment(failure)) TranslateUpdateFailure(failure);
    RecoverClient(failure);
}

void StageMachine::RecoverSetup(BootstrapperException* failure) {
    if (TryFixPermissions(SetupPaths::Get().serviceFolder, true)) return;
    if (patchServiceChecked) throw failure;
    checkForSelfUpdate = true;
    stage = kUpdateBootstrapper;
}

void StageMachine::RecoverClient(BootstrapperException* failure) {
    if (clientRunning) throw new ClientConflictException;
    if (!clientVerified && !verifyClient) {  // one verification round, as for the Agent
        verifyClient = true;
        stage = kExtractClient;
    } else if (!updateAgent) {
        updateAgent = true;
        stage = kUpdateAgent;
    } else if (agentUpdateFailed) {
        RecoverAgentUpdate(failure);
    } else {
        RecoverSetup(failure);
    }
}

// One repair per run: a stage that fails again after it goes on to the
// rest of its recovery, so a stage that keeps failing cannot loop here.
bool StageMachine::TryFixPermissions(const std::string& folder, bool recursive) {
    if (permissionFixTried || CheckPermissionTree(folder, recursive)) return false;
    const bool repaired = RepairPermissionTree(folder, recursive);
    if (!repaired && NeedsElevation() && launchManager && !launchManager->elevated) {
        restartReason = RESTART_FIX_PERMISSIONS;
        stage = kTriggerRestart;
        return true;
    }
    permissionFixTried = true;
    return true;
}

bool StageMachine::FixDisconnect(const char* context) {
    SetupLog::Get().Printf("FixDisconnect IsRunning %s", context);
    if (agent.WaitForAgent(context)) return false;
    SetupLog::Get().Printf("FixDisconnect StartAgent %s", context);
    if (!agent.StartAgent(context)) stage = kStartAgent;
    return true;
}

bool StageMachine::RestartIfElevationHelps() {
    if (!NeedsElevation() || !launchManager || launchManager->elevated) return false;
    restartReason = RESTART_FIX_PERMISSIONS;
    stage = kTriggerRestart;
    return true;
}

}  // namespace Bootstrapper
