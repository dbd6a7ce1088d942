// One game process that the Agent started for a product. The watch asks the
// process list whether the game still runs; a game started through a
// switcher (a small program that starts the real game and may quit at once)
// is followed to the switcher's child. A game this Agent started leads a
// process group of its own and is also followed by its process and its
// group, so a launch file that hands over to a program elsewhere (a script
// that execs it, or starts it and ends) stays a running session, and a
// kill ends the whole group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Agent/Products/Operation.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Platform/ProcessFacts.h"

namespace Agent {

class GameSession : public Tarnwell::Lock::RefCounted {
public:
    static constexpr int32_t kChildGivenUp = 2147483647;

    // A session made from a saved pid (`group` 0) follows its launch path
    // only: the pid may name another process by now.
    GameSession(const std::string& argumentText, int32_t pid, int32_t group = 0);

    // Starts the program as a plain child process, whatever rights the Agent
    // has, with the arguments as its argument vector; null when it did not
    // start. The launcher's monitor is stopped before the call returns: the
    // session watches the process list, and the launcher's reaper collects
    // the process when it ends.
    static GameSession* Launch(const std::string& launchPath, const std::vector<std::string>& arguments, bool switcher);
    // The argument text: the arguments joined with line feeds, without
    // double quotes.
    static std::string MakeArgumentText(const std::vector<std::string>& arguments);

    bool IsRunning();
    int32_t GetPid() const { return m_followingChild ? m_childPid : m_pid; }
    // SIGKILL to the game, and to its process group, while it runs.
    void Kill();

    const std::string& GetLaunchPath() const { return m_launchPath; }
    void SetLaunchPath(const std::string& path) { m_launchPath = path; }
    const std::string& GetLaunchArguments() const { return m_argumentText; }
    void SetSwitcher(bool flag) { m_switcher = flag; }
    // How the watch finds the switcher's child (FindChildProcess's answers);
    // FindChildProcess unless replaced.
    using ChildFinder = std::function<int(pid_t parent, pid_t& child, std::string& bundlePath)>;
    void SetChildFinder(ChildFinder finder) { m_findChild = std::move(finder); }
    void SetOperation(Operation* operation) { m_operation = operation; }

private:
    bool IsChildRunning();
    bool IsStartedProcessRunning() const;

    int32_t m_pid;
    int32_t m_group;
    std::unique_ptr<Tarnwell::Platform::ProcessWatch> m_started;  // the process this Agent started
    std::string m_launchPath;
    std::string m_argumentText;
    OperationRef m_operation;
    std::string m_childPath;
    int32_t m_childPid = 0;
    ChildFinder m_findChild;
    bool m_followingChild = false;
    bool m_switcher = false;
};

using GameSessionRef = Tarnwell::Lock::Ref<GameSession>;

}  // namespace Agent
