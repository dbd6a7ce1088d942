// The codes the Agent puts into its answers as "error" and "state" members.
// Clients act on the numbers, so a code never changes its value. This is the
// one place the numbers are written, in their order, aliases of one value
// side by side: the Agent, the launcher, the setup and the tools name them
// (the test agent_codes_check fails on a code number written anywhere else).
// Some codes only clients read: they have a text for each, though this Agent
// sends no such code.
#pragma once

namespace Agent {

enum class AgentError : int {
    kNoTask = 500,                  // the child for a uid is no task, or no task can be made or added
    kEulaNotAccepted = 701,         // install form: the licence agreement is not accepted
    kNoSource = 702,                // install form: no installation source given
    kNoInstallFolder = 703,         // install form: no game folder given
    kNoLanguage = 704,              // install form: no language chosen, or one not offered
    kNoGameFolder = 800,            // no folder qualified as the game's (registration)
    kInvalidPath = 800,             // a path with a forbidden character, or a game folder that is not absolute
    kNotEnoughSpace = 801,          // too little free space for the installation
    kSourceOnRemovableMedia = 802,  // the installation source is missing on removable media
    kNetworkDown = 803,             // a download found no network
    kSystemFolder = 804,            // a system folder, "/", a top-level folder or the home folder as game folder
    kUnusableGameFiles = 806,       // the launch or version file exists but cannot be run or read
    kNoPermission = 806,            // no permission on the source or the game folder
    kMissingGameFiles = 807,        // the launch or version file is missing
    kMissingSource = 807,           // the installation source is missing
    kNoDataArchive = 807,           // no installer data archive was found
    kLongPath = 808,                // a game folder path of 1024 characters or more
    kPatcherEnded = 2100,           // the patcher ended without a code of its own
    kHttpError = 2100,              // a streamed file's download failed over HTTP
    kInstallerFailed = 2110,        // the installer could not repair the product
    kArchiveUnreadable = 2111,      // a patch archive could not be opened or catalogued
    kTempNames = 2112,              // temporary folder or file names, or a manifest request, could not be written
    kPermissionsUnchanged = 2113,   // a file's permissions could not be changed
    kCommandFailed = 2115,          // an admin command, a game's launch, or starting the admin Agent failed
    kFileLocked = 2116,             // a file is held by another program
    kDataWalkFailed = 2121,         // the game's data folder or streaming manifests could not be walked
    kTempFolder = 2122,             // the temporary folder of the installation source could not be made
    kFolderLocked = 2126,           // a folder is held by another program
    kRegistryFailed = 2130,         // the Agent's registry failed
    kNoPreferencesEntry = 2131,     // the preferences entry naming the game's folder could not be read
    kRegistryUnwritable = 2132,     // the Agent's registry could not be written
    kDataArchiveUnreadable = 2140,  // the installer data archive could not be read
    kThreadFailed = 2150,           // a thread failed
    kThreadCreate = 2151,           // a task's thread could not be made
    kElevationCancelled = 2160,     // the user cancelled the request for administrator rights
    kNoInternet = 2200,             // no connection to the internet
    kFetchFailed = 2211,            // instructions or an installation configuration could not be fetched
    kTorrentFetchFailed = 2212,     // the installation source's torrent file could not be downloaded
    kDownloadFailed = 2212,         // an update's payload could not be downloaded
    kTrackerRefused = 2213,         // the tracker does not know the torrent, or no longer has it
    kNoRemoteVersion = 2220,        // the patch service gave no usable answer
    kStreamingBroken = 2230,        // streaming failed after it began
    kStreamingFailed = 2231,        // streaming could not start on the product's manifest
    kCommunication = 2300,          // the conversation with a client failed
    kJsonCommunication = 2310,      // a JSON exchange with a client failed
    kBadRequest = 2311,             // the body is no JSON, or a member has the wrong type or value
    kMissingMember = 2312,          // a member the request needs is absent
    kAgentFailed = 2400,            // the Agent failed without a more specific code
    kOperationConflict = 2410,      // the task, or another operation on the product, is busy
    kNoProduct = 2421,              // no product has the uid the request names
    kRegistryInfoMissing = 2422,    // information the Agent's registry needs was not found
    kRegistryInfoUnread = 2423,     // information the Agent's registry needs was not understood
    kFolderFileUnreadable = 2424,   // the game folder's ".agent.db" could not be read
    kBackupDownloadFailed = 2425,   // a backup file could not be downloaded
    kManualUpdate = 2426,           // the product is updated by hand
    kResourceFailed = 2430,         // a resource could not handle a request
    kAddChildFailed = 2431,         // a child resource could not be added
    kFindTaskFailed = 2432,         // no task was found for a resource
    kCreateResourceFailed = 2433,   // a resource could not be made
    kSystemFailed = 2500,           // the system failed
    kSpecUnmet = 2510,              // minimum specification: not met (the launcher's reading of a status)
    kSpecOS = 2511,                 // minimum specification: operating system
    kSpecMemory = 2512,             // minimum specification: memory
    kSpecCpu = 2513,                // minimum specification: processor speed
    kTaskFailed = 2600,             // a task failed without a more specific code
    kPatchFailed = 2600,            // an update's payload was not authentic or the installer did not apply it
    kUninstallFailed = 2700,        // the product's uninstall did not run to its end
};

enum class TaskState : int {
    kWaiting = 1000,  // an installation waiting for its handshake
    kIdle = 1000,     // an update task that has not begun
    kRunning = 1001,
    kInstalling = 1002,
    kUpdating = 1003,  // installed; the first update runs
    kApplying = 1003,  // an update's payload is being applied
    kNone = 1004,      // nothing to do (the self-updater: no update)
    kComplete = 1004,
    kBusy = 1005,
    kUpdated = 1006,  // the Agent was updated and restarts
    kAsking = 1007,   // asking the patch service
    kNotStarted = 1008,
    kEnded = 1009,            // a task that ran has ended (the backfill download)
    kDownloadProblem = 1100,  // a download is impeded
    kImpeded = 1100,
    kFailed = 1200,
    kCancelled = 1202,
    kStopped = 1202,
};

constexpr int Code(AgentError error) { return static_cast<int>(error); }
constexpr int Code(TaskState state) { return static_cast<int>(state); }

// A download impediment (800-808): the task goes on, its state kImpeded.
constexpr bool IsImpediment(int code) {
    return code >= Code(AgentError::kNoGameFolder) && code <= Code(AgentError::kLongPath);
}
// A failure (2100-2700): the task's state becomes kFailed.
constexpr bool IsFailure(int code) {
    return code >= Code(AgentError::kPatcherEnded) && code <= Code(AgentError::kUninstallFailed);
}

}  // namespace Agent
