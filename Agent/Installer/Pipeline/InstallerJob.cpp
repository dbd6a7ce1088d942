/*
 * Gives installer jobs their common failure handling and the helpers that word their messages. A
 * job takes the status queue and the nonfatal flag from the installer state when it is built,
 * while Fail looks up the current target only when the failure happens. From there a failure goes
 * either to the install log, with the chain cut, or through ReportStatus to the queue.
 */
#include "Agent/Installer/Pipeline/InstallerJob.h"

#include <mutex>

#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/String/String.h"

namespace Agent {
namespace Installer {

// The queue is kept by reference, so the installer state must outlive the job.
InstallerJob::InstallerJob(std::int32_t inputCount, std::uint32_t line)
    : Job(inputCount),
      m_queue(GetInstallerState().statusQueue),
      m_line(line),
      m_nonfatal(GetInstallerState().IsNonfatal()) {}

InstallerJob::~InstallerJob() = default;

void InstallerJob::ReportStatus(const InstallerStatus& status) {
    if (m_nonfatal && status.Code() == kError) {
        InstallerStatus judged;
        judged.Assign(InstallerStatus(kMessage, status.Message(), status.Detail()));
        m_queue.Push(judged);
        return;
    }
    m_queue.Push(status);
}

void InstallerJob::WarnAndDetach(const std::string& text) {
    SetNext(nullptr, 0);
    GetInstallLog().AddEntry(text);
}

void InstallerJob::Fail(const std::string& warning, const std::string& errorMessage) {
    Fail(warning, errorMessage, kDetailOpen);
}

// For a streaming target `errorMessage` and `detail` are dropped and only `warning` is logged;
// otherwise `warning` goes unused.
void InstallerJob::Fail(const std::string& warning, const std::string& errorMessage, int detail) {
    if (CurrentTargetIsStreaming()) {
        WarnAndDetach(warning);
        return;
    }
    ReportStatus(InstallerStatus::Error(errorMessage, detail));
}

RepackTarget* CurrentRepackTarget() { return GetInstallerState().currentTarget.load(std::memory_order_acquire); }

bool CurrentTargetIsStreaming() {
    // Loaded once into a local so that the null test and the call see the same pointer even if
    // another thread changes the target between them.
    RepackTarget* target = CurrentRepackTarget();
    return target != nullptr && target->IsStreaming();
}

const char* GetInstallerErrorsLogPath() {
    static std::once_flag once;
    static char path[1025];
    std::call_once(once, [] {
        // Zeroed so that it reads as an empty string if the call writes nothing; the path then has
        // no leading folder.
        char shared[1024] = {0};
        Tarnwell::File::GetSharedDataFolder(shared, sizeof shared);
        std::string joined = std::string(shared);
        // Adds the separator only where it is missing: "/data" and "/data/" both give
        // "/data/Tarnwell/InstallerErrors/InstallerErrors.log".
        if (!joined.empty() && joined.back() != '/') joined += '/';
        joined += "Tarnwell/InstallerErrors/InstallerErrors.log";
        std::snprintf(path, sizeof path, "%s", joined.c_str());
    });
    return path;
}

InstallerStatus WiringError(const char* what, int detail) {
    // `what` goes only to the log, while the returned message stays general; passing it through
    // "%s" keeps any percent sign in it literal.
    Tarnwell::Log::Printf(0, GetInstallerErrorsLogPath(), "%s\n", what);
    return InstallerStatus::Error(InstallerFormatLocalized("{InstallFailed} {ContactTechSupport}"), detail);
}

std::string SlashedName(const std::string& name) { return InstallerToSlashes(name); }

std::string MediaErrorMessage(const char* tail, const std::string& name, const std::string& diskOf) {
    std::string expandedTail = GetInstallerLocalization().Expand(tail);
    return InstallerFormatLocalized("{MediaError%dReading%sonDisk%s}%s",
                                    static_cast<int>(Tarnwell::File::GetLastError()), SlashedName(name).c_str(),
                                    InstallerGetDiskName(diskOf).c_str(), expandedTail.c_str());
}

}  // namespace Installer
}  // namespace Agent
