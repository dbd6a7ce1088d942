// An installation as a list of operations, and the phases that walk it:
// each phase calls one step of every operation in order, judges each
// result with one shared rule and stops at the first that says stop.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

class FileOperation {
public:
    enum Flags : int {
        FlagWaitForJobsBefore = 2,
        FlagWaitForJobsAfter = 4,
    };

    virtual ~FileOperation() = default;

    virtual InstallerStatus Validate() = 0;
    virtual InstallerStatus CalculateDiskSpaceAndInstallDuration() { return InstallerStatus(); }
    virtual InstallerStatus ConflictCheck() { return InstallerStatus(); }
    virtual InstallerStatus Preflight() { return InstallerStatus(); }
    virtual InstallerStatus Preload() { return InstallerStatus(); }
    // Enters the slice of the phase that is this operation's weight.
    virtual void PushProgressRange(bool& pushed);
    virtual InstallerStatus Execute() = 0;
    virtual InstallerStatus Postflight() { return InstallerStatus(); }
    virtual int GetFlags() { return FlagWaitForJobsBefore; }
    // The class's name, for dumps of a loaded list.
    virtual const char* ClassName() const = 0;

    float installDuration = 0.0f;  // the estimate, then the weight
    std::uint64_t diskSpace = 0;
};

class FileOperationList {
public:
    bool Validate(StatusList& statuses);
    // Also sums the disk space and turns the durations into weights that
    // add up to 1 (equal shares when every duration is 0).
    bool CalculateDiskSpaceAndInstallDuration(StatusList& statuses);
    bool ConflictCheck(StatusList& statuses);
    bool Preflight(StatusList& statuses);
    bool Preload(StatusList& statuses);
    bool Execute(StatusList& statuses);
    bool Postflight(StatusList& statuses);

    std::uint64_t GetTotalDiskSpace() const { return m_totalDiskSpace; }
    bool IsEmpty() const { return m_operations.empty(); }
    std::size_t Size() const { return m_operations.size(); }
    FileOperation* At(std::size_t i) const { return m_operations[i].get(); }
    void Append(std::unique_ptr<FileOperation> operation) { m_operations.push_back(std::move(operation)); }
    void DeleteAll();

private:
    using Step = InstallerStatus (*)(FileOperation&);
    bool RunPhase(Step step, bool executing, StatusList& statuses);

    std::vector<std::unique_ptr<FileOperation>> m_operations;
    std::uint64_t m_totalDiskSpace = 0;
};

// The shared rule: a stop request turns the status into CANCEL; WARNING and
// ERROR are kept in the list; every status goes to the install log. False:
// stop the phase. (An operation's own ERROR inside a nonfatal block is a
// MESSAGE before it gets here; a job judges its own by where it was built.)
bool ApplyPhaseStatus(InstallerStatus& status, StatusList& statuses, bool& stopReported);

}  // namespace Installer
}  // namespace Agent
