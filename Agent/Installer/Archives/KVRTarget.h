// The repack target that writes into a KVR archive: each repacked file
// becomes a new entry, compressed or stored by a fixed rule on its name.
// The archive opens lazily, once, under the target's own mutex (the install
// thread's builders and the writer thread both ask for it), and its release
// drains every job before it writes the tables and counts the space used.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Agent/Installer/Targets/RepackTarget.h"

namespace Agent {
namespace Installer {

// Whether a name is stored as it is in an archive target ("ogg", "kvr",
// pictures, films, shaders ...); `streamed` adds the streamed kind's rule.
bool StoredUncompressed(const std::string& name, bool streamed);

class KVRTarget : public RepackTarget {
public:
    static constexpr int kArchiveVersionChunked = 3;

    KVRTarget(const std::string& path, int archiveVersion, const ConflictResolution& conflict,
              const UninstallInfo* uninstall, const std::string& options);
    ~KVRTarget() override;

    bool IsFlat() override { return true; }
    bool IsArchive() override { return true; }
    InstallerStatus ConflictCheckFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus ConflictCheckTarget() override;
    std::uint32_t GetFileFlags(const std::string& name, std::uint32_t baseFlags) override;
    InstallerStatus Open(const std::string& name, const std::string& input, std::uint32_t size,
                         const std::string& options, std::uint32_t flags, HKFile& file) override;
    InstallerStatus Write(HKFile file, const void* data, std::uint32_t count, std::int64_t offset) override;
    InstallerStatus Close(HKFile file) override;
    InstallerStatus Abort(HKFile file) override;
    InstallerStatus PreflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus PostflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus OpenCompressor(std::uint32_t size, std::uint32_t flags, HKFile& stream) override;
    InstallerStatus ReleaseTarget() override;
    double GetDurationFactor() override { return 6.0; }
    double GetDiskSpaceFactor() override { return 0.5; }
    InstallerStatus DoKVRCopy(KVRFile& source, const std::string& name) override;
    InstallerStatus GetKVRArchive(HKArchive& archive) override;

    const std::string& ArchivePath() const { return m_path; }

private:
    InstallerStatus OpenArchive();
    InstallerStatus CloseForRelease();
    InstallerStatus ReportConsumedDiskSpace(HKFile stream);
    std::string EntryName(HKFile file) const;

    std::string m_path;
    int m_archiveVersion;
    std::string m_options;
    std::mutex m_archiveMutex;
    HKArchive m_archive = 0;
    std::int64_t m_sizeAtOpen = 0;
};

}  // namespace Installer
}  // namespace Agent
