// The jobs that end every chain on the single writer thread: WriteJob
// stores a buffer (with the file's interleaved digests and padding) in the
// current target, ZeroWriteJob fills a range with zeros. Also the checked
// archive-to-archive copy.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

// The open flags of a file that jobs write.
constexpr std::uint32_t kOpenTargetForJobs = 0x400;

// Opens the file in the record's target (kOpenTargetForJobs) and keeps the handle there.
InstallerStatus OpenTargetFile(RepackTargetData& target, const std::string& name, const std::string& input,
                               std::uint32_t size, const std::string& attributes);
// The file's share of the progress, reported complete at once.
void AdvanceProgress(float weight);

// The zero buffer the zero writes share (5 MiB), made on first use; a
// streamed archive target's release frees it.
const std::uint8_t* GetZeroBuffer();
void FreeZeroBuffer();

struct WriteJobSettings {
    std::string destination;
    std::string input;
    std::string attributes;
    float weight = 0.0f;
    std::int64_t offset = -1;
    std::int32_t expectedSize = -1;
    std::int32_t padding = 0;
};

class WriteJob : public InstallerJob {
public:
    WriteJob(WriteJobSettings settings, std::uint32_t line) : InstallerJob(2, line), m_settings(std::move(settings)) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kWrite; }
    const WriteJobSettings& Settings() const { return m_settings; }

private:
    bool Store(RepackTargetData& record, ByteBuffer* buffer, std::uint32_t length);
    // The failure of a write whose entry could not take its sizes or space.
    InstallerStatus StoreError() const;
    void Failed(const InstallerStatus& status);

    WriteJobSettings m_settings;
};

class ZeroWriteJob : public InstallerJob {
public:
    static constexpr std::uint32_t kPiece = 5242880;

    ZeroWriteJob(std::string name, std::int64_t offset, std::int32_t count, float weight, std::uint32_t line)
        : InstallerJob(1, line), m_name(std::move(name)), m_offset(offset), m_count(count), m_weight(weight) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kZeroWrite; }

private:
    std::string m_name;
    std::int64_t m_offset;
    std::int32_t m_count;
    float m_weight;
};

}  // namespace Installer
}  // namespace Agent
