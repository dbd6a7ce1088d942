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
        case CHECK_PERMISSIONS: CheckPermissions(); break;
        case CHECK_RUNNING_INSTANCE: CheckRunningInstance(); break;
        case CHECK_ELEVATION: CheckElevation(); break;
        case UPDATE_BOOTSTRAPPER: UpdateBootstrapper(); break;
        case TRIGGER_RESTART: TriggerRestart(); break;
        case EXTRACT_AGENT: ExtractAgentStage(); break;
        case START_AGENT: StartAgentStage(); break;
        case UPDATE_AGENT:
            if (updateAgent) agent.UpdateAgent(gui);
            stage = CHECK_CLIENT;
            break;
        case CHECK_CLIENT: CheckClient(); break;
        case EXTRACT_CLIENT: ExtractClientStage(); break;
        case INSTALL_CLIENT:
            agent.RegisterClient();
            stage = UPDATE_CLIENT;
            break;
        case UPDATE_CLIENT:
            if (updateClient) agent.UpdateClient(gui);
            stage = LAUNCH_CLIENT;
            break;
        case LAUNCH_CLIENT: LaunchClientStage(); break;
        case IGR_REQUEST_PATH:
            gui->SetPathRequest(true);
            stage = IGR_WAITING_FOR_PATH;
            break;
        case IGR_WAITING_FOR_PATH: WaitForPath(); break;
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
        case UPDATE_BOOTSTRAPPER:
        case EXTRACT_AGENT:
        case EXTRACT_CLIENT: RecoverSetup(failure); break;
        case START_AGENT:
            if (TryFixPermissions(SetupPaths::Get().agentFolder, true)) break;
            if (!VerifyOrExtractAgent()) RecoverSetup(failure);
            break;
        case UPDATE_AGENT:
            if (FixDisconnect("UpdateAgentFailure")) break;
            if (!agentUpdateFailed) {
                agentUpdateFailed = true;
                stage = CHECK_CLIENT;
                break;
            }
            RecoverAgentUpdate(failure);
            break;
        case CHECK_CLIENT:
            if (FixDisconnect("CheckClientFailure")) break;
            if (!VerifyOrExtractAgent()) RecoverSetup(failure);
            break;
        case INSTALL_CLIENT:
            if (!FixDisconnect("InstallClientFailure")) RecoverClient(failure);
            break;
        case UPDATE_CLIENT:
            if (FixDisconnect("UpdateClientFailure")) break;
            if (!clientUpdateFailed) {
                clientUpdateFailed = true;
                stage = LAUNCH_CLIENT;
                break;
            }
            RecoverClientUpdate(failure);
            break;
        case LAUNCH_CLIENT:
            if (FixDisconnect("LaunchClientFailure")) break;
            if (!updateClient) {
                updateClient = true;
                stage = UPDATE_CLIENT;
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
    stage = EXTRACT_AGENT;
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
    stage = UPDATE_BOOTSTRAPPER;
}

void StageMachine::RecoverClient(BootstrapperException* failure) {
    if (clientRunning) throw new ClientConflictException;
    if (!clientVerified && !verifyClient) {  // one verification round, as for the Agent
        verifyClient = true;
        stage = EXTRACT_CLIENT;
    } else if (!updateAgent) {
        updateAgent = true;
        stage = UPDATE_AGENT;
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
        stage = TRIGGER_RESTART;
        return true;
    }
    permissionFixTried = true;
    return true;
}

bool StageMachine::FixDisconnect(const char* context) {
    SetupLog::Get().Printf("FixDisconnect IsRunning %s", context);
    if (agent.WaitForAgent(context)) return false;
    SetupLog::Get().Printf("FixDisconnect StartAgent %s", context);
    if (!agent.StartAgent(context)) stage = START_AGENT;
    return true;
}

bool StageMachine::RestartIfElevationHelps() {
    if (!NeedsElevation() || !launchManager || launchManager->elevated) return false;
    restartReason = RESTART_FIX_PERMISSIONS;
    stage = TRIGGER_RESTART;
    return true;
}

}  // namespace Bootstrapper
