// The codes the Agent puts into its answers as "error" and "state" members.
// Clients act on the numbers, so a code never changes its value.
#pragma once

namespace Agent {

enum class AgentError : int {
    kCommandFailed = 2115,      // an admin command, or starting the admin Agent, failed
    kThreadCreate = 2151,       // a task's thread could not be made
    kBadRequest = 2311,         // the body is no JSON or lacks what the request needs
    kOperationConflict = 2410,  // the task is busy
};

enum class TaskState : int {
    kNone = 1004,  // nothing to do (the self-updater: no update)
    kBusy = 1005,
};

constexpr int Code(AgentError error) { return static_cast<int>(error); }
constexpr int Code(TaskState state) { return static_cast<int>(state); }

}  // namespace Agent
