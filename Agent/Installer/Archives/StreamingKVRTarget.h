// The repack target of a streamed installation: it fills the archive file
// in place and never makes entries. Every file goes at its absolute offset
// straight into the archive's base stream (for a partial file, through the
// streaming layer), and a range can be marked present without data. While
// the target is open the archive's path stands in the manifest set with the
// manifest's file item; the release writes the target's file version back
// into that item and the partial file's trailer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Agent/Installer/Targets/RepackTarget.h"

namespace Agent {
namespace Installer {

class StreamingKVRTarget : public RepackTarget {
public:
    StreamingKVRTarget(const std::string& path, const ConflictResolution& conflict, const UninstallInfo* uninstall);
    ~StreamingKVRTarget() override;

    bool IsFlat() override { return true; }
    bool IsArchive() override { return true; }
    bool IsStreaming() override { return true; }
    InstallerStatus ConflictCheckFile(const std::string&) override { return InstallerStatus(); }
    // An existing file is used in place (outside the ledger) unless the run upgrades.
    InstallerStatus ConflictCheckTarget() override;
    std::uint32_t GetFileFlags(const std::string& name, std::uint32_t baseFlags) override;
    InstallerStatus Open(const std::string& name, const std::string& input, std::uint32_t size,
                         const std::string& options, std::uint32_t flags, HKFile& file) override;
    InstallerStatus Write(HKFile file, const void* data, std::uint32_t count, std::int64_t offset) override;
    InstallerStatus Close(HKFile) override { return InstallerStatus(); }
    InstallerStatus Abort(HKFile) override { return InstallerStatus(); }
    InstallerStatus Reserve(HKFile file, std::uint32_t count, std::int64_t offset) override;
    InstallerStatus PreflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus PostflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus OpenCompressor(std::uint32_t size, std::uint32_t flags, HKFile& stream) override;
    InstallerStatus ReleaseTarget() override;
    double GetDurationFactor() override { return 6.0; }
    double GetDiskSpaceFactor() override { return 0.5; }
    InstallerStatus GetKVRArchive(HKArchive& archive) override;
    InstallerStatus SetKVRVersion(std::uint32_t version) override;
    void RegisterStreamedFile(const std::string& archivePath, void* manifestItem) override;
    void UnregisterStreamedFile() override;

    const std::string& ArchivePath() const { return m_path; }
    std::int32_t FileVersion() const { return m_fileVersion; }

private:
    InstallerStatus OpenArchive();
    InstallerStatus CloseForRelease();
    void StoreFileVersion();
    InstallerStatus WriteError(int detail) const;

    std::string m_path;
    std::int32_t m_fileVersion = 0;
    std::string m_registeredPath;
    std::mutex m_archiveMutex;
    HKArchive m_archive = 0;
    HKFile m_stream = nullptr;
};

}  // namespace Installer
}  // namespace Agent
