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
                stage = START_AGENT;
                return;
            }
            Log().Write("Extracting Agent.");
            ExtractAgent(gui);
        }
        Log().Write("Could not verify an extracted version of Agent.");
    }
    stage = START_AGENT;
}

void StageMachine::StartAgentStage() {
    agent.EnsureAgentRunning("State START_AGENT");
    stage = UPDATE_AGENT;
}

void StageMachine::CheckClient() {
    if (IsClientInstalled() && IsPackedClientNewer()) {
        stage = EXTRACT_CLIENT;
    } else if (!agent.IsClientRegistered("CheckPreExistingClientExists")) {
        stage = EXTRACT_CLIENT;
    } else if (agent.IsClientRunning("CheckPreExistingClientRunning")) {
        clientRunning = true;
        stage = LAUNCH_CLIENT;
    } else {
        stage = UPDATE_CLIENT;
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
                stage = INSTALL_CLIENT;
                return;
            }
            Log().Write("Extracting Client.");
            ExtractClient(gui);
        }
        Log().Write("Could not verify an extracted version of Client.");
    }
    stage = INSTALL_CLIENT;
}

void StageMachine::LaunchClientStage() {
    gui->SetStage(7, 0.0f);
    agent.LaunchLauncher(LaunchManager::IsSetupProcessName());
    gui->SetStage(7, 1.0f);
    stage = SETUP_DONE;
}

}  // namespace Bootstrapper
