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

// What the stages learnt so far in this run, which the recoveries read.
struct StageFlags {
    bool clientRunning = false;        // the launcher was already running at kCheckClient
    bool agentVerified = false;        // the Agent's files were verified against the archive
    bool clientVerified = false;       // the launcher's files were verified against the archive
    bool verifyAgent = false;          // an Agent verification round was asked for
    bool verifyClient = false;         // a launcher verification round was asked for
    bool agentUpdateFailed = false;    // the Agent update failed once
    bool clientUpdateFailed = false;   // the launcher update failed once
    bool permissionFixTried = false;   // the one permission repair of the run was made
    bool patchServiceChecked = false;  // the patch service was asked for a newer setup
    bool checkForSelfUpdate = false;   // the setup asks the patch service for a newer setup
    bool updateAgent = false;          // the Agent is updated at kUpdateAgent
    bool updateClient = false;         // the launcher is updated at kUpdateClient
};

class StageMachine {
public:
    StageMachine(UiController* gui, LaunchManager* launchManager);
    ~StageMachine();
    StageMachine(const StageMachine&) = delete;
    StageMachine& operator=(const StageMachine&) = delete;

    void Run();
    void LogStage();
    void Dispatch();
    void OnStageFailure(const BootstrapperException& failure);
    void RecoverSetup(const BootstrapperException& failure);
    void RecoverClient(const BootstrapperException& failure);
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

    // The stage the next Dispatch runs.
    int Stage() const { return m_stage; }
    void GoTo(int stage) { m_stage = stage; }
    // Goes to kTriggerRestart, which relaunches for the reason given.
    void RestartFor(int reason);
    // The reason kTriggerRestart relaunches for.
    int PendingRestart() const { return m_restartReason; }
    const StageFlags& Flags() const { return m_flags; }
    void SetFlags(const StageFlags& flags) { m_flags = flags; }
    AgentLink& Link() { return m_agent; }
    // The worker gave the window or the options back: the stages use them no more.
    void DropWindow() { m_gui = nullptr; }
    void DropLaunchManager() { m_launchManager = nullptr; }

private:
    void RecoverAgentUpdate(const BootstrapperException& failure);
    void RecoverClientUpdate(const BootstrapperException& failure);
    bool VerifyOrExtractAgent();
    void RunHandler();

    UiController* m_gui;
    LaunchManager* m_launchManager;
    int m_stage = kCheckPermissions;
    int m_restartReason = RESTART_UPDATED_SETUP;
    StageFlags m_flags;
    std::unique_ptr<SelfUpdateContext> m_selfUpdate;  // the setup's own update: its manifest and versions
    AgentLink m_agent;
};

}  // namespace Bootstrapper
