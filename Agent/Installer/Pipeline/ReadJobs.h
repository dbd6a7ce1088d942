// The first jobs of a chain: ReadJob (and MigrationReadJob, the same on the
// write pool) loads a source file's stored bytes into memory; PassThroughJob
// streams a file too large to hold into the target in pieces that threads of
// their own read ahead of it. All share one retry policy that tolerates a few
// read errors and waits for an installation disc that was taken out.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/PieceStream.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

class HKFileJobData;

struct RetryState {
    std::int32_t failures = 0;
    std::int32_t secondFailureTime = 0;  // whole seconds of the monotonic clock
};

enum RetryAnswer : int { kRetryRead = 0, kRetryTimedOut = 1, kRetryGiveUp = 2 };

int ReadRetryPolicy(RetryState& state, const InstallerStatus& status, bool discInstall, bool& reopen);
// True when the installation disc had been removed and is back (reopen set).
bool CheckInstallMedia(RetryState& state, bool discInstall, bool& reopen);
// Neither "Web_Install" nor "Discless_Install" is in the product data.
bool IsDiscInstallation();

class ReadJob : public InstallerJob {
public:
    explicit ReadJob(std::uint32_t line) : InstallerJob(1, line) {}
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kRead; }
    // Its chain holds at most a piece: a larger file of its kind streams.
    void MarkPieceSized() { m_pieceSized = true; }
    bool IsPieceSized() const { return m_pieceSized; }

private:
    bool m_pieceSized = false;
};

class MigrationReadJob : public ReadJob {
public:
    using ReadJob::ReadJob;
    std::uint32_t GetTypeCode() const override { return JobType::kMigrationRead; }
};

// How a pass-through job that stands in for a read chain (a file below the
// job size limit) opens its file: as that chain's write job would.
struct StandInOpen {
    std::string input;
    std::string attributes;
};

// Input 0: the source opened for its plain bytes (read here only for the
// pieces the piece pool does not take). A stand-in (`standIn` set) also
// fails as the read job would.
class PassThroughJob : public InstallerJob {
public:
    PassThroughJob(RepackTarget* target, std::string name, float weight, std::uint32_t line, PieceSource source,
                   const StandInOpen* standIn = nullptr);
    bool Execute() override;
    std::uint32_t GetTypeCode() const override { return JobType::kPassThrough; }

private:
    InstallerStatus OpenTarget(std::uint32_t size, HKFile& target);
    bool Copy(HKFile source, HKFile target, std::uint64_t size, int& retryAnswer);
    void ReadFailed(HKFile source, int answer);

    RepackTarget* m_target;
    std::string m_name;
    float m_weight;
    PieceSource m_source;
    bool m_standsInForRead;
    StandInOpen m_standIn;
};

// The archive library re-opens the operating-system file of the archive
// that holds the file (after a disc came back).
void ReopenSourceArchive(HKFile file);
// The name of the archive that holds the file, "" when none.
std::string SourceArchiveName(HKFile file);

}  // namespace Installer
}  // namespace Agent
