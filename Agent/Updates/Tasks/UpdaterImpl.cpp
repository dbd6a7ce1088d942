/*
 * Runs an update check from version query to installer run. CheckAndUpdate compares the local
 * bundle with the service's answer, and Update tries the incremental patch where it fits, then the
 * full one; ApplyPatch downloads, authenticates, installs and cleans up for either. The work stays
 * on the task's thread, while Stop and WriteStatus may come from others: m_mutex guards the
 * downloader reference and changes of the running flag, m_versionLock the cached local version.
 * AgentImpl repeats the check in a loop, and the product kinds run it once.
 */
#include "Agent/Updates/Tasks/UpdaterImpl.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/P2P/Storage/LooseFile.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Http/HttpClient.h"
#include "Agent/Service/Tasks/ConcurrencyGuard.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Updates/Fetch/ServiceAddress.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/VersionedBundleFinder.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Signature/BuiltInArchiveKey.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Folders.h"

namespace Agent {

namespace {

constexpr int kDownloadPollMs = 200;
constexpr uint32_t kAuthenticLevel = 5;
// Stands in the query for a local version that could not be read. It differs from the default
// Quad, which marks the cached version as not read yet.
const Quad kNoVersion(0, 0, 0, 1);

std::string FileNameOf(const std::string& url) {
    const size_t separator = url.find_last_of("/\\");
    return separator == std::string::npos ? url : url.substr(separator + 1);
}

bool IsUnset(const Quad& version) { return version == Quad(); }

}  // namespace

// Any other channel, null and empty included, gives "AgtC".
const char* GetAgentProgramCode(const char* channel) {
    const char* name = channel ? channel : "";
    if (::strcasecmp(name, "retail") == 0) return "Agnt";
    if (::strcasecmp(name, "beta") == 0) return "AgtB";
    if (::strcasecmp(name, "ptr") == 0) return "AgtP";
    return "AgtC";
}

// A missing key, a path that is not a regular file or an archive that does not open all count as
// not authentic. The archive is closed before the verdict, so the installer can open it
// afterwards.
bool IsAuthenticPayload(const std::string& path) {
    const Tarnwell::Kivra::BuiltInArchiveKey* key = Tarnwell::Kivra::BuiltInArchiveKey::Get();
    if (!key || !Tarnwell::File::IsRegularFile(path.c_str())) return false;
    HKArchive archive = 0;
    if (!KFileOpenArchive(path.c_str(), 0, 0, &archive)) return false;
    uint32_t level = 0;
    const bool checked =
        KFileAuthenticateArchiveEx(archive, &level, key->Modulus(), Tarnwell::Kivra::BuiltInArchiveKey::kModulusLength,
                                   key->Exponent(), Tarnwell::Kivra::BuiltInArchiveKey::kExponentLength, "ARCHIVE");
    KFileCloseUnchangedArchive(archive);
    // Both conditions are needed: the call must succeed and the level must reach 5, so a
    // successful call with level 4 is still refused.
    return checked && level >= kAuthenticLevel;
}

UpdaterImpl::UpdaterImpl(const std::string& patchUrl, const std::string& programCode)
    : m_versioner(new ToolRemoteVersioner(patchUrl, programCode)) {
    Tarnwell::Lock::Event::Init(&m_wake);
}

// The downloader holds a pointer to m_status, so it must have ended before the members go.
UpdaterImpl::~UpdaterImpl() {
    DropDownloader();
    Tarnwell::Lock::Event::Close(&m_wake);
}

// Takes the lock although the flag is atomic, so that the change cannot fall between
// StartDownloader's test of the flag and its storing of the downloader.
void UpdaterImpl::SetRunning(bool running) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_running.store(running);
}

// Cancels and waits outside the lock, so a Stop arriving meanwhile is not held up. With no
// downloader it does nothing, which makes repeated calls harmless.
void UpdaterImpl::DropDownloader() {
    NodeRef<DownloaderObj> downloader;
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        downloader = std::move(m_downloader);
    }
    if (downloader) {
        downloader->Cancel();
        downloader->Wait();
    }
}

void UpdaterImpl::Run() {
    SetRunning(true);
    CheckAndUpdate();
    SetRunning(false);
}

// Wakes the Agent's hourly wait, clears the running flag and cancels a current download. It does
// not wait for the run to end, and an installer run already begun goes on. The local reference
// keeps the downloader alive during Cancel even if DropDownloader lets go of it.
void UpdaterImpl::Stop() {
    NodeRef<DownloaderObj> downloader;
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        Tarnwell::Lock::Event::Set(&m_wake);
        m_running.store(false);
        downloader = m_downloader;
    }
    if (downloader) downloader->Cancel();
}

bool UpdaterImpl::CheckAndUpdate() {
    int end = Code(TaskState::kNone);
    // OnUpToDate runs both when nothing had to be done and after a successful update. Otherwise a
    // recorded error makes the end kFailed, and without one the state already set, such as
    // kStopped, stands.
    if (GetRemoteVersion() && (IsUpToDate() || Update())) OnUpToDate();
    else end = m_error.load() != 0 ? Code(TaskState::kFailed) : m_state.load();
    if (m_workEnd) m_workEnd();
    m_state.store(end);
    // The flag is not cleared between checks; AgentImpl::Run leaves its loop as soon as it is
    // true.
    return m_updateApplied.load();
}

// Uses the cached version unless forced or not read yet. A failed read leaves the cache as it was,
// since the result goes into a local copy first.
bool UpdaterImpl::ReadLocalVersion(bool force) {
    std::lock_guard<std::mutex> hold(m_versionLock);
    if (!force && !IsUnset(m_localVersion)) return true;
    Quad version = m_localVersion;
    if (!Version::GetBundleVersion(GetLocalVersionPath(), version)) return false;
    m_localVersion = version;
    return true;
}

bool UpdaterImpl::IsUpToDate() {
    if (!ReadLocalVersion(false)) return false;
    std::lock_guard<std::mutex> hold(m_versionLock);
    return m_versioner->HasLatestBuild(m_localVersion);
}

bool UpdaterImpl::IsCriticalUpdate() {
    // An unreadable local version counts as critical, and IsUpToDate likewise treats it as out of
    // date.
    if (!ReadLocalVersion(false)) return true;
    std::lock_guard<std::mutex> hold(m_versionLock);
    return m_versioner->IsBelowMinimumBuild(m_localVersion);
}

bool UpdaterImpl::GetRemoteVersion() {
    m_state.store(Code(TaskState::kAsking));
    Quad local = kNoVersion;
    // Forces a fresh read, because the bundle on disk may have changed since an earlier check.
    if (ReadLocalVersion(true)) {
        std::lock_guard<std::mutex> hold(m_versionLock);
        local = m_localVersion;
    }
    m_versioner->SetLocalVersion(local);
    if (m_versioner->Query(false)) return true;
    // A query that failed with a real local version is tried once more as 0.0.0.1. If that was
    // already the version sent, a second try would only repeat the first.
    if (m_versioner->LocalVersion() != kNoVersion) {
        m_versioner->SetLocalVersion(kNoVersion);
        if (m_versioner->Query(false)) return true;
    }
    m_error.store(Code(AgentError::kNoRemoteVersion));
    StageReport::Report(kStage, Code(AgentError::kNoRemoteVersion));
    AgentErrorLog("UpdaterImpl - Failed to get remote version info for '%s'.\n", m_versioner->GetProgramName().c_str());
    return false;
}

bool UpdaterImpl::Update() {
    Quad local;
    {
        std::lock_guard<std::mutex> hold(m_versionLock);
        local = m_localVersion;
    }
    if (!m_versioner->incrementalUrl.empty() && m_versioner->incrementalBaseBuild == local.Part(3) && ApplyPatch(true))
        return true;
    return ApplyPatch(false);
}

void UpdaterImpl::Fail(int error, const std::string& line) {
    m_error.store(error);
    StageReport::Report(kStage, error);
    AgentErrorLog("UpdaterImpl - %s\n", line.c_str());
}

// Creates the private folder and derives both paths in it. For the folder "/tmp/x" and the name
// "patch-12.torrent" the suffix starts at 8, so the payload is the first 6 + 1 + 8 = 15 characters
// of the torrent path, "/tmp/x/patch-12".
bool UpdaterImpl::PreparePatchPaths(const std::string& url, std::string& folder, std::string& torrent,
                                    std::string& payload) {
    char made[1024];
    const std::string name = FileNameOf(url);
    const size_t suffix = name.rfind(".torrent");
    // The payload's name comes from the service: it must name a file of the
    // private folder, never the folder itself or one above it.
    const bool usable = suffix != std::string::npos && suffix > 0 && name != ".." && name.substr(0, suffix) != "..";
    if (!usable || !Tarnwell::File::CreateTempDirectory(kTempFolderName, made, sizeof made)) {
        Fail(Code(AgentError::kTempNames), "Failed to write.");
        return false;
    }
    folder = made;
    torrent = folder + "/" + name;
    payload = torrent.substr(0, folder.size() + 1 + suffix);
    return true;
}

bool UpdaterImpl::StartDownloader(const std::string& folder, const std::string& torrent) {
    Downloader::ConfigurationRef configuration(new Downloader::Configuration());
    configuration->RefreshOptions();
    configuration->SetTargetPath(folder);
    configuration->SetThresholds({DownloadThreshold{99, 98, 0}});
    configuration->ClearTags();
    PrepareDownload(*configuration);
    NodeRef<DownloaderObj> downloader;
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        // Tested under the same lock that Stop takes: either Stop came first and no downloader is
        // made, or it comes later and finds m_downloader to cancel.
        if (!m_running.load()) return false;
        m_downloader = NodeRef<DownloaderObj>(new DownloaderObj(torrent, &m_status, configuration.Get()));
        m_downloader->OpenSession();
        downloader = m_downloader;
    }
    // Started through the local reference after the lock is released, so Stop can get in while
    // Start runs.
    return downloader->Start();
}

bool UpdaterImpl::DownloadPatch(const std::string& url, const std::string& folder, const std::string& torrent) {
    // The address is checked before anything is requested from it.
    if (!IsPermittedServiceUrl(url) || !DownloadUrlToFile({url}, torrent.c_str())) return false;
    // A stop is not a download failure: true is returned, and ApplyPatch then sees the cleared
    // flag and sets kStopped.
    if (!m_running.load()) return true;
    if (!StartDownloader(folder, torrent)) return false;
    NodeRef<DownloaderObj> downloader;
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        downloader = m_downloader;
    }
    double progress = m_status.GetProgress();
    auto progressed = std::chrono::steady_clock::now();
    // Polls every 200 ms. Any change of the progress value restarts the stall clock, so a slow
    // download may take longer than DownloadStallLimit as long as it keeps moving. The steady
    // clock keeps changes of the system time out of the measure.
    while (downloader && downloader->IsRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDownloadPollMs));
        if (ClassifyDownloadStatus()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (m_status.GetProgress() != progress) {
            progress = m_status.GetProgress();
            progressed = now;
        } else if (now - progressed > DownloadStallLimit()) {
            AgentErrorLog("UpdaterImpl - The download made no progress.\n");
            return false;
        }
    }
    return true;
}

// Moves the state only upwards. When another thread changes it in between, the failed exchange
// reloads current and the comparison is made again, so a higher state is never overwritten by a
// lower one.
void UpdaterImpl::RaiseState(int state) {
    int current = m_state.load();
    while (current < state && !m_state.compare_exchange_weak(current, state)) {}
}

// Copies the download's error code into m_error and raises the state to match. True means the
// state has reached kFailed or above, which ends the polling; ApplyPatch then replaces the code
// with kDownloadFailed.
bool UpdaterImpl::ClassifyDownloadStatus() {
    bool present;
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        present = static_cast<bool>(m_downloader);
    }
    if (present) {
        const int code = m_status.GetErrorCode();
        m_error.store(code);
        if (IsImpediment(code)) RaiseState(Code(TaskState::kImpeded));
        else if (IsFailure(code)) RaiseState(Code(TaskState::kFailed));
    }
    return m_state.load() >= Code(TaskState::kFailed);
}

bool UpdaterImpl::InstallPayload(const std::string& payload, bool incremental) {
    const std::string failed =
        std::string("Applying ") + (incremental ? "incremental" : "full download") + " patch failed.";
    m_state.store(Code(TaskState::kApplying));
    // Nothing downloaded reaches the installer unless the publisher signed it.
    if (!IsAuthenticPayload(payload)) {
        Fail(Code(AgentError::kPatchFailed), failed);
        AgentErrorLog("UpdaterImpl - The patch is not signed with the publisher's key.\n");
        return false;
    }
    // The argument table and the board also serve the other installer runs, so what an earlier run
    // left must be cleared before the new values are set.
    Installer::InstallerClearArguments();
    Installer::GetStatusBoard().Reset();
    Installer::InstallerSetArgument(GetInstallFolder().c_str(), Installer::ArgInstalledProductPath);
    Installer::InstallerSetArgument(payload.c_str(), Installer::ArgInstallerFile);
    Installer::InstallerSetArgument(GetUninstallPath().c_str(), Installer::ArgUninstallPath);
    const int result = Installer::RunInstaller("simple_patch", nullptr);
    // Unlike in the repair, result 2 is a failure here too, reported as kPatchFailed like result
    // 1.
    if (result != 1 && result != 2) {
        m_updateApplied.store(true);
        return true;
    }
    Fail(Code(AgentError::kPatchFailed), failed);
    const std::string message = Installer::GetStatusBoard().GetText(0);
    if (!message.empty()) AgentErrorLog("UpdaterImpl - %s\n", message.c_str());
    return false;
}

bool UpdaterImpl::ApplyPatch(bool incremental) {
    m_error.store(0);
    if (!m_running.load()) {
        m_state.store(Code(TaskState::kStopped));
        return false;
    }
    // Setting the state outright matters for the second attempt: RaiseState cannot lower a kFailed
    // left by the incremental download, and ClassifyDownloadStatus would end the full one at its
    // first poll.
    m_state.store(Code(TaskState::kRunning));
    const std::string& url = incremental ? m_versioner->incrementalUrl : m_versioner->fullUrl;
    std::string folder, torrent, payload;
    if (!PreparePatchPaths(url, folder, torrent, payload)) return false;
    AgentLog("%s patch:\n\t-source url: %s\n\t-dest: %s\n", incremental ? "Incremental" : "Full download", url.c_str(),
             payload.c_str());
    bool applied = false;
    if (!DownloadPatch(url, folder, torrent)) {
        Fail(Code(AgentError::kDownloadFailed), "Failed to download (" + url + ").");
    } else if (!m_running.load()) {
        m_state.store(Code(TaskState::kStopped));
    } else {
        applied = InstallPayload(payload, incremental);
    }
    // The downloader must have ended before its files are removed, or it could still write to
    // them. The folder goes last because rmdir removes only an empty one.
    DropDownloader();
    ::unlink(torrent.c_str());
    ::unlink(payload.c_str());
    // An unfinished download leaves its block log instead of the payload.
    ::unlink(Shared::BitTorrent::PartFilePath(payload).c_str());
    ::rmdir(folder.c_str());
    return applied;
}

// Progress and error appear only when they are not zero, and the two flags only when true.
// "playable" is left out while idle or running; afterwards it is true just for the state kNone.
void UpdaterImpl::WriteStatus(json::Object& out) {
    const int state = m_state.load();
    out["state"] = json::Number(state);
    const double progress = m_status.GetProgress();
    if (progress > 0) out["progress"] = json::Number(progress);
    if (m_error.load() != 0) out["error"] = json::Number(m_error.load());
    if (IsCriticalUpdate()) out["critical_update"] = json::Boolean(true);
    if (m_updateApplied.load()) out["update_applied"] = json::Boolean(true);
    if (state != Code(TaskState::kIdle) && !m_running.load())
        out["playable"] = json::Boolean(state == Code(TaskState::kNone));
}

ProductImpl::ProductImpl(Product* product) : UpdaterImpl(product->patchUrl, product->product), m_product(product) {}

std::string AurelisImpl::GetLocalVersionPath() {
    // Beta wins when both flags are set, and neither means retail.
    const int channel = m_product->beta  ? Version::kChannelBeta
                        : m_product->ptr ? Version::kChannelPtr
                                         : Version::kChannelRetail;
    Version::VersionedBundleFinder* finder = Version::VersionedBundleFinder::Create(channel);
    const std::string binary = m_product->GetBinaryVersionPath();
    finder->Scan(binary.c_str());
    // The path is copied into a string before the finder that supplied it is destroyed. Without a
    // match the result is empty.
    const std::string best = finder->Found() ? finder->GetBestPath() : std::string();
    Version::VersionedBundleFinder::Destroy(finder);
    return best;
}

AgentImpl::AgentImpl(const std::string& patchUrl, const std::string& relaunchPath, const std::string& channel)
    : UpdaterImpl(patchUrl, GetAgentProgramCode(channel.c_str())),
      m_relaunchPath(relaunchPath),
      m_optionText("--switcher" + (channel.empty() ? std::string("retail") : channel)) {}

// No separator is added, so GetAgentDirectory has to end in '/'.
std::string AgentImpl::GetLocalVersionPath() { return GetAgentDirectory() + "Agent.app"; }

// Gives the parent of the running version folder: "/apps/Agent/Agent.12/" loses its last slash and
// is then cut after the next one, leaving "/apps/Agent/". Without the first step the cut would
// return the version folder itself.
std::string AgentImpl::GetInstallFolder() {
    std::string folder = GetAgentDirectory();
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? folder : folder.substr(0, slash + 1);
}

// Replaces the kNone that CheckAndUpdate stored. The restart program and its arguments are set
// before the shutdown is requested, so that they are in place when it begins.
void AgentImpl::Relaunch() {
    m_state.store(Code(TaskState::kUpdated));
    ShutdownState& shutdown = GetShutdownState();
    shutdown.SetRestartProgram(m_relaunchPath);
    if (!m_optionText.empty()) shutdown.SetRestartArguments(m_optionText);
    shutdown.RequestShutdown();
}

void AgentImpl::Run() {
    while (true) {
        // Acquired anew for each check and released before the wait, so the Agent does not hold
        // the concurrency guard for the hour in between.
        ConcurrencyHold guard(ConcurrencyGuard::Acquire());
        m_error.store(0);
        SetRunning(true);
        if (CheckAndUpdate()) {
            Relaunch();
            return;
        }
        DropDownloader();
        SetRunning(false);
        guard.reset();
        // A failed check does not stay visible as a failed state, because the next round tries
        // again; its error code remains until then.
        m_state.store(Code(TaskState::kNone));
        // A wait of 3600000 ms that runs out leads to the next check, while the event set by Stop
        // ends the loop.
        if (Tarnwell::Lock::Event::WaitTimeout(kCheckIntervalMs, &WakeEvent())) return;
    }
}

}  // namespace Agent
