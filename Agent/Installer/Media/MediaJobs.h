// The conversion jobs of the media chains: Ogg Vorbis sounds to WAV files
// (compute pool) and red-mip tails cut from DDS textures.
#pragma once

#include <cstdint>

#include "Agent/Installer/Pipeline/InstallerJob.h"

namespace Agent {
namespace Installer {

// Input 0: the Ogg bytes; output: the WAV bytes.
class OggVorbisToWavJob : public InstallerJob {
public:
    explicit OggVorbisToWavJob(std::uint32_t line) : InstallerJob(1, line) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kOggToWav; }
};

// Input 0: the DDS bytes; output: the red-mip file of the given size. A
// texture without such a tail ends its chain with a log line, no status.
class RedMipExtractorJob : public InstallerJob {
public:
    RedMipExtractorJob(std::int32_t outputSize, std::uint32_t line) : InstallerJob(1, line), m_outputSize(outputSize) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kRedMip; }

private:
    std::int32_t m_outputSize;
};

}  // namespace Installer
}  // namespace Agent
