#include "Agent/Updates/Tasks/PatchArchiveUpdater.h"

#include <sys/stat.h>

#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Updates/PatchArchiveScanner.h"
#include "Agent/Updates/Tasks/UpdaterImpl.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

namespace {

constexpr double kTicksPerByte = 25;
constexpr double kSecondsPerTick = 1e-7;
constexpr uint32_t kDownloadWaitMs = 100;

}  // namespace

Updater::Updater(Product* product, StatusInfo* status)
    : IAsyncTask("AgentUpdater", false), m_product(product), m_status(status) {}

Updater::~Updater() = default;

// The board is the process's: only this task's own installer run is
// cancelled, never another operation's.
void Updater::Stop() {
    m_stopped.store(true);
    if (m_installerRunning.load()) Installer::GetStatusBoard().Cancel();
}

double Updater::GetProgressSeconds() const {
    const double total = m_total.load();
    return total > 0 ? Installer::GetStatusBoard().GetProgress() * total * kSecondsPerTick : 0;
}

void Updater::AppendTotalSeconds(std::vector<double>& list) const { list.push_back(m_total.load() * kSecondsPerTick); }

int Updater::InstalledBuild() const {
    const int build = m_product->version.info.GetVersion(true).Part(3);
    return build < 0 ? 0 : build;
}

void Updater::Fail(const char* line) {
    m_error.store(Code(AgentError::kPatchFailed));
    StageReport::Report(kStage, Code(AgentError::kPatchFailed));
    AgentErrorLog("Updater - %s\n", line);
    m_state.store(Code(TaskState::kFailed));
}

// A download not yet added to the engine has not ended either: an archive
// it brings is not whole before the engine says so.
bool Updater::DownloadPending() const {
    if (!m_status || m_stopped.load()) return false;
    const int32_t state = m_status->GetState();
    return state <= kDownloadAdded || state == kDownloadNew;
}

void Updater::WaitForDownload() {
    while (DownloadPending()) m_status->WaitForEvent(kEventBucket, kDownloadWaitMs);
}

void Updater::Apply(const std::string& archive) {
    m_state.store(Code(TaskState::kApplying));
    if (!IsAuthenticPayload(archive)) {
        AgentErrorLog("Updater - The patch archive is not signed with the publisher's key.\n");
        Fail("Failed to write.");
        Discard(archive);
        return;
    }
    Installer::InstallerClearArguments();
    Installer::GetStatusBoard().Reset();
    Installer::InstallerSetArgument(m_product->installDir.c_str(), Installer::ArgInstalledProductPath);
    Installer::InstallerSetArgument(archive.c_str(), Installer::ArgInstallerFile);
    m_installerRunning.store(true);
    const int result = Installer::RunInstaller(m_product->updaterProduct, nullptr);
    m_installerRunning.store(false);
    if (result == 1) {
        Fail("Failed to write.");
        Discard(archive);
    } else if (result == 2) {
        m_state.store(Code(TaskState::kStopped));
    }
}

// A patch that failed is not kept: the next update then fetches what the
// publisher serves now instead of taking the same bytes again (a folder
// listing would even prefer them to a newer patch from the same build).
// Patches that applied stay, for the repair and the builds after them.
void Updater::Discard(const std::string& archive) {
    if (!Tarnwell::File::DeleteFile(archive.c_str())) {
        AgentErrorLog("Updater - Could not remove the failed patch %s.\n", archive.c_str());
    }
}

std::string Updater::NextArchive() const {
    PatchArchiveScanner scanner(m_product->installDir + "/Updates/", InstalledBuild());
    const int steps = scanner.CountSteps();
    return steps > 0 ? scanner.GetNextArchive() : std::string();
}

int Updater::Run() {
    std::string archive = NextArchive();
    if (!archive.empty()) {
        struct stat info;
        m_total.store(::stat(archive.c_str(), &info) == 0 ? kTicksPerByte * static_cast<double>(info.st_size) : 0);
    } else if (DownloadPending()) {
        // The archive may be the download itself: it reaches "Updates" only
        // once its torrent is complete, so the folder is looked at again
        // then. Its work was sized as nothing, so its run adds no progress.
        m_done.store(true);
        WaitForDownload();
        archive = NextArchive();
    }
    if (!archive.empty()) {
        m_done.store(true);
        WaitForDownload();
        // A stop that came while waiting cancels the run it would start.
        if (m_stopped.load()) m_state.store(Code(TaskState::kStopped));
        else Apply(archive);
    }
    m_done.store(true);
    if (archive.empty() && m_stopped.load()) m_state.store(Code(TaskState::kStopped));
    if (m_error.load() != 0 || m_state.load() == Code(TaskState::kStopped)) {
        if (m_error.load() != 0) m_state.store(Code(TaskState::kFailed));
        return 0;
    }
    if (InstalledBuild() == m_product->currentVersion) {
        m_state.store(Code(TaskState::kNone));
        return 0;
    }
    Fail("Unable to reach final version.");
    return 0;
}

}  // namespace Agent
