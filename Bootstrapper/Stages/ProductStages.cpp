// The stages that put the Agent and the launcher on disk, start the Agent
// and hand the launcher to it.
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/UiController.h"
#include "Bootstrapper/Media/Extraction.h"
#include "Bootstrapper/Stages/StageMachine.h"

namespace Bootstrapper {
namespace {

constexpr int kVerifyTries = 4;

SetupLog& Log() { return SetupLog::Get(); }

}  // namespace

void StageMachine::ExtractAgentStage() {
    if (IsPackedAgentNewer()) {
        Log().Write("Agent needs to update. Extracting Agent.");
        ExtractAgent(gui);
        updateAgent = true;
    }
    if (verifyAgent) {
        Log().Write("Verifying Agent.");
        updateAgent = true;
        for (int attempt = 0; attempt < kVerifyTries; ++attempt) {
            agentVerified = VerifyAgent(gui);
            if (agentVerified) {
                stage = kStartAgent;
                return;
            }
            Log().Write("Extracting Agent.");
            ExtractAgent(gui);
        }
        Log().Write("Could not verify an extracted version of Agent.");
    }
    stage = kStartAgent;
}

void StageMachine::StartAgentStage() {
    agent.EnsureAgentRunning("State START_AGENT");
    stage = kUpdateAgent;
}

void StageMachine::CheckClient() {
    if (IsClientInstalled() && IsPackedClientNewer()) {
        stage = kExtractClient;
    } else if (!agent.IsClientRegistered("CheckPreExistingClientExists")) {
        stage = kExtractClient;
    } else if (agent.IsClientRunning("CheckPreExistingClientRunning")) {
        clientRunning = true;
        stage = kLaunchClient;
    } else {
        stage = kUpdateClient;
    }
}

void StageMachine::ExtractClientStage() {
    if (IsPackedClientNewer()) {
        Log().Write("Client needs to update. Extracting Client.");
        updateClient = true;
        ExtractClient(gui);
    }
    if (verifyClient) {
        Log().Write("Verifying Client.");
        updateClient = true;
        for (int attempt = 0; attempt < kVerifyTries; ++attempt) {
            clientVerified = VerifyClient(gui);
            if (clientVerified) {
                stage = kInstallClient;
                return;
            }
            Log().Write("Extracting Client.");
            ExtractClient(gui);
        }
        Log().Write("Could not verify an extracted version of Client.");
    }
    stage = kInstallClient;
}

void StageMachine::LaunchClientStage() {
    gui->SetStage(7, 0.0f);
    agent.LaunchLauncher(LaunchManager::IsSetupProcessName());
    gui->SetStage(7, 1.0f);
    stage = SETUP_DONE;
}

}  // namespace Bootstrapper
