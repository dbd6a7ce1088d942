/*
 * Repairs a streamed installation in one pass on the task's thread: Run calls Repair, which
 * prepares the folder, queries the versioner, writes the manifest request and lets RunRepair start
 * the installer. Each step depends on the one before, since the request is built from the
 * configuration the query brought. Progress is shared through two atomics, m_state and m_error,
 * which GetStatus reads together with the installer's status board. The closing state travels back
 * as a return value, and Run stores it last.
 */
#include "Agent/Updates/Tasks/RepairTask.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Service/Admin/PermissionRepair.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Updates/Tasks/UpdaterImpl.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

// A server with id "eu" and URL "cdn/data" adds the lines "server=eu" and, after a tab,
// "location=cdn/data/".
std::string MakeManifestRequest(ProductBuildConfig& config, const std::string& productCode) {
    std::string text = "version=2\r\n";
    for (ProductBuildConfig::Server& server : config.servers) {
        // The empty test comes first because back() is undefined on an empty string; an empty URL
        // becomes "/". A URL that already ends in '/' is left alone, so repeated calls add
        // nothing.
        if (server.url.empty() || server.url.back() != '/') server.url += '/';
        text += "server=" + server.id + "\r\n\tlocation=" + server.url + "\r\n";
    }
    return text + "manifest_partial=" + config.GetManifestName(productCode);
}

bool AreUpdatesAuthentic(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;
    bool authentic = true;
    while (dirent* entry = ::readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat info;
        // lstat does not follow links, so a symbolic link is not a regular file and makes the
        // whole folder fail below. Directories, "." and ".." among them, are passed over and not
        // searched.
        if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (!S_ISREG(info.st_mode) || !IsAuthenticPayload(path)) {
            // Leaves by break instead of return so that closedir still runs.
            authentic = false;
            break;
        }
    }
    ::closedir(dir);
    return authentic;
}

HDFileRepairOnDemand::HDFileRepairOnDemand(Product* product)
    : IAsyncHandler("AgentRepair", true),
      m_product(product),
      m_versioner(new OnDemandVersioner(product->patchUrl, product->product, product->GetOnDemandProductSpec())) {}

HDFileRepairOnDemand::~HDFileRepairOnDemand() = default;

// Records the error without touching m_state; the callers return the state that Run later stores.
void HDFileRepairOnDemand::Fail(int error, const char* line) {
    m_error.store(error);
    AgentErrorLog("HDFileRepairOnDemand - %s\n", line);
}

void HDFileRepairOnDemand::CheckFolder() {
    m_state.store(Code(TaskState::kAsking));
    if (Tarnwell::File::IsDirectory(m_product->installDir.c_str()))
        RepairPathPermissions(m_product->installDir.c_str(), true, &DefaultRepairSkipTest);
    else Fail(Code(AgentError::kNoGameFolder), "Game folder does not exist.");
}

bool HDFileRepairOnDemand::WriteManifestRequest() {
    // Must come before the request is made, which reads its servers and manifest name from the
    // product's own configuration.
    m_product->ApplyRemoteConfig(m_versioner->buildConfig, m_versioner->buildConfig.build);
    const std::string text = MakeManifestRequest(m_product->buildConfig, m_product->product);
    if (Tarnwell::File::WriteWholeFile(m_product->GetManifestFilePath().c_str(), text.data(), text.size())) return true;
    m_error.store(Code(AgentError::kTempNames));
    return false;
}

// Returns its end state instead of storing it, so that Run can release the operation first.
// Installer result 1 means failed and 2 stopped; other results count as success.
int HDFileRepairOnDemand::RunRepair() {
    m_state.store(Code(TaskState::kApplying));
    const std::string updates = m_product->installDir + "/Updates/";
    if (!AreUpdatesAuthentic(updates)) {
        Fail(Code(AgentError::kPatchFailed), "An update archive is not signed with the publisher's key.");
        return Code(TaskState::kFailed);
    }
    Installer::InstallerClearArguments();
    Installer::GetStatusBoard().Reset();
    Installer::InstallerSetArgument(m_product->installDir.c_str(), Installer::ArgInstalledProductPath);
    Installer::InstallerSetArgument(m_product->GetManifestFilePath().c_str(), Installer::ArgStreamingManifest);
    Installer::InstallerSetArgument(updates.c_str(), Installer::ArgInstallerFile);
    const int result = Installer::RunInstaller(m_product->updaterProduct, nullptr);
    if (result == 1) {
        Fail(Code(AgentError::kInstallerFailed), "Failed to write.");
        return Code(TaskState::kFailed);
    }
    return result == 2 ? Code(TaskState::kStopped) : Code(TaskState::kNone);
}

int HDFileRepairOnDemand::Repair() {
    CheckFolder();
    m_state.store(Code(TaskState::kAsking));
    if (!m_versioner->Query(true)) Fail(Code(AgentError::kNoRemoteVersion), "Failed to use LDAP.");
    else if (WriteManifestRequest()) return RunRepair();
    return m_error.load() != 0 ? Code(TaskState::kFailed) : m_state.load();
}

int HDFileRepairOnDemand::Run() {
    const int end = Repair();
    // The operation ends before the end shows: whoever sees it may begin
    // the next one at once.
    ReleaseHeldObject();
    m_state.store(end);
    return 0;
}

// While applying, the installer's share fills the range from 20 up: a board progress of 0.5 gives
// 20 + 80 * 0.5 = 60. Idle, failed and stopped report 0.
int HDFileRepairOnDemand::GetStatus(json::Object& out) {
    const int state = m_state.load();
    out["state"] = json::Number(state);
    double progress = 0;
    if (state == Code(TaskState::kNone)) progress = 100;
    else if (state == Code(TaskState::kAsking)) progress = 10;
    else if (state == Code(TaskState::kApplying)) progress = 20 + 80 * Installer::GetStatusBoard().GetProgress();
    out["progress"] = json::Number(progress);
    if (m_error.load() != 0) out["error"] = json::Number(m_error.load());
    return 200;
}

}  // namespace Agent
