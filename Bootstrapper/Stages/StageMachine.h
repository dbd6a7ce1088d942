// The setup's stage machine: a fixed set of stages from the permission
// check to the launcher's launch, each handler setting the next stage, and
// the recovery rules after a failed stage. It runs on the worker thread.
#pragma once

#include <memory>

#include "Bootstrapper/AgentLink/AgentLink.h"

namespace Bootstrapper {

class BootstrapperException;
class LaunchManager;
class SelfUpdateContext;
class UiController;

enum BootstrapStage : int {
    kCheckPermissions = 0,
    kCheckRunningInstance = 1,
    kCheckElevation = 2,
    kUpdateBootstrapper = 3,
    kTriggerRestart = 4,
    kExtractAgent = 5,
    kStartAgent = 6,
    kUpdateAgent = 7,
    kCheckClient = 8,
    kExtractClient = 9,
    kInstallClient = 10,
    kUpdateClient = 11,
    kLaunchClient = 12,
    kIgrRequestPath = 13,
    kIgrWaitingForPath = 14,
    SETUP_DONE = 15,
};

enum RestartReason : int {
    RESTART_UPDATED_SETUP = 0,
    RESTART_FOR_PATCH = 1,
    RESTART_FIX_PERMISSIONS = 2,
    RESTART_ELEVATED = 3,
    RESTART_IGR_FOLDER = 4,
};

// The name the stage log prints; "UNKNOWN" outside 0 to 15.
const char* StageName(int stage);

class StageMachine {
public:
    StageMachine(UiController* gui, LaunchManager* launchManager);
    ~StageMachine();
    StageMachine(const StageMachine&) = delete;
    StageMachine& operator=(const StageMachine&) = delete;

    void Run();
    void LogStage();
    void Dispatch();
    void OnStageFailure(BootstrapperException* failure);
    void RecoverSetup(BootstrapperException* failure);
    void RecoverClient(BootstrapperException* failure);
    bool TryFixPermissions(const std::string& folder, bool recursive);
    bool FixDisconnect(const char* context);
    bool RestartIfElevationHelps();

    // The stage handlers (the one-line ones are part of Dispatch).
    void CheckPermissions();
    void CheckRunningInstance();
    void CheckElevation();
    void UpdateBootstrapper();
    void TriggerRestart();
    void WaitForPath();
    void ExtractAgentStage();
    void StartAgentStage();
    void CheckClient();
    void ExtractClientStage();
    void LaunchClientStage();

    UiController* gui;
    LaunchManager* launchManager;
    int stage = kCheckPermissions;
    int restartReason = RESTART_UPDATED_SETUP;
    bool clientRunning = false;
    bool agentVerified = false;
    bool clientVerified = false;
    bool verifyAgent = false;
    bool verifyClient = false;
    bool agentUpdateFailed = false;
    bool clientUpdateFailed = false;
    bool permissionFixTried = false;
    bool patchServiceChecked = false;
    bool checkForSelfUpdate = false;
    bool updateAgent = false;
    bool updateClient = false;
    std::unique_ptr<SelfUpdateContext> files;
    AgentLink agent;

private:
    void RecoverAgentUpdate(BootstrapperException* failure);
    void RecoverClientUpdate(BootstrapperException* failure);
    bool VerifyOrExtractAgent();
    void RunHandler();
};

// Forgets the last logged stage (a new worker in the same process).
void ResetStageLog();

}  // namespace Bootstrapper
