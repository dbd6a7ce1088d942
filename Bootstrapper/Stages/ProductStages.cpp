// The stages that put the Agent and the launcher on disk, start the Agent
// and hand the launcher to it.
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/UiController.h"
#include "Bootstrapper/Media/Extraction.h"
#include "Bootstrapper/Stages/StageMachine.h"

namespace Bootstrapper {
namespace {

// Each try is one verification and, when that fails, one fresh extraction.
constexpr int kVerifyTries = 4;

SetupLog& Log() { return SetupLog::Get(); }

}  // namespace

// The Agent is extracted when the archive holds a newer one, and again for each failed
// verification. When no try verifies, agentVerified stays false and the stage still goes on to
// kStartAgent. A failure there cannot ask for a second round, because verifyAgent is already set.
void StageMachine::ExtractAgentStage() {
    if (IsPackedAgentNewer()) {
        Log().Write("Agent needs to update. Extracting Agent.");
        ExtractAgent(m_gui);
        // Makes kUpdateAgent run the update even when the constructor left updateAgent false.
        m_flags.updateAgent = true;
    }
    if (m_flags.verifyAgent) {
        Log().Write("Verifying Agent.");
        m_flags.updateAgent = true;
        for (int attempt = 0; attempt < kVerifyTries; ++attempt) {
            m_flags.agentVerified = VerifyAgent(m_gui);
            if (m_flags.agentVerified) {
                m_stage = kStartAgent;
                return;
            }
            Log().Write("Extracting Agent.");
            ExtractAgent(m_gui);
        }
        Log().Write("Could not verify an extracted version of Agent.");
    }
    m_stage = kStartAgent;
}

void StageMachine::StartAgentStage() {
    m_agent.EnsureAgentRunning("State START_AGENT");
    m_stage = kUpdateAgent;
}

// The order of the tests decides the path. A newer packed launcher is extracted even if the
// installed one is registered or running. A running launcher skips installation and update, and
// clientRunning then makes RecoverClient report a conflict instead of extracting again.
void StageMachine::CheckClient() {
    if (IsClientInstalled() && IsPackedClientNewer()) {
        m_stage = kExtractClient;
    } else if (!m_agent.IsClientRegistered("CheckPreExistingClientExists")) {
        m_stage = kExtractClient;
    } else if (m_agent.IsClientRunning("CheckPreExistingClientRunning")) {
        m_flags.clientRunning = true;
        m_stage = kLaunchClient;
    } else {
        m_stage = kUpdateClient;
    }
}

void StageMachine::ExtractClientStage() {
    if (IsPackedClientNewer()) {
        Log().Write("Client needs to update. Extracting Client.");
        m_flags.updateClient = true;
        ExtractClient(m_gui);
    }
    // Set by RecoverClient after a failure, which sends the worker back here for one verification
    // round.
    if (m_flags.verifyClient) {
        Log().Write("Verifying Client.");
        m_flags.updateClient = true;
        for (int attempt = 0; attempt < kVerifyTries; ++attempt) {
            m_flags.clientVerified = VerifyClient(m_gui);
            if (m_flags.clientVerified) {
                m_stage = kInstallClient;
                return;
            }
            Log().Write("Extracting Client.");
            ExtractClient(m_gui);
        }
        Log().Write("Could not verify an extracted version of Client.");
    }
    m_stage = kInstallClient;
}

void StageMachine::LaunchClientStage() {
    // This 7 is the window's own numbering, shown as Launching_Client; in BootstrapStage 7 is
    // kUpdateAgent.
    m_gui->SetStage(7, 0.0f);
    m_agent.LaunchLauncher(LaunchManager::IsSetupProcessName());
    m_gui->SetStage(7, 1.0f);
    m_stage = SETUP_DONE;
}

}  // namespace Bootstrapper
