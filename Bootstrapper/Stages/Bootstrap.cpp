/*
 * Runs the setup on a worker thread. ThreadEntry calls run, which prepares folders and locale,
 * opens the log, stops the agent if asked, and hands over to the stage machine; exceptions thrown
 * on that path end in run, which logs them and shows them in the window. The machine was given the
 * same window and launch manager pointers, so ThreadEntry tells it to drop each one once the
 * reference is released. The destructor waits for the thread before it destroys the machine the
 * thread works with.
 */
#include "Bootstrapper/Stages/Bootstrap.h"

#include "Bootstrapper/AgentLink/SetupAgentClient.h"
#include "Bootstrapper/Core/BuildConfig.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/Core/StringTable.h"
#include "Bootstrapper/Core/UiController.h"
#include "Bootstrapper/Core/Versioner.h"
#include "Bootstrapper/Stages/Permissions.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Bootstrapper {
namespace {

constexpr int kDiskFull = 11;

SetupLog& Log() { return SetupLog::Get(); }

void ShowError(UiController* gui, int id, const std::string& text) {
    if (gui) gui->SetError(id, text.c_str());
    Log().Write(text.c_str());
}

}  // namespace

Bootstrap::Bootstrap(UiController* gui, LaunchManager* launchManager)
    : m_launchManager(launchManager), m_machine(std::make_unique<StageMachine>(gui, launchManager)), m_gui(gui) {}

Bootstrap::~Bootstrap() {
    if (m_thread) {
        Tarnwell::Thread::Wait(m_thread);
        Tarnwell::Thread::Release(m_thread);
    }
    m_machine.reset();
    Log().Write("Work complete.");
}

bool Bootstrap::Start() {
    return Tarnwell::Thread::Create(&Bootstrap::ThreadEntry, this, &m_thread, "Setup Worker Thread", false, 0);
}

std::int32_t Bootstrap::ThreadEntry(void* argument) {
    auto* worker = static_cast<Bootstrap*>(argument);
    worker->run();
    Log().Write("Bootstrap::run exited.");
    if (worker->m_gui) {
        worker->m_gui->SetFinished();
        worker->m_gui->Release();
        worker->m_gui = nullptr;
        worker->m_machine->DropWindow();
    }
    if (worker->m_launchManager) {
        worker->m_launchManager->Release();
        worker->m_launchManager = nullptr;
        worker->m_machine->DropLaunchManager();
    }
    return 0;
}

// When Prepare returns early it has only chosen the machine's stage: LogStartup and Run still
// follow. Without a launch manager nothing is done at all.
void Bootstrap::run() {
    if (!m_launchManager) return;
    try {
        Prepare();
        LogStartup();
        if (m_launchManager->killAgent) {
            Log().Write("Command line wants agent dead. Making it so.");
            m_machine->Link().StopAgent("KillAgentRequested");
        }
        m_machine->Run();
    } catch (const BootstrapperException& failure) {
        ShowError(m_gui, failure.GetErrorId(), failure.GetTitle());
    } catch (...) {
        // An exception of unknown type offers no title, so a default one supplies it.
        const BootstrapperException plain;
        ShowError(m_gui, 1, plain.GetTitle());
    }
}

void Bootstrap::Prepare() {
    SetupPaths& paths = SetupPaths::Get();
    paths.ApplyDefaults();
    if (!IsBundlePathShort()) ThrowErrorById(1);
    if (LaunchManager::IsIgrSetup() && paths.migrationFolder.empty()) {
        m_machine->GoTo(kIgrRequestPath);
        return;
    }
    if (PrepareMigration()) {
        m_machine->GoTo(SETUP_DONE);
        return;
    }
    EnsureServiceFolder();
    if (LaunchManager::IsSetupProcessName()) {
        const std::string legacy = GetBuildDefaultFolder();
        if (!legacy.empty() && Tarnwell::File::IsDirectory(legacy.c_str())) paths.legacyInstallFolder = legacy;
    }
    if (!paths.migrationFolder.empty()) AgentClient::SetPathOverride(paths.migrationFolder);
    if (EnsureLogFolder()) CheckLogFolderPermissions();
    else CheckServiceFolderPermissions();
}

// A path of 1023 characters passes and one of 1024 does not. A path that cannot be obtained counts
// as too long, and Prepare then stops with error 1.
bool Bootstrap::IsBundlePathShort() {
    char path[3073] = {0};
    if (!Tarnwell::Process::GetBundlePath(path, sizeof path)) return false;
    return std::string(path).size() < 1024;
}

// Returns true only when a migration finds no folder, which makes Prepare go to SETUP_DONE; an
// ordinary setup and a prepared migration both return false and carry on.
bool Bootstrap::PrepareMigration() {
    if (!LaunchManager::IsMigrationSetup()) return false;
    SetupPaths& paths = SetupPaths::Get();
    std::string folder = paths.migrationFolder.empty() ? GetBuildDefaultFolder() : paths.migrationFolder;
    if (folder.empty()) return true;
    paths.migrationFolder = folder;
    const std::string stamp = GetBuildLocaleStamp();
    // A stamp that contains "xxXX" leaves the locale alone and Launcher.db unwritten.
    if (stamp.find("xxXX") == std::string::npos) {
        paths.locale = stamp;
        paths.productLocaleName.clear();
        paths.GetProductLocaleName();
        paths.ApplyDefaults();
        StringTable::Get().SetLocale(stamp.c_str());
        Tarnwell::File::FileHandle file = nullptr;
        const std::string db = JoinPath(folder, "Launcher.db").substr(0, 1024);
        if (Tarnwell::File::OpenFile(db.c_str(), Tarnwell::File::kModeWrite | Tarnwell::File::kModeCreateOrTruncate,
                                     &file)) {
            const bool written = Tarnwell::File::WriteFile(file, stamp.data(), std::uint32_t(stamp.size()));
            // CloseFile comes first in the condition so that the file is closed even after a
            // failed write.
            if (!Tarnwell::File::CloseFile(file) || !written) Log().Printf("Could not write '%s'", db.c_str());
        }
    }
    return false;
}

void Bootstrap::LogStartup() {
    Log().Open();
    if (!m_launchManager->debug) {
        try {
            for (int channel : {2, 3, 5}) Tarnwell::Log::SetOption(channel, 3, 1);
        } catch (...) {}
    }
    if (m_launchManager->errorNumber > 0) {
        Log().Write("Error code is set. Displaying error message.");
        // Caught in run, which shows the error; the stage machine is not run.
        ThrowErrorById(m_launchManager->errorNumber);
    }
    // Marks the end of the preparation; the stage machine has not run yet.
    Log().Write("Setup Complete!");
    if (IsRunningAsAdmin()) Log().Write("Running as Admin.");
}

// A failed creation still counts as success if the folder is there. Otherwise the caller's flag
// chooses between false and an exception, with a type of its own for a full disk.
bool Bootstrap::CreateFolder(const std::string& path, bool throwOnFailure) {
    if (Tarnwell::File::CreateDirectory(path.c_str(), true)) return true;
    if (Tarnwell::File::IsDirectory(path.c_str())) return true;
    if (!throwOnFailure) return false;
    if (Tarnwell::File::GetLastError() == kDiskFull) throw InsufficientDiskException();
    throw DirectoryCreationFailedException(path.c_str());
}

bool Bootstrap::UseSourceServiceFolder() {
    SetupPaths& paths = SetupPaths::Get();
    const std::string folder = JoinPath(paths.GetSourceFolder(), "Apps/Rallypoint").substr(0, 2048);
    if (!Tarnwell::File::IsDirectory(folder.c_str())) return false;
    paths.SetServiceFolder(folder);
    return true;
}

// A missing folder is looked for under the source folder before it is created.
// UseSourceServiceFolder may change serviceFolder, so the final test reads the path anew. A file
// in its place is an error and is not deleted.
bool Bootstrap::EnsureServiceFolder() {
    SetupPaths& paths = SetupPaths::Get();
    switch (Tarnwell::File::GetPathType(paths.serviceFolder.c_str())) {
        case Tarnwell::File::kPathMissing:
            if (!UseSourceServiceFolder()) CreateFolder(paths.serviceFolder, true);
            break;
        case Tarnwell::File::kPathFile: throw DirectoryCreationFailedException(paths.serviceFolder.c_str());
        default: break;
    }
    return Tarnwell::File::IsDirectory(paths.serviceFolder.c_str());
}

// A file in the way is deleted, and a failed creation does not throw: on false, Prepare checks the
// service folder instead.
bool Bootstrap::EnsureLogFolder() {
    const std::string folder = SetupPaths::Get().GetLogFolder();
    const int type = Tarnwell::File::GetPathType(folder.c_str());
    bool make = type == Tarnwell::File::kPathMissing;
    if (type == Tarnwell::File::kPathFile) make = Tarnwell::File::DeleteFile(folder.c_str());
    if (make) CreateFolder(folder, false);
    return Tarnwell::File::IsDirectory(folder.c_str());
}

// The repair runs only if the check fails, and the restart is considered only if the repair fails
// too. The folder itself is examined, not its contents.
void Bootstrap::CheckLogFolderPermissions() {
    const std::string folder = SetupPaths::Get().GetLogFolder();
    if (!CheckPermissionTree(folder, false) && !RepairPermissionTree(folder, false))
        m_machine->RestartIfElevationHelps();
}

// Unlike the log folder, the whole tree is examined; a missing folder is passed over.
void Bootstrap::CheckServiceFolderPermissions() {
    const std::string& folder = SetupPaths::Get().serviceFolder;
    if (Tarnwell::File::IsDirectory(folder.c_str()) && !CheckPermissionTree(folder, true) &&
        !RepairPermissionTree(folder, true))
        m_machine->RestartIfElevationHelps();
}

}  // namespace Bootstrapper
