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

void CountInstance(const char*, std::int32_t pid, void* user) {
    if (pid != std::int32_t(getpid())) ++static_cast<InstanceCount*>(user)->others;
}

}  // namespace

void StageMachine::CheckPermissions() {
    if (launchManager && launchManager->fixPermissions) {
        Log().Write("Fix permissions is set. Attempting to fix permissions.");
        permissionFixTried = true;
        RepairPermissionTree(SetupPaths::Get().serviceFolder, true);
    } else {
        Log().Write("Fix permissions is not set. Continuing.");
    }
    stage = kCheckRunningInstance;
}

void StageMachine::CheckRunningInstance() {
    stage = kCheckElevation;
    if (!launchManager || launchManager->spawned || launchManager->elevated) return;
    InstanceCount count;
    const bool listed =
        Tarnwell::Process::ForEachApplicationNamed(SetupPaths::Get().bundleName.c_str(), &CountInstance, &count);
    if (listed && count.others == 0) return;
    Log().Write(listed ? "Another instance of Tarnwell Setup is running. Shutting down..."
                       : "Failed to check if another instance of Tarnwell Setup is running. Shutting down...");
    stage = SETUP_DONE;
}

void StageMachine::CheckElevation() {
    if (launchManager && !launchManager->spawned && LaunchManager::IsSetupProcessName()) {
        if (NeedsElevation()) {
            if (launchManager->elevated) throw new FailedToElevateException;
            restartReason = RESTART_ELEVATED;
            stage = kTriggerRestart;
            return;
        }
        Log().Write("We don't need to elevate. The current user is an Administrator.");
    }
    stage = kUpdateBootstrapper;
}

void StageMachine::UpdateBootstrapper() {
    if (checkForSelfUpdate) {
        patchServiceChecked = true;
        Log().Write("Checking patch service for updates.");
        files->QueryPatchService();
        if (files->IsUpdateNeeded()) {
            SetupPaths& paths = SetupPaths::Get();
            if (strcasecmp(paths.bundleFolder.c_str(), paths.setupFolder.c_str()) == 0) {
                Log().Write("Restart original application so we can patch the version that is currently running.");
                restartReason = RESTART_FOR_PATCH;
                stage = kTriggerRestart;
                return;
            }
            files->StartStreaming();
            files->DownloadReplacementSetup();
            files->ExtractSetupUpdate();
            if (launchManager) launchManager->RemoveOption(kOptionForceUpdate);
        } else {
            Log().Write("We are currently up to date.");
        }
    }
    stage = files->IsNewerSetupKnown() ? kTriggerRestart : kExtractAgent;
}

void StageMachine::TriggerRestart() {
    if (!launchManager) throw new SetupLaunchFailedException;
    SetupPaths& paths = SetupPaths::Get();
    launchManager->SetOption(kOptionTomePath, paths.GetTomePathText(), true);
    if (!paths.migrationFolder.empty())
        launchManager->SetOption(LaunchManager::IsMigrationSetup() ? kOptionMigrate : kOptionIgr, paths.migrationFolder,
                                 true);
    const std::string& own = paths.processPath.empty() ? paths.bundlePath : paths.processPath;
    std::string program;
    bool elevate = false;
    switch (restartReason) {
        case RESTART_UPDATED_SETUP:
            program = paths.setupAppPath;
            launchManager->SetOption(kOptionProcessPath, own, true);
            break;
        case RESTART_FOR_PATCH:
            program = own;
            launchManager->SetOption(kOptionMfilUrl, files->ManifestUrl(), true);
            launchManager->SetOption(kOptionLatestVersion, std::to_string(files->LatestVersion()), true);
            break;
        case RESTART_FIX_PERMISSIONS:
            program = paths.bundlePath;
            elevate = true;
            launchManager->SetOption(kOptionFixPermissions, "", true);
            gui->SetHidden(true);
            break;
        case RESTART_ELEVATED:
            program = paths.bundlePath;
            elevate = true;
            gui->SetHidden(true);
            break;
        case RESTART_IGR_FOLDER:
            program = paths.bundlePath;
            launchManager->SetOption(kOptionSpawned, "", true);
            launchManager->SetOption(kOptionForceUpdate, "", true);
            break;
        default: break;
    }
    if (program.empty() || !launchManager->RelaunchSetup(program.c_str(), elevate))
        throw new SetupLaunchFailedException;
    stage = SETUP_DONE;
}

// The window answers in order: the folder, the answer, the request
// cleared. While the request is open the worker sleeps between looks.
void StageMachine::WaitForPath() {
    if (gui->IsPathRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPathPollMs));
        return;
    }
    if (gui->IsPathAccepted()) {
        restartReason = RESTART_IGR_FOLDER;
        stage = kTriggerRestart;
        return;
    }
    Log().Write("No IGR folder selected");
    stage = SETUP_DONE;
}

}  // namespace Bootstrapper
