// How a repack turns its inputs into its output: five converters hand the
// work to a chain builder of the job pipeline (copy, archive copy, Ogg to
// WAV, patch, copy-patch); two write into the target themselves (an empty
// file, a deletion marker). Each also gives the factors of the repack's
// estimates, the input counts it takes and whether the phase runner waits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Agent/Installer/Pipeline/CopyChains.h"
#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Tarnwell/Sys/Util/Buffer.h"

namespace Agent {
namespace Installer {

class RepackTarget;

constexpr int kRepackInputs = 8;
using InputDigest = std::array<std::uint8_t, 16>;

struct RepackInputs {
    const std::array<std::string, kRepackInputs>* paths;
    const std::array<std::int32_t, kRepackInputs>* channels;
    const std::array<InputDigest, kRepackInputs>* digests;
    const std::array<std::uint32_t, kRepackInputs>* blockHints;
};

struct RepackOutput {
    std::int32_t expectedSize = -1;
    std::int32_t reserved = 0;  // the planned gap before the file, which becomes the target's padding
    RepackTarget* target = nullptr;
    const std::string* name = nullptr;
    const std::string* options = nullptr;
};

struct RepackParams {
    std::uint32_t size = 0;
    bool sizeIsEstimate = false;
    std::uint32_t jobTag = 0;
    float installDuration = 0.0f;
    std::uint32_t line = 0;
    std::int64_t offset = -1;
    HKArchive sourceArchive = 0;
};

class Converter {
public:
    static constexpr int kFlagsQueueOnly = 1;

    virtual ~Converter() = default;
    virtual InstallerStatus Repack(const RepackInputs& inputs, const RepackOutput& output,
                                   const RepackParams& params) = 0;
    virtual int GetFlags() = 0;
    virtual float GetSizeFactor() { return 1.0f; }
    virtual float GetDurationFactor() { return 1.0f; }
    virtual bool CanTakeInputs(int n) { return n == 1; }

    // Starts fetching a streamed channel-0 input; loose files are not preloaded.
    InstallerStatus Preload(const std::string& path, const std::uint8_t* digest, int channel);

protected:
    // Input 0 goes to the builder under the name it was found by; a patch
    // builder, which locates every input itself, gets the names as written.
    static InstallerStatus RepackWithJobs(ChainBuilder builder, const RepackInputs& inputs, const RepackOutput& output,
                                          const RepackParams& params, bool resolveFirst = true);
    static InstallerStatus WriteBuffer(RepackTarget* target, const Tarnwell::Util::Buffer& buffer,
                                       const std::string& name, const std::string& sourceName,
                                       const std::string& options);
};

class PassthroughConverter : public Converter {
public:
    InstallerStatus Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) override;
    int GetFlags() override { return kFlagsQueueOnly; }
};

class KivraCopyConverter : public Converter {
public:
    InstallerStatus Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) override;
    int GetFlags() override { return kFlagsQueueOnly; }
    float GetDurationFactor() override { return 0.2f; }
};

class OggConverter : public Converter {
public:
    InstallerStatus Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) override;
    int GetFlags() override { return kFlagsQueueOnly; }
    float GetSizeFactor() override { return 1.9f; }
    float GetDurationFactor() override { return 18.0f; }
};

class PatchConverter : public Converter {
public:
    InstallerStatus Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) override;
    int GetFlags() override { return kFlagsQueueOnly; }
    float GetDurationFactor() override { return 1.5f; }
    bool CanTakeInputs(int n) override { return n > 1; }
};

class CopyPatchConverter : public Converter {
public:
    InstallerStatus Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) override;
    int GetFlags() override { return kFlagsQueueOnly; }
};

class DeleteMarkerConverter : public Converter {
public:
    InstallerStatus Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) override;
    int GetFlags() override { return 2; }
    bool CanTakeInputs(int n) override { return n == 0; }
};

class EmptyFileConverter : public Converter {
public:
    InstallerStatus Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) override;
    int GetFlags() override { return 2; }
    bool CanTakeInputs(int n) override { return n == 0; }
};

}  // namespace Installer
}  // namespace Agent
