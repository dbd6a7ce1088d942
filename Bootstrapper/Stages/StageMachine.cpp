/*
 * Drives the setup as a loop: Run looks for a cancel, logs the stage and dispatches its handler,
 * which picks the next stage. A BootstrapperException from a handler goes to OnStageFailure, which
 * either sets a stage to continue from or throws out of the loop. The recoveries go from the cheap
 * to the drastic: restart the Agent, repair permissions, verify and extract again, update the
 * setup itself. StageFlags remembers which of these were tried, and that memory is what keeps a
 * lasting failure from looping for ever.
 */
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

// Shared by the whole process, not held per machine. It starts at -1, which is no stage, so the
// first stage is always logged.
std::atomic<int>& LastLoggedStage() {
    static std::atomic<int> last{-1};
    return last;
}

}  // namespace

// The names are indexed by BootstrapStage, so both lists must keep the same order and length, 0 to
// 15.
const char* StageName(int stage) {
    static const char* const kNames[] = {
        "CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION",      "UPDATE_BOOTSTRAPPER",
        "TRIGGER_RESTART",   "EXTRACT_AGENT",          "START_AGENT",          "UPDATE_AGENT",
        "CHECK_CLIENT",      "EXTRACT_CLIENT",         "INSTALL_CLIENT",       "UPDATE_CLIENT",
        "LAUNCH_CLIENT",     "IGR_REQUEST_PATH",       "IGR_WAITING_FOR_PATH", "SETUP_DONE",
    };
    return stage >= 0 && stage <= SETUP_DONE ? kNames[stage] : "UNKNOWN";
}

StageMachine::StageMachine(UiController* gui, LaunchManager* launchManager)
    : m_gui(gui), m_launchManager(launchManager) {
    // Running under the setup's own name turns on both product updates, and the self-update too
    // unless the copy was spawned. A spawned copy still checks for a new setup when it was given a
    // forced update or a manifest address.
    const bool setupName = LaunchManager::IsSetupProcessName();
    if (m_launchManager)
        m_flags.checkForSelfUpdate = m_launchManager->forceUpdate || !m_launchManager->manifestUrl.empty() ||
                                     (!m_launchManager->spawned && setupName);
    m_flags.updateAgent = setupName;
    m_flags.updateClient = setupName;
    m_selfUpdate = std::make_unique<SelfUpdateContext>(m_launchManager ? m_launchManager->manifestUrl : std::string(),
                                                       m_launchManager ? m_launchManager->latestVersion : 0, m_gui);
}

// Defined here because the header only forward declares SelfUpdateContext, and unique_ptr needs
// the complete type to delete it.
StageMachine::~StageMachine() = default;

void StageMachine::Run() {
    if (!m_gui) return;
    while (m_stage != SETUP_DONE) {
        // A cancel is seen only between stages; a handler already running has to end first. The
        // return leaves m_stage where it was, not at SETUP_DONE.
        if (m_gui->IsCancelRequested()) return;
        LogStage();
        Dispatch();
    }
}

// Only notes the request; the relaunch happens when the loop dispatches kTriggerRestart. A handler
// must return right after this call, or its own next stage would overwrite the one set here.
void StageMachine::RestartFor(int reason) {
    m_restartReason = reason;
    m_stage = kTriggerRestart;
}

void StageMachine::LogStage() {
    // The exchange logs a stage only on change, so kIgrWaitingForPath, which is dispatched about
    // every 50 ms, gives one line.
    if (LastLoggedStage().exchange(m_stage) != m_stage)
        SetupLog::Get().Printf("Bootstrapper Stage: %s", StageName(m_stage));
}

void StageMachine::RunHandler() {
    switch (m_stage) {
        case kCheckPermissions: CheckPermissions(); break;
        case kCheckRunningInstance: CheckRunningInstance(); break;
        case kCheckElevation: CheckElevation(); break;
        case kUpdateBootstrapper: UpdateBootstrapper(); break;
        case kTriggerRestart: TriggerRestart(); break;
        case kExtractAgent: ExtractAgentStage(); break;
        case kStartAgent: StartAgentStage(); break;
        case kUpdateAgent:
            if (m_flags.updateAgent) m_agent.UpdateAgent(m_gui);
            m_stage = kCheckClient;
            break;
        case kCheckClient: CheckClient(); break;
        case kExtractClient: ExtractClientStage(); break;
        case kInstallClient:
            m_agent.RegisterClient();
            m_stage = kUpdateClient;
            break;
        case kUpdateClient:
            if (m_flags.updateClient) m_agent.UpdateClient(m_gui);
            m_stage = kLaunchClient;
            break;
        case kLaunchClient: LaunchClientStage(); break;
        case kIgrRequestPath:
            m_gui->SetPathRequest(true);
            m_stage = kIgrWaitingForPath;
            break;
        case kIgrWaitingForPath: WaitForPath(); break;
        // SETUP_DONE also lands here if it is dispatched directly; Run stops before that.
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "Invalid transition state: %d", m_stage);
            throw BootstrapperExceptionStr(text);
        }
    }
}

// A recovery that throws another failure, or the failure again, leaves the
// loop with it.
void StageMachine::Dispatch() {
    try {
        RunHandler();
    } catch (const BootstrapperException& failure) {
        OnStageFailure(failure);
    }
}

// Picks the recovery by m_stage, which must still name the failed stage, so a handler that can
// throw should set its next stage last. Leaving m_stage unchanged here means the stage is run
// again.
void StageMachine::OnStageFailure(const BootstrapperException& failure) {
    switch (m_stage) {
        case kUpdateBootstrapper:
        case kExtractAgent:
        case kExtractClient: RecoverSetup(failure); break;
        case kStartAgent:
            if (TryFixPermissions(SetupPaths::Get().agentFolder, true)) break;
            if (!VerifyOrExtractAgent()) RecoverSetup(failure);
            break;
        case kUpdateAgent:
            if (FixDisconnect("UpdateAgentFailure")) break;
            // The first failed update is tolerated and the run goes on with the Agent as it is.
            // Only a second failure, after a later recovery led back here, starts the full
            // recovery.
            if (!m_flags.agentUpdateFailed) {
                m_flags.agentUpdateFailed = true;
                m_stage = kCheckClient;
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
            if (!m_flags.clientUpdateFailed) {
                m_flags.clientUpdateFailed = true;
                m_stage = kLaunchClient;
                break;
            }
            RecoverClientUpdate(failure);
            break;
        case kLaunchClient:
            if (FixDisconnect("LaunchClientFailure")) break;
            // A launch that fails without an update before it gets one: the worker goes to
            // kUpdateClient and from there back to the launch. A second failure finds updateClient
            // set and takes one of the branches below.
            if (!m_flags.updateClient) {
                m_flags.updateClient = true;
                m_stage = kUpdateClient;
            } else if (m_flags.clientUpdateFailed) {
                RecoverClientUpdate(failure);
            } else {
                RecoverClient(failure);
            }
            break;
        // The permission, instance, elevation, restart and folder stages have no recovery; their
        // failures leave Run.
        default: failure.Rethrow();
    }
}

// An Agent not yet verified is verified and extracted again, once: an
// archive whose Agent never verifies cannot send the worker round for ever.
bool StageMachine::VerifyOrExtractAgent() {
    if (m_flags.agentVerified || m_flags.verifyAgent) return false;
    m_flags.verifyAgent = true;
    m_stage = kExtractAgent;
    return true;
}

// The Agent update's recovery from its translations on.
void StageMachine::RecoverAgentUpdate(const BootstrapperException& failure) {
    if (!TranslateUpdateImpediment(failure)) TranslateUpdateFailure(failure);
    if (!VerifyOrExtractAgent()) RecoverSetup(failure);
}

// The launcher update's recovery from its translations on.
void StageMachine::RecoverClientUpdate(const BootstrapperException& failure) {
    if (!TranslateUpdateImpediment(failure)) TranslateUpdateFailure(failure);
    RecoverClient(failure);
}

// Tries a permission repair first, then one pass through the self-update, which may bring a newer
// setup. Once the patch service was asked nothing is left to try, and the failure goes out
// unchanged.
void StageMachine::RecoverSetup(const BootstrapperException& failure) {
    if (TryFixPermissions(SetupPaths::Get().serviceFolder, true)) return;
    if (m_flags.patchServiceChecked) failure.Rethrow();
    m_flags.checkForSelfUpdate = true;
    m_stage = kUpdateBootstrapper;
}

// Each call takes the next untried step. With all flags clear the first failure verifies the
// launcher, the next updates the Agent, and a later one goes to the Agent update's recovery if
// that update had failed, else to RecoverSetup.
void StageMachine::RecoverClient(const BootstrapperException& failure) {
    if (m_flags.clientRunning) throw ClientConflictException();
    if (!m_flags.clientVerified && !m_flags.verifyClient) {  // one verification round, as for the Agent
        m_flags.verifyClient = true;
        m_stage = kExtractClient;
    } else if (!m_flags.updateAgent) {
        m_flags.updateAgent = true;
        m_stage = kUpdateAgent;
    } else if (m_flags.agentUpdateFailed) {
        RecoverAgentUpdate(failure);
    } else {
        RecoverSetup(failure);
    }
}

// One repair per run: a stage that fails again after it goes on to the
// rest of its recovery, so a stage that keeps failing cannot loop here.
bool StageMachine::TryFixPermissions(const std::string& folder, bool recursive) {
    // False tells the caller to go on with its other recoveries, either because the repair was
    // used up or because the folder passes and so was not the cause.
    if (m_flags.permissionFixTried || CheckPermissionTree(folder, recursive)) return false;
    const bool repaired = RepairPermissionTree(folder, recursive);
    // The repair did not succeed and more rights may help, so the relaunched copy does it
    // elevated, in CheckPermissions.
    if (!repaired && NeedsElevation() && m_launchManager && !m_launchManager->elevated) {
        RestartFor(RESTART_FIX_PERMISSIONS);
        return true;
    }
    // Also reached when the repair failed and elevation is no help: the stage gets one more run,
    // and its next failure skips this step.
    m_flags.permissionFixTried = true;
    return true;
}

// False means the Agent answers, so the failure had another cause. True means the failure is
// handled: with the Agent started again the same stage is repeated, otherwise the worker goes back
// to kStartAgent.
bool StageMachine::FixDisconnect(const char* context) {
    SetupLog::Get().Printf("FixDisconnect IsRunning %s", context);
    if (m_agent.WaitForAgent(context)) return false;
    SetupLog::Get().Printf("FixDisconnect StartAgent %s", context);
    if (!m_agent.StartAgent(context)) m_stage = kStartAgent;
    return true;
}

// Asks for the elevated relaunch without trying a repair first; when it returns false, nothing has
// changed.
bool StageMachine::RestartIfElevationHelps() {
    if (!NeedsElevation() || !m_launchManager || m_launchManager->elevated) return false;
    RestartFor(RESTART_FIX_PERMISSIONS);
    return true;
}

}  // namespace Bootstrapper
