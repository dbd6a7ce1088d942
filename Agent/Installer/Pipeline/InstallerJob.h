// What every installer job shares: the file-list line of the operation that
// built it, the status queue it reports into, and the two ways a job fails
// (an ERROR for the engine, or a logged warning that quietly ends the chain
// when the target is a streamed archive). A job also keeps whether it was
// built inside a nonfatal block, so its failure is judged by where it was
// built and not by whichever operation happens to drain it.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Tarnwell/Sys/Jobs/Job.h"

namespace Agent {
namespace Installer {

class RepackTarget;

// Type codes of the installer's jobs.
namespace JobType {
constexpr std::uint32_t kRead = Tarnwell::Jobs::MakeTypeCode("read");
constexpr std::uint32_t kMigrationRead = Tarnwell::Jobs::MakeTypeCode("mird");
constexpr std::uint32_t kPassThrough = Tarnwell::Jobs::MakeTypeCode("psst");
constexpr std::uint32_t kPieceRead = Tarnwell::Jobs::MakeTypeCode("pcrd");
constexpr std::uint32_t kDecompress = Tarnwell::Jobs::MakeTypeCode("dcmp");
constexpr std::uint32_t kCompress = Tarnwell::Jobs::MakeTypeCode("cmpr");
constexpr std::uint32_t kBlockEntry = Tarnwell::Jobs::MakeTypeCode("blke");
constexpr std::uint32_t kPatchSetup = Tarnwell::Jobs::MakeTypeCode("psup");
constexpr std::uint32_t kPatch = Tarnwell::Jobs::MakeTypeCode("ptch");
constexpr std::uint32_t kCopyPatch = Tarnwell::Jobs::MakeTypeCode("cppt");
constexpr std::uint32_t kWrite = Tarnwell::Jobs::MakeTypeCode("writ");
constexpr std::uint32_t kZeroWrite = Tarnwell::Jobs::MakeTypeCode("zwrt");
constexpr std::uint32_t kLocalFile = Tarnwell::Jobs::MakeTypeCode("locf");
constexpr std::uint32_t kOggToWav = Tarnwell::Jobs::MakeTypeCode("ogwa");
constexpr std::uint32_t kRedMip = Tarnwell::Jobs::MakeTypeCode("rmex");
}  // namespace JobType

class InstallerJob : public Tarnwell::Jobs::Job {
public:
    InstallerJob(std::int32_t inputCount, std::uint32_t line);
    ~InstallerJob() override;

    std::uint32_t Line() const { return m_line; }
    bool BuiltNonfatal() const { return m_nonfatal; }

    // Queues a copy for the engine; an ERROR of a job built inside a
    // nonfatal block goes as a MESSAGE with the same text.
    void ReportStatus(const InstallerStatus& status);
    // Ends the chain here without a status: no successor gets an input.
    void WarnAndDetach(const std::string& text);

protected:
    // The failure rule of data jobs: a warning for a streamed target,
    // otherwise an ERROR with the open detail.
    void Fail(const std::string& warning, const std::string& errorMessage);
    void Fail(const std::string& warning, const std::string& errorMessage, int detail);

private:
    StatusQueue& m_queue;
    std::uint32_t m_line;
    bool m_nonfatal;
};

// The repack target that is open now, or null.
RepackTarget* CurrentRepackTarget();
bool CurrentTargetIsStreaming();

// Where wiring faults of the job lists are logged (made once per process).
const char* GetInstallerErrorsLogPath();
// Logs the wiring fault and gives the run's "{InstallFailed}" error.
InstallerStatus WiringError(const char* what, int detail);

// A name as messages show it: every '\' as '/'.
std::string SlashedName(const std::string& name);

// "{MediaError%dReading%sonDisk%s}" with the file layer's last error, the
// name and the disk of `diskOf`, then the tail (expanded, not formatted).
std::string MediaErrorMessage(const char* tail, const std::string& name, const std::string& diskOf);

}  // namespace Installer
}  // namespace Agent
