// The stages that make sure the setup may work: permissions, a single
// running copy, administrator rights, the newest setup, and the relaunch
// that carries what was decided to a new process; the folder question.
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/UiController.h"
#include "Bootstrapper/Core/Versioner.h"
#include "Bootstrapper/Media/SelfUpdate.h"
#include "Bootstrapper/Stages/Permissions.h"
#include "Bootstrapper/Stages/StageMachine.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace Bootstrapper {
namespace {

// How long the worker sleeps between looks at an open folder question.
constexpr int kPathPollMs = 50;

SetupLog& Log() { return SetupLog::Get(); }

struct InstanceCount {
    int others = 0;
};

// Called for each process with the setup's name; the setup's own process is left out, so a count
// of 0 means it runs alone.
void CountInstance(const char*, std::int32_t pid, void* user) {
    if (pid != std::int32_t(getpid())) ++static_cast<InstanceCount*>(user)->others;
}

}  // namespace

// Repairs the service folder when the options ask for it, as they do after a
// RESTART_FIX_PERMISSIONS relaunch. The result is not looked at: the run goes on, and a later
// stage fails if the folder is still unusable.
void StageMachine::CheckPermissions() {
    if (m_launchManager && m_launchManager->fixPermissions) {
        Log().Write("Fix permissions is set. Attempting to fix permissions.");
        // This counts as the one repair of the run, so TryFixPermissions will not repair or
        // relaunch again.
        m_flags.permissionFixTried = true;
        RepairPermissionTree(SetupPaths::Get().serviceFolder, true);
    } else {
        Log().Write("Fix permissions is not set. Continuing.");
    }
    m_stage = kCheckRunningInstance;
}

void StageMachine::CheckRunningInstance() {
    // The next stage is set first, so each early return below means go on; only the end of the
    // method stops the setup.
    m_stage = kCheckElevation;
    // A spawned or elevated copy skips the count, since the setup that started it may not have
    // ended yet.
    if (!m_launchManager || m_launchManager->spawned || m_launchManager->elevated) return;
    InstanceCount count;
    const bool listed =
        Tarnwell::Process::ForEachApplicationNamed(SetupPaths::Get().bundleName.c_str(), &CountInstance, &count);
    // A failed listing is treated like a second instance: the setup ends rather than run without
    // knowing.
    if (listed && count.others == 0) return;
    Log().Write(listed ? "Another instance of Tarnwell Setup is running. Shutting down..."
                       : "Failed to check if another instance of Tarnwell Setup is running. Shutting down...");
    m_stage = SETUP_DONE;
}

void StageMachine::CheckElevation() {
    if (m_launchManager && !m_launchManager->spawned && LaunchManager::IsSetupProcessName()) {
        if (NeedsElevation()) {
            // A copy that was relaunched for elevation and still needs it must stop here, or it
            // would relaunch itself without end. OnStageFailure has no recovery for this stage, so
            // the exception leaves Run.
            if (m_launchManager->elevated) throw FailedToElevateException();
            RestartFor(RESTART_ELEVATED);
            return;
        }
        Log().Write("We don't need to elevate. The current user is an Administrator.");
    }
    m_stage = kUpdateBootstrapper;
}

void StageMachine::UpdateBootstrapper() {
    if (m_flags.checkForSelfUpdate) {
        // Set before the query, so that a failure in any step below makes RecoverSetup rethrow
        // instead of sending the worker back to this stage.
        m_flags.patchServiceChecked = true;
        Log().Write("Checking patch service for updates.");
        m_selfUpdate->QueryPatchService();
        if (m_selfUpdate->IsUpdateNeeded()) {
            SetupPaths& paths = SetupPaths::Get();
            // The running bundle lies in the folder the new setup goes to, so nothing is
            // downloaded here. The relaunch starts the original program with the manifest address
            // and version already found, and that copy does the patching.
            if (strcasecmp(paths.bundleFolder.c_str(), paths.setupFolder.c_str()) == 0) {
                Log().Write("Restart original application so we can patch the version that is currently running.");
                RestartFor(RESTART_FOR_PATCH);
                return;
            }
            m_selfUpdate->StartStreaming();
            m_selfUpdate->DownloadReplacementSetup();
            m_selfUpdate->ExtractSetupUpdate();
            // The options are handed on by TriggerRestart, so a forced update left in them would
            // be asked for again in the new process.
            if (m_launchManager) m_launchManager->RemoveOption(kOptionForceUpdate);
        } else {
            Log().Write("We are currently up to date.");
        }
    }
    // This path does not call RestartFor, so the reason is still the initial RESTART_UPDATED_SETUP
    // and the relaunch starts the new setup.
    m_stage = m_selfUpdate->IsNewerSetupKnown() ? kTriggerRestart : kExtractAgent;
}

// Puts what this run decided into the launch options, then starts the program that the restart
// reason calls for. The options must be set before RelaunchSetup. A failure here has no recovery
// and ends the run with SetupLaunchFailedException.
void StageMachine::TriggerRestart() {
    if (!m_launchManager) throw SetupLaunchFailedException();
    SetupPaths& paths = SetupPaths::Get();
    m_launchManager->SetOption(kOptionTomePath, paths.GetTomePathText(), true);
    if (!paths.migrationFolder.empty())
        m_launchManager->SetOption(LaunchManager::IsMigrationSetup() ? kOptionMigrate : kOptionIgr,
                                   paths.migrationFolder, true);
    // The path of the original program when one is known, else this bundle. An updated setup
    // receives it as kOptionProcessPath, and RESTART_FOR_PATCH starts it.
    const std::string& own = paths.processPath.empty() ? paths.bundlePath : paths.processPath;
    std::string program;
    bool elevate = false;
    switch (m_restartReason) {
        case RESTART_UPDATED_SETUP:
            program = paths.setupAppPath;
            m_launchManager->SetOption(kOptionProcessPath, own, true);
            break;
        case RESTART_FOR_PATCH:
            program = own;
            m_launchManager->SetOption(kOptionMfilUrl, m_selfUpdate->ManifestUrl(), true);
            m_launchManager->SetOption(kOptionLatestVersion, std::to_string(m_selfUpdate->LatestVersion()), true);
            break;
        case RESTART_FIX_PERMISSIONS:
            program = paths.bundlePath;
            elevate = true;
            m_launchManager->SetOption(kOptionFixPermissions, "", true);
            // A hidden setup does not open its progress page, so no second window appears beside
            // the elevated copy's.
            m_gui->SetHidden(true);
            break;
        case RESTART_ELEVATED:
            program = paths.bundlePath;
            elevate = true;
            m_gui->SetHidden(true);
            break;
        case RESTART_IGR_FOLDER:
            program = paths.bundlePath;
            // A spawned copy skips the instance count and the elevation check; the forced update
            // makes it query the patch service all the same.
            m_launchManager->SetOption(kOptionSpawned, "", true);
            m_launchManager->SetOption(kOptionForceUpdate, "", true);
            break;
        // An unknown reason leaves program empty, which the test below turns into a launch
        // failure.
        default: break;
    }
    if (program.empty() || !m_launchManager->RelaunchSetup(program.c_str(), elevate))
        throw SetupLaunchFailedException();
    m_stage = SETUP_DONE;
}

// The window answers in order: the folder, the answer, the request
// cleared. While the request is open the worker sleeps between looks.
void StageMachine::WaitForPath() {
    // The stage stays as it is, so Run comes back here after looking at the cancel request. The
    // sleep keeps that loop from spinning and bounds the delay of a cancel to about 50 ms.
    if (m_gui->IsPathRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPathPollMs));
        return;
    }
    if (m_gui->IsPathAccepted()) {
        RestartFor(RESTART_IGR_FOLDER);
        return;
    }
    Log().Write("No IGR folder selected");
    m_stage = SETUP_DONE;
}

}  // namespace Bootstrapper
