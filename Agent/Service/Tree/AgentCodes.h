// The codes the Agent puts into its answers as "error" and "state" members.
// Clients act on the numbers, so a code never changes its value.
#pragma once

namespace Agent {

enum class AgentError : int {
    kNoGameFolder = 800,        // no folder qualified as the game's (registration)
    kUnusableGameFiles = 806,   // the launch or version file exists but cannot be run or read
    kMissingGameFiles = 807,    // the launch or version file is missing
    kNoPreferencesEntry = 2131, // the preferences entry naming the game's folder could not be read
    kFetchFailed = 2211,        // instructions could not be fetched
    kCommandFailed = 2115,      // an admin command, a game's launch, or starting the admin Agent failed
    kThreadCreate = 2151,       // a task's thread could not be made
    kBadRequest = 2311,         // the body is no JSON, or a member has the wrong type or value
    kMissingMember = 2312,      // a member the request needs is absent
    kInstallerFailed = 2110,    // the installer could not repair the product
    kTempNames = 2112,          // temporary folder or file names, or a manifest request, could not be written
    kDownloadFailed = 2212,     // an update's payload could not be downloaded
    kNoRemoteVersion = 2220,    // the patch service gave no usable answer
    kOperationConflict = 2410,  // the task, or another operation on the product, is busy
    kNoProduct = 2421,          // no product has the uid the request names
    kManualUpdate = 2426,       // the product is updated by hand
    kFolderFileUnreadable = 2424,  // the game folder's ".agent.db" could not be read
    kPatchFailed = 2600,        // an update's payload was not authentic or the installer did not apply it
    kUninstallFailed = 2700,    // the product's uninstall did not run to its end
};

enum class TaskState : int {
    kIdle = 1000,  // an update task that has not begun
    kRunning = 1001,
    kApplying = 1003,
    kNone = 1004,  // nothing to do (the self-updater: no update)
    kBusy = 1005,
    kNotStarted = 1008,
    kUpdated = 1006,  // the Agent was updated and restarts
    kAsking = 1007,   // asking the patch service
    kEnded = 1009,    // a task that ran has ended (the backfill download)
    kImpeded = 1100,  // a download is impeded
    kFailed = 1200,
    kStopped = 1202,
};

constexpr int Code(AgentError error) { return static_cast<int>(error); }
constexpr int Code(TaskState state) { return static_cast<int>(state); }

}  // namespace Agent
