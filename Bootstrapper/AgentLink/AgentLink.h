// The stages' one way to the Agent: find, start, wait for and stop it,
// follow its self-update, and register, update and launch the launcher
// (the product "client") through it. The link keeps no state; it uses the
// process-wide setup client, made at first use on the worker thread.
#pragma once

#include <string>
#include <vector>

namespace Bootstrapper {

class AgentClient;
class UiController;

// The process-wide client; the first caller's context goes to its creation.
AgentClient& SharedAgentClient(const std::string& context);

class AgentLink {
public:
    // Throws AgentLaunchFailedException when no Agent answers or starts.
    void EnsureAgentRunning(const std::string& context);
    // True when the Agent answered within 30 seconds, asked every 500 ms.
    bool WaitForAgent(const std::string& context);
    bool StartAgent(const std::string& context);
    void StopAgent(const std::string& context);
    // Follows the Agent's self-update to its end, a cancel or a failure.
    void UpdateAgent(UiController* gui);

    bool IsClientRegistered(const std::string& context);
    bool IsClientRunning(const std::string& context);
    void RegisterClient();
    void UpdateClient(UiController* gui);
    void LaunchLauncher(bool setupName);
    void LaunchForInstall();
    void LaunchForPlay();
    // Up to three conflicts resolved, four launches tried.
    void LaunchClient(const std::vector<std::string>& arguments);
    bool LaunchClientViaAgent(const std::vector<std::string>& arguments, std::string& conflictUri, int& error);
    bool ResolveConflict(const std::string& conflictUri);

    // The launch arguments of an installing and of a playing launcher.
    static std::vector<std::string> InstallArguments();
    static std::vector<std::string> PlayArguments();
    // Trailing spaces, tabs and backslashes removed.
    static std::string TrimPath(const std::string& path);
};

}  // namespace Bootstrapper
