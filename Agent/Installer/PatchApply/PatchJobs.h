// Patch chains: a base file and up to seven patches applied in turn, the
// result packed and written like any copied file. The first patch is read
// before anything else, for it decides whether a base is needed at all; the
// setup job then builds the rest of the chain. A first patch above 100 MiB
// is never held whole: it is streamed into the target when it carries the
// whole file, and refused when it is a delta.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/CopyChains.h"
#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/JobData.h"

namespace Agent {
namespace Installer {

constexpr std::int64_t kLargestPatchInMemory = 104857600;

struct PatchSetupData : public Tarnwell::Jobs::JobData {
    RepackSource source;
    std::int32_t firstPatch = 0;
    RepackDestination destination;
    RepackJobInfo info;
};

// Input 0: the first patch's plain bytes; input 1: the setup data. Runs on
// the thread that pumps the controller.
class PatchSetupJob : public InstallerJob {
public:
    explicit PatchSetupJob(std::uint32_t line) : InstallerJob(2, line) { SetRunInline(true); }
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kPatchSetup; }

private:
    InstallerStatus Build(const PatchSetupData& setup, ByteBuffer* firstPatch);
};

// Inputs: 0 the base bytes, 1 the patch bytes, 2 the name for messages.
class PatchJob : public InstallerJob {
public:
    explicit PatchJob(std::uint32_t line) : InstallerJob(3, line) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kPatch; }
};

// Input 0: the patch file's record. Writes on the writer thread, as every
// job that writes into a target does.
class CopyPatchJob : public InstallerJob {
public:
    static constexpr std::uint32_t kPieceSize = 10485760;

    CopyPatchJob(RepackTarget* target, std::string name, std::uint32_t line)
        : InstallerJob(1, line), m_target(target), m_name(std::move(name)) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kCopyPatch; }

private:
    bool Copy(HKFile source, HKFile target, int& retryAnswer);

    RepackTarget* m_target;
    std::string m_name;
};

// A patch job fed by `base` (a job index, or -1 for an empty base) and with
// the patch bytes as given, or linked from `patchChain` when they are null.
InstallerStatus AddPatchJob(Tarnwell::Jobs::JobList& list, std::int32_t& index, std::int32_t base, ByteBuffer* patch,
                            std::int32_t patchChain, const std::string& name, std::uint32_t line);

// Read the patch file, unpack it when stored compressed, apply it to an
// empty base (a whole-file patch), pack and write.
InstallerStatus BuildCopyPatchChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                    const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);

InstallerStatus BuildPatchChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);

// Whether the bytes are a patch that reads an old file.
bool PatchNeedsBase(const ByteBuffer& patch);

}  // namespace Installer
}  // namespace Agent
