// The compute jobs between a chain's read and write: unpacking stored bytes
// in memory, packing plain bytes for an archive target in memory, and
// marking stored bytes for a raw copy into another archive. None of them
// touches the disc.
#pragma once

#include "Agent/Installer/Pipeline/InstallerJob.h"

namespace Agent {
namespace Installer {

class DecompressJob : public InstallerJob {
public:
    explicit DecompressJob(std::uint32_t line) : InstallerJob(2, line) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kDecompress; }
};

class CompressJob : public InstallerJob {
public:
    explicit CompressJob(std::uint32_t line) : InstallerJob(2, line) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kCompress; }
};

// Passes the very buffer it got, carrying the source file's handle.
class BlockEntryJob : public InstallerJob {
public:
    explicit BlockEntryJob(std::uint32_t line) : InstallerJob(2, line) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kBlockEntry; }
};

}  // namespace Installer
}  // namespace Agent
