// The codes the Agent puts into its answers as "error" and "state" members.
// Clients act on the numbers, so a code never changes its value. This is the
// one place the numbers are written: Agent code names them (the test
// agent_codes_check fails on a code number written anywhere else).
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
    kArchiveUnreadable = 2111,      // a patch archive could not be opened or catalogued
    kDataWalkFailed = 2121,         // the game's data folder or streaming manifests could not be walked
    kTempFolder = 2122,             // the temporary folder of the installation source could not be made
    kNoPreferencesEntry = 2131,     // the preferences entry naming the game's folder could not be read
    kFetchFailed = 2211,            // instructions or an installation configuration could not be fetched
    kTorrentFetchFailed = 2212,     // the installation source's torrent file could not be downloaded
    kCommandFailed = 2115,          // an admin command, a game's launch, or starting the admin Agent failed
    kDataArchiveUnreadable = 2140,  // the installer data archive could not be read
    kThreadCreate = 2151,           // a task's thread could not be made
    kElevationCancelled = 2160,     // the user cancelled the request for administrator rights
    kBadRequest = 2311,             // the body is no JSON, or a member has the wrong type or value
    kMissingMember = 2312,          // a member the request needs is absent
    kInstallerFailed = 2110,        // the installer could not repair the product
    kTempNames = 2112,              // temporary folder or file names, or a manifest request, could not be written
    kDownloadFailed = 2212,         // an update's payload could not be downloaded
    kTrackerRefused = 2213,         // the tracker does not know the torrent, or no longer has it
    kNoRemoteVersion = 2220,        // the patch service gave no usable answer
    kStreamingFailed = 2231,        // streaming could not start on the product's manifest
    kOperationConflict = 2410,      // the task, or another operation on the product, is busy
    kNoProduct = 2421,              // no product has the uid the request names
    kManualUpdate = 2426,           // the product is updated by hand
    kFolderFileUnreadable = 2424,   // the game folder's ".agent.db" could not be read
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
constexpr bool IsImpediment(int code) { return code >= 800 && code <= 808; }
// A failure (2100-2700): the task's state becomes kFailed.
constexpr bool IsFailure(int code) { return code >= 2100 && code <= 2700; }

}  // namespace Agent
