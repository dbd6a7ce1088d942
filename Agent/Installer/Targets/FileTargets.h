// The targets that write ordinary files of an installation: FileTarget
// writes each file's data into the file, ForkTarget into its data or its
// resource fork (chosen by the input name's "DF."/"RF." prefix). Both work
// on files the conflict manager already made, one open file at a time,
// opened beneath the run's folder that holds them.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/Targets/RepackTarget.h"

namespace Agent {
namespace Installer {

// The trailer a data-fork buffer may end in.
struct ForkTrailer {
    static constexpr std::uint32_t kSize = 32;
    static constexpr std::uint32_t kNotData = 0x1;
    static constexpr std::uint32_t kSetTypeAndCreator = 0x2;
    static constexpr std::uint32_t kSetFinderFlags = 0x8;

    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t creator = 0;

    // From the last 32 bytes when they begin with ":VER".
    static bool Read(const void* data, std::uint32_t count, ForkTrailer& out);
};

class FileTarget : public RepackTarget {
public:
    using RepackTarget::RepackTarget;
    ~FileTarget() override;

    bool IsFlat() override { return true; }
    InstallerStatus ConflictCheckFile(const std::string& name) override { return AddToConflictManager(name); }
    InstallerStatus ConflictCheckTarget() override { return InstallerStatus(); }
    InstallerStatus Open(const std::string& name, const std::string& input, std::uint32_t size,
                         const std::string& options, std::uint32_t flags, HKFile& file) override;
    InstallerStatus Write(HKFile file, const void* data, std::uint32_t count, std::int64_t offset) override;
    InstallerStatus Close(HKFile file) override;
    InstallerStatus Abort(HKFile file) override;
    InstallerStatus PreflightFile(const std::string& name) override;
    InstallerStatus PostflightFile(const std::string& name) override;
    void Expect(const std::string& name) override;
    // A file expected in the executing phase whose data never came whole
    // (an input that failed inside a nonfatal block) is not committed: the
    // file it would replace stays.
    InstallerStatus ReleaseTarget() override;
    double GetDurationFactor() override { return 1.0; }
    double GetDiskSpaceFactor() override { return 1.0; }

private:
    InstallerFile m_file;
    // The folder of the last file opened; the target ends before the commit renames any.
    ConflictDisk::KeptFolder m_folder;
    std::uint32_t m_written = 0;
    std::set<std::string> m_expected, m_done;  // full paths
    std::string m_current;
    bool m_currentFailed = false;
    int m_pass = 0;
};

class ForkTarget : public RepackTarget {
public:
    using RepackTarget::RepackTarget;
    ~ForkTarget() override;

    bool IsFlat() override { return false; }
    InstallerStatus ConflictCheckFile(const std::string& name) override { return AddToConflictManager(name); }
    InstallerStatus ConflictCheckTarget() override { return InstallerStatus(); }
    InstallerStatus Open(const std::string& name, const std::string& input, std::uint32_t size,
                         const std::string& options, std::uint32_t flags, HKFile& file) override;
    InstallerStatus Write(HKFile file, const void* data, std::uint32_t count, std::int64_t offset) override;
    InstallerStatus Close(HKFile file) override;
    InstallerStatus Abort(HKFile file) override;
    InstallerStatus PreflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus PostflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus ReleaseTarget() override;
    double GetDurationFactor() override { return 1.0; }
    double GetDiskSpaceFactor() override { return 1.0; }

    bool WritesResourceFork() const { return m_resourceFork; }

private:
    InstallerFile m_file;
    // The folder of the last file opened; the target ends before the commit renames any.
    ConflictDisk::KeptFolder m_folder;
    bool m_resourceFork = false;
    std::uint32_t m_expected = 0;
};

// The path a target writes a name at: the current target folder and the
// name, mapped to the conflict manager's working path of the current pass.
std::string TargetWorkingPath(const std::string& name);

}  // namespace Installer
}  // namespace Agent
