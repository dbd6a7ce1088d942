/*
 * Decides whether an installation may start, by holding the client's choices and the machine's
 * facts against the rules. Evaluate runs the checks for folder, languages, source, licence and
 * specification; each leaves its own code, 0 meaning passed, and ready follows from all of them
 * plus the client's final mark. The checks don't stop at the first failure, so one answer can show
 * the client everything that is wrong. The specification checks also keep the machine's values
 * when they fail, which the answer later reports.
 */
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "Agent/Installer/Script/SystemRequirements.h"
#include "Agent/Products/Install/InstallHandshake.h"
#include "Agent/Products/ProductUninstall.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Text/StageReport.h"
#include "Shared/Shared/Util/OSVersion.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Agent {

namespace {

constexpr int kCheckStage = 3;
constexpr std::size_t kMaxFolderPath = 1024;
constexpr uint64_t kCpuToleranceHertz = 20000000;

// Compares whole path steps between separators of either kind, so "/a/../b" is caught while
// "/a/..b" passes. The last step ends at the end of the text, which also catches a trailing "..".
bool HasParentStep(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool ContainsNoCase(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& entry : list)
        if (::strcasecmp(entry.c_str(), name.c_str()) == 0) return true;
    return false;
}

// The folder must end in a separator, as ExistingFolderOf leaves it, or the probe would be created
// beside the folder instead of in it.
bool IsWritableFolder(const std::string& folder) {
    if (::access(folder.c_str(), W_OK) == 0) return true;
    const std::string probe = folder + ".temp_827236_";
    // O_EXCL makes the open fail when the name is already taken, so the unlink below only removes
    // a file created here, never one that was there before.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

MachineFacts CurrentMachineFacts() {
    MachineFacts facts;
    // The product's own version numbers are a Mac system's; this system is
    // judged by the installer's rule for it, never by those numbers.
    facts.osSupported = Installer::IsSupportedOS();
    Shared::OSVersion running;
    running.GetCurrent();
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", running.major, running.minor, running.revision, running.fourth);
    facts.osVersion = text;
    facts.memoryBytes = Tarnwell::System::GetPhysicalMemory();
    facts.physicalCores = Tarnwell::System::GetCpuCount();
    facts.cpuHertz = Tarnwell::System::GetCpuFrequency();
    return facts;
}

// Cuts one step at a time from the end until a directory is left: with only "/Games" present,
// "/Games/New/Sub" becomes "/Games/New", then "/Games", and returns "/Games/". A path whose steps
// run out, such as a missing "/New", ends as "/".
std::string ExistingFolderOf(const std::string& path) {
    std::string folder = path;
    while (!folder.empty() && !Tarnwell::File::IsDirectory(folder.c_str())) {
        std::size_t cut = folder.find_last_of("/\\");
        folder.erase(cut == std::string::npos ? 0 : cut);
    }
    if (folder.empty()) return "/";
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

// A count of 4 reads four numbers, any other count reads two. Too few numbers give false, as
// "10.6.8" does for a count of 4, but the ones that were read are already in the array.
bool ParseVersionNumbers(const std::string& text, int count, int32_t* out) {
    int consumed = 0;
    int matched = count == 4 ? std::sscanf(text.c_str(), "%d.%d.%d.%d%n", &out[0], &out[1], &out[2], &out[3], &consumed)
                             : std::sscanf(text.c_str(), "%d.%d%n", &out[0], &out[1], &consumed);
    return matched == count;
}

void InstallerHandshaking::Evaluate(const MachineFacts& machine) {
    // A game already in place runs no checks, but its folder still has to
    // be one that may become a game's: it is bound, and an uninstall deletes it.
    if (preinstalled) {
        folderError = gameDir.empty() ? Code(AgentError::kNoInstallFolder) : CheckFolderPath();
        ready = folderError == 0;
        return;
    }
    CheckGameFolder();
    CheckLanguages();
    CheckSource();
    eulaError = eulaAccepted ? 0 : Code(AgentError::kEulaNotAccepted);
    CheckSpecification(machine);
    // folderWarning is left out on purpose of this condition: missing permission is shown to the
    // client but doesn't hold up the installation. A failed check also takes back the final mark,
    // so the client has to set it again after correcting its choices.
    if (folderError == 0 && languageError == 0 && tomeError == 0 && eulaError == 0 && specError == 0) {
        ready = finalized;
    } else {
        finalized = false;
        ready = false;
    }
}

// The path rules hold for every game folder, with or without a size: the
// folder becomes the installer's confinement root and an uninstall deletes
// it, so "/", a top-level or system folder and the home folder never pass.
int32_t InstallerHandshaking::CheckFolderPath() const {
    // Later findings replace earlier ones: a path of 1024 bytes or more is reported as too long
    // even if it is also a system folder or invalid. The protected-folder test works on a copy
    // with forward slashes, so a path written with backslashes is judged alike. A ".." step is
    // refused because the text then doesn't show which folder is really meant.
    const char* dir = gameDir.c_str();
    std::string slashed = gameDir;
    Tarnwell::String::ToForwardSlashes(slashed);
    int32_t code = 0;
    const bool absolute = dir[0] == '/' || dir[0] == '\\';
    if (IsSystemPath(dir) || (absolute && IsValidPathName(dir) && IsProtectedFolder(slashed))) {
        code = Code(AgentError::kSystemFolder);
        AgentErrorLog("InstallerHandshaking - System folder selected (%s).\n", dir);
    } else if (!absolute || !IsValidPathName(dir) || HasParentStep(gameDir)) {
        code = Code(AgentError::kInvalidPath);
        AgentErrorLog("InstallerHandshaking - Invalid folder selected (%s).\n", dir);
    }
    if (gameDir.size() >= kMaxFolderPath) {
        code = Code(AgentError::kLongPath);
        AgentErrorLog("InstallerHandshaking - Long folder selected(%s).\n", dir);
    }
    return code;
}

void InstallerHandshaking::CheckGameFolder() {
    if (gameDir.empty()) {
        folderError = Code(AgentError::kNoInstallFolder);
        return;
    }
    folderError = CheckFolderPath();
    // Without a known size (requiredSpace starts at -1) only the path rules apply and the disk
    // isn't looked at.
    if (folderError != 0 || requiredSpace <= 0) return;
    CheckFolderAccessAndSpace();
}

// The game folder may not exist yet, so its nearest existing ancestor stands in for it. Missing
// rights give only a warning, too little space an error. requiredSpace is positive here, since
// CheckGameFolder returns earlier otherwise; a negative value would turn into a huge one in the
// cast.
void InstallerHandshaking::CheckFolderAccessAndSpace() {
    const std::string folder = ExistingFolderOf(gameDir);
    const bool usable = ::access(folder.c_str(), R_OK | X_OK) == 0 && IsWritableFolder(folder);
    if (!usable) {
        folderWarning = Code(AgentError::kNoPermission);
        AgentLog("InstallerHandshaking - Do not have permissions (%s).\n", gameDir.c_str());
    }
    if (Tarnwell::File::GetFreeSpace(folder.c_str()) < static_cast<uint64_t>(requiredSpace)) {
        folderError = Code(AgentError::kNotEnoughSpace);
        AgentErrorLog("InstallerHandshaking - Not enough disk space (%s).\n", gameDir.c_str());
    }
}

// One selected language that isn't offered fails the whole selection, with the same code as an
// empty one. Upper and lower case don't matter.
void InstallerHandshaking::CheckLanguages() {
    languageError = selectedLanguages.empty() ? Code(AgentError::kNoLanguage) : 0;
    for (const std::string& language : selectedLanguages)
        if (!ContainsNoCase(offeredLanguages, language)) languageError = Code(AgentError::kNoLanguage);
}

namespace {

int32_t IsTomePathComplete(const std::string& path, bool folder) {
    const char* text = path.c_str();
    if (!IsValidPathName(text)) {
        AgentErrorLog("IsTomePathComplete in InstallerHandshaking - Invalid path selected (%s).\n", text);
        return Code(AgentError::kInvalidPath);
    }
    const bool present = folder ? Tarnwell::File::IsDirectory(text) : Tarnwell::File::IsRegularFile(text);
    if (!present) {
        // A missing path on ejectable media gets its own code, so the client can tell it from a
        // path that is simply wrong.
        if (IsOnEjectableMedia(text)) {
            AgentErrorLog(
                "IsTomePathComplete in InstallerHandshaking - Missing path on removable media selected (%s).\n", text);
            return Code(AgentError::kSourceOnRemovableMedia);
        }
        AgentErrorLog("IsTomePathComplete in InstallerHandshaking - Missing path selected (%s).\n", text);
        return Code(AgentError::kMissingSource);
    }
    if (::access(text, folder ? R_OK | X_OK : R_OK) != 0) {
        AgentErrorLog("IsTomePathComplete in InstallerHandshaking - Do not have permissions (%s).\n", text);
        return Code(AgentError::kNoPermission);
    }
    return 0;
}

}  // namespace

// Only the first source that is set gets checked: the folder before the file, the file before the
// torrent. A bad folder therefore fails even if a good file is set as well. A torrent only has to
// be named here.
void InstallerHandshaking::CheckSource() {
    if (!tomeDir.empty()) tomeError = IsTomePathComplete(tomeDir, true);
    else if (!tomePath.empty()) tomeError = IsTomePathComplete(tomePath, false);
    else tomeError = tomeTorrent.empty() ? Code(AgentError::kNoSource) : 0;
}

// All three checks run so that each can record its machine value, but only one code is kept and
// the last failure wins: short of both memory and CPU speed gives kSpecCpu.
void InstallerHandshaking::CheckSpecification(const MachineFacts& machine) {
    specError = 0;
    if (!CheckOS(machine)) specError = Code(AgentError::kSpecOS);
    if (!CheckMemory(machine)) specError = Code(AgentError::kSpecMemory);
    if (!CheckCpu(machine)) specError = Code(AgentError::kSpecCpu);
}

// The required version only tells whether there is a requirement at all; text without four numbers
// counts as none. The verdict itself is machine.osSupported.
bool InstallerHandshaking::CheckOS(const MachineFacts& machine) {
    int32_t required[4];
    if (!ParseVersionNumbers(requiredSystemVersion, 4, required) || machine.osSupported) return true;
    machineVersion = machine.osVersion;
    StageReport::Report(kCheckStage, Code(AgentError::kSpecOS));
    AgentErrorLog("InstallerHandshaking - Minimum specfication error for OS (%s vs. %s).\n", machineVersion.c_str(),
                  requiredSystemVersion.c_str());
    return false;
}

// requiredRam is in mebibytes, hence the shift: 8589934592 bytes become 8192. Zero means no
// requirement.
bool InstallerHandshaking::CheckMemory(const MachineFacts& machine) {
    const uint64_t mebibytes = machine.memoryBytes >> 20;
    if (requiredRam == 0 || mebibytes >= requiredRam) return true;
    machineRam = mebibytes;
    StageReport::Report(kCheckStage, Code(AgentError::kSpecMemory));
    AgentErrorLog("InstallerHandshaking - Minimum specfication error for memory (%" PRIu64 " vs. %" PRIu64 ").\n",
                  mebibytes, requiredRam);
    return false;
}

// The list is indexed by core count. With {2000, 2400, 2000} a one-core machine needs 2400 MHz, a
// two-core machine 2000, and three or more cores pass unchecked. The tolerance is added before the
// division: 2390000000 Hz counts as 2410 MHz and meets 2400. The recorded speed includes it.
bool InstallerHandshaking::CheckCpu(const MachineFacts& machine) {
    const int32_t cores = machine.physicalCores > 0 ? machine.physicalCores : 1;
    if (static_cast<std::size_t>(cores) >= requiredCpuSpeed.size()) return true;
    const uint64_t speed = (machine.cpuHertz + kCpuToleranceHertz) / 1000000;
    const uint64_t required = requiredCpuSpeed[static_cast<std::size_t>(cores)];
    if (speed >= required) return true;
    machineCores = cores;
    machineCpuSpeed = speed;
    StageReport::Report(kCheckStage, Code(AgentError::kSpecCpu));
    AgentErrorLog("InstallerHandshaking - Minimum specfication error for CPU.\n (%" PRIu64 " vs. %" PRIu64 ")", speed,
                  required);
    return false;
}

}  // namespace Agent
