/*
 * Starts a game in a process group of its own and later tells whether it still runs. Launch
 * records the pid, group and path in a session; IsRunning then asks the process list by path, and
 * for a game started here also the process and its group. For a switcher, IsRunning also moves the
 * session over to the child, so GetPid is current only after a call to it.
 */
#include "Agent/Products/GameSession.h"

#include <algorithm>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace Agent {

namespace {

constexpr int kChildSearchTries = 3;

void LogLaunchFailure(int code, const std::string& path) {
    switch (code) {
        case Tarnwell::Process::kLaunchNoExecutable:
            AgentErrorLog("GameSession: Could not find the binary launch path at \"%s\".\n", path.c_str());
            break;
        case Tarnwell::Process::kLaunchBadArguments:
            AgentErrorLog("GameSession: A malformed argument was passed to LaunchChildProcess\n");
            break;
        case Tarnwell::Process::kLaunchFailed:
            AgentErrorLog("GameSession: Failed to launch the binary launch path at \"%s\".\n", path.c_str());
            break;
        default:
            AgentErrorLog("GameSession: An error occurred launching the binary launch path at \"%s\".\n", path.c_str());
    }
}

}  // namespace

// Only a positive group creates the watch. With group 0 m_started stays null, and
// IsStartedProcessRunning answers false without looking at the pid.
GameSession::GameSession(const std::string& argumentText, int32_t pid, int32_t group)
    : m_pid(pid), m_group(group), m_argumentText(argumentText) {
    if (group > 0) m_started = std::make_unique<Tarnwell::Platform::ProcessWatch>(pid);
}

// The arguments -a and "b c" become -a, a line feed, then b c: every double quote goes, inner ones
// too. The text serves the log and GetLaunchArguments; the program itself receives the untouched
// vector.
std::string GameSession::MakeArgumentText(const std::vector<std::string>& arguments) {
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) text += (i ? "\n" : "") + arguments[i];
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

GameSession* GameSession::Launch(const std::string& launchPath, const std::vector<std::string>& arguments,
                                 bool switcher) {
    Tarnwell::Process::LaunchRequest request;
    request.arguments = arguments;
    request.elevationMode = Tarnwell::Process::kElevateNever;
    request.ownProcessGroup = true;
    request.wait = 0;
    Tarnwell::Process::LaunchResult result;
    result.pid = -1;
    bool launched = Tarnwell::Process::Launch(launchPath.c_str(), &request, &result);
    // The monitor goes on every way out; the reaper collects the game.
    Tarnwell::Process::LaunchResult::StopMonitor(&result);
    if (!launched) {
        LogLaunchFailure(result.code.load(), launchPath);
        return nullptr;
    }
    std::string text = MakeArgumentText(arguments);
    AgentLog("Launching %s w/ %s\n**********************************************\n", launchPath.c_str(), text.c_str());
    // Failing to reach the foreground is only logged, since the game is running by then.
    if (!BringProcessToFront(result.pid))
        AgentErrorLog("GameSession: Could not set the process of the pid %d to the foreground.\n", result.pid);
    // The pid is passed twice because a process that leads its own group has a group id equal to
    // its pid.
    auto* session = new GameSession(text, result.pid, result.pid);
    session->m_launchPath = launchPath;
    session->m_switcher = switcher;
    return session;
}

bool GameSession::IsStartedProcessRunning() const {
    return m_started && (m_started->IsAlive() || Tarnwell::Platform::ProcessGroupIsAlive(m_group));
}

// A session without a launch path counts as ended, so one made from a saved pid needs
// SetLaunchPath first.
bool GameSession::IsRunning() {
    if (m_launchPath.empty()) return false;
    if (!m_switcher)
        return Tarnwell::Process::IsApplicationRunning(m_launchPath.c_str(), false) || IsStartedProcessRunning();
    if (Tarnwell::Process::IsApplicationRunning(m_launchPath.c_str(), false)) return true;
    // Set once the switcher's path has left the process list, and never cleared. From here on
    // GetPid answers the child's pid, which is 0 until a child is found.
    m_followingChild = true;
    if (!m_childPath.empty()) return Tarnwell::Process::IsApplicationRunning(m_childPath.c_str(), false);
    return IsChildRunning();
}

// Searches the switcher's child; three failed searches give it up for good.
bool GameSession::IsChildRunning() {
    // A negative answer is a failed search and is retried at once; three in a row store
    // kChildGivenUp, and later calls skip the loop. An answer of 0 is no failure: it ends this
    // call but leaves the next one free to search again.
    for (int attempt = 0; attempt < kChildSearchTries && m_childPid != kChildGivenUp; ++attempt) {
        pid_t child = 0;
        std::string path;
        int found = m_findChild ? m_findChild(m_pid, child, path) : FindChildProcess(m_pid, child, path);
        if (found < 0) continue;
        if (found == 1) {
            m_childPid = child;
            m_childPath = path;
        }
        return m_childPid != 0;
    }
    m_childPid = kChildGivenUp;
    return false;
}

void GameSession::Kill() {
    // Besides sparing an ended game's pid, which another process may have by now, this call
    // settles whether GetPid below means the switcher or its child.
    if (!IsRunning()) return;
    KillProcess(GetPid());
    KillProcessGroup(m_group);
}

}  // namespace Agent
