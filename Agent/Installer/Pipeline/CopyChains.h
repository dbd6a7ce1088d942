// The chain builders: each opens a file's source, wires its jobs (read,
// unpack, pack, write; or one pass-through job for a file above the job
// size limit, and for a plain file target above one piece; or a raw block
// copy between archives) and submits them. They return at once; the jobs'
// failures reach the engine through the status queue. The patch, Ogg and
// red-mip chains build on the same records.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/WriteJobs.h"
#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/Jobs/JobList.h"

namespace Agent {
namespace Installer {

class InstallerJobController;
class RepackTarget;

struct RepackSource {
    static constexpr int kInputs = 8;
    std::array<std::string, kInputs> names;
    std::array<std::int32_t, kInputs> channels{};
    std::array<std::array<std::uint8_t, 16>, kInputs> digests{};
    std::int32_t blockIndexHint = -1;
};

struct RepackDestination {
    std::int32_t expectedSize = -1;
    std::int32_t padding = 0;
    RepackTarget* target = nullptr;
    std::string name;
    std::string attributes;
};

struct RepackJobInfo {
    std::int32_t redMipSize = 0;
    std::uint32_t line = 0;
    float weight = 0.0f;
    std::int64_t offset = -1;
    HKArchive baseArchive = 0;
};

using ChainBuilder = InstallerStatus (*)(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                         const RepackSource& from, const RepackDestination& to,
                                         const RepackJobInfo& info);

InstallerStatus BuildCopyChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                               const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);
InstallerStatus BuildMigrationCopyChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                        const RepackSource& from, const RepackDestination& to,
                                        const RepackJobInfo& info);
InstallerStatus BuildKVRCopyChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                  const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);
InstallerStatus SubmitZeroWriteJob(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                   const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);

// The write job's settings as a chain builder gives them.
WriteJobSettings WriteSettingsFor(const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);

// Hands a wired list to the controller: "Failed to assign work order" when refused.
InstallerStatus SubmitChain(InstallerJobController& controller, Tarnwell::Jobs::JobList& list);

}  // namespace Installer
}  // namespace Agent
