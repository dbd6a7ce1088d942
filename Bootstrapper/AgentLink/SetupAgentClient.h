// The setup's own, older revision of the Agent client: the launcher's
// locator and transport with the setup's default port (1119), no
// release-channel option for an Agent it starts and each start reported to
// the setup log; three more operations (stop, running check, update status)
// and the operation numbers the setup sends.
#pragma once

#include <memory>
#include <string>

#include "Launcher/Backend/Engine/CommandResult.h"

namespace Agent {
class AsyncStatusCheck;
}

namespace Bootstrapper {

enum SetupOperation : int {
    kOpRegisterClient = 2,
    kOpGamePresent = 8,
    kOpGameRunning = 9,
    kOpStartUpdate = 12,
    kOpLaunch = 13,
    kOpResolveUpdateConflict = 14,
    kOpResolveLaunchConflict = 15,
    kOpUpdateProgress = 23,
};

// The client's own states of an update status: no answer, another failure.
constexpr int kStateNoAnswer = 404;
constexpr int kStateClientError = 400;

class AgentClient {
public:
    using LogCallback = void (*)(const char* message);
    static constexpr int kDefaultPort = 1119;

    // Runs the locator once (EnsureAgent with the context).
    AgentClient(const std::string& path, const std::string& locale, LogCallback log, const std::string& context);
    // The setup's one client lives as long as the process (the worker may
    // outlast the window), so libcurl stays set up until the end.
    ~AgentClient() = delete;
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    // Replaces the path of every client made afterwards.
    static void SetPathOverride(const std::string& path);

    bool EnsureAgent(const std::string& context);
    void StopAgent();
    bool AgentRunning();
    void AgentUpdateStatus(double& progress, int& state, int& error);
    // One operation of SetupOperation; true on success. Transport failures
    // other than an HTTP status of a GET or DELETE throw EngineException.
    bool Perform(const Aurelis::BackendCommand& command, Aurelis::ResultHandle& result);

private:
    std::string Base() const;

    std::unique_ptr<Agent::AsyncStatusCheck> m_locator;
};

}  // namespace Bootstrapper
