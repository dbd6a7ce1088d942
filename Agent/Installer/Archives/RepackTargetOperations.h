// The repack_into element: the one destination that the repack elements
// inside it write into (an archive, plain files or resource forks), made
// afresh in every phase but validation and released at the element's end.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Conflict/ConflictTypes.h"
#include "Agent/Installer/Script/FileOperation.h"

namespace Agent {
namespace Installer {

enum RepackType : std::int32_t {
    RepackTypeUnset = 0,
    RepackTypeKVR = 1,
    RepackTypeFile = 2,
    RepackTypeFork = 3,
    RepackTypeStreamKVR = 4,
    RepackTypeMigrateKVR = 5,
};

class OpenRepackTarget : public FileOperation {
public:
    static constexpr std::uint64_t kSizeAbsent = 0xFFFFFFFFull;

    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "OpenRepackTarget"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Preflight() override { return InternalExecute(); }
    InstallerStatus Preload() override { return InternalExecute(); }
    void PushProgressRange(bool&) override {}
    InstallerStatus Execute() override;
    InstallerStatus Postflight() override { return InternalExecute(); }

    InstallerStatus SetRepackType(const char* keyword);
    // The container joined to the target folder (the container alone without one).
    std::string TargetPath() const;

    std::int32_t type = RepackTypeUnset;
    ConflictResolution conflict;
    UninstallInfo uninstall;
    std::string container;
    std::string options;
    std::uint64_t size = kSizeAbsent;
    bool sizeIsEstimate = false;
    std::string kvrCopy;
    std::int32_t kvrVersion = 0;
    bool webInstall = false;
    bool streaming = true;
    bool streamingOptional = false;

private:
    InstallerStatus InternalExecute();
    bool IsStreamedKind() const { return type == RepackTypeStreamKVR || type == RepackTypeMigrateKVR; }
};

class CloseRepackTarget : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CloseRepackTarget"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override { return CloseTarget(); }
    InstallerStatus Preflight() override { return CloseTarget(); }
    InstallerStatus Preload() override { return CloseTarget(); }
    InstallerStatus Execute() override { return CloseTarget(); }
    InstallerStatus Postflight() override { return CloseTarget(); }

private:
    static InstallerStatus CloseTarget();
};

// Releases the state's current target, if any, and clears the slot.
InstallerStatus CloseCurrentRepackTarget();

}  // namespace Installer
}  // namespace Agent
