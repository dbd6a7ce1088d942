/*
 * Supplies what the kinds of target share: default answers for the optional operations,
 * registration with the conflict manager, option parsing, and the publishing of the current
 * target. A target that does not override an archive operation refuses it with an error, while
 * reserving space and registering streamed files quietly do nothing. Paths are built from the
 * install state's target folder at the time of the call, so that folder must be set first.
 */
#include "Agent/Installer/Targets/RepackTarget.h"

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace Agent {
namespace Installer {

namespace {

InstallerStatus NotSupported(const char* message) { return InstallerStatus::Error(message, kDetailGeneral); }

}  // namespace

// The conflict resolution is held as a member, but the uninstall info stays the caller's: it is
// kept as a pointer, never deleted here, and must outlive the target.
RepackTarget::RepackTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall)
    : m_conflict(conflict), m_uninstall(uninstall) {}

RepackTarget::~RepackTarget() = default;

std::uint32_t RepackTarget::GetFileFlags(const std::string&, std::uint32_t baseFlags) { return baseFlags; }

InstallerStatus RepackTarget::Reserve(HKFile, std::uint32_t, std::int64_t) { return InstallerStatus(); }

InstallerStatus RepackTarget::OpenCompressor(std::uint32_t, std::uint32_t, HKFile& stream) {
    // Cleared before the error, so the caller is not left with an old handle.
    stream = nullptr;
    return NotSupported("Current target is not an KVR archive. (RepackTarget::OpenCompressor)");
}

InstallerStatus RepackTarget::DoKVRCopy(KVRFile&, const std::string&) {
    return NotSupported("Current target is not an KVR archive. (RepackTarget::DoKVRCopy)");
}

InstallerStatus RepackTarget::GetKVRArchive(HKArchive& archive) {
    archive = 0;
    return NotSupported("Current target is not an KVR archive. (RepackTarget::GetKVRArchive)");
}

InstallerStatus RepackTarget::SetKVRVersion(std::uint32_t) {
    return NotSupported("Current target is not a streamed KVR archive. (RepackTarget::SetKVRVersion)");
}

InstallerStatus RepackTarget::SetBitField() {
    return NotSupported("Current target does not support BitFields. (RepackTarget::SetBitField)");
}

void RepackTarget::RegisterStreamedFile(const std::string&, void*) {}

void RepackTarget::UnregisterStreamedFile() {}

InstallerStatus RepackTarget::AddToConflictManager(const std::string& name) {
    return GetConflictManager().AddFileOrWarn(GetInstallerState().passNumber, TargetFolderPath(name), m_uninstall,
                                              m_conflict, false);
}

std::vector<std::pair<std::string, std::string>> ParseTargetOptions(const std::string& options) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The comparison includes the end position so that a trailing '/' yields a last, empty field.
    while (start <= options.size()) {
        std::size_t slash = options.find('/', start);
        if (slash == std::string::npos) slash = options.size();
        fields.push_back(options.substr(start, slash - start));
        start = slash + 1;
    }
    // Fields are taken two at a time and an odd one at the end is dropped: "a/1/b" gives only (a,
    // 1). "a//b/2" gives nothing, because the first pair has an empty value.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i].empty() || fields[i + 1].empty()) break;
        pairs.emplace_back(fields[i], fields[i + 1]);
    }
    return pairs;
}

// No separator is added, so the folder has to end in one or the name begin with one.
std::string TargetFolderPath(const std::string& name) { return GetInstallerState().targetPath + name; }

void SetCurrentRepackTarget(RepackTarget* target) {
    InstallerState& state = GetInstallerState();
    state.releaseTarget.store([](RepackTarget* held) { return held->ReleaseTarget(); }, std::memory_order_relaxed);
    // Stored last and with release order, so a thread that loads this target with acquire order
    // also sees the function that releases it.
    state.currentTarget.store(target, std::memory_order_release);
}

}  // namespace Installer
}  // namespace Agent
