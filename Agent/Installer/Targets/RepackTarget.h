// The destination of the files a repack produces: plain files, forks, or
// archives. A target is opened by the script engine, becomes the install
// state's current target, and is written by the write jobs (one writer
// thread) or directly by the script engine; its release deletes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Agent/Installer/Conflict/ConflictTypes.h"
#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

class KVRFile;

// The kinds as the "type" attribute names them.
enum RepackTargetKind : int {
    kTargetKVR = 1,
    kTargetFile = 2,
    kTargetFork = 3,
    kTargetStreamKVR = 4,
    kTargetMigrateKVR = 5,
};

// Entry flags: the archive compresses the file.
constexpr std::uint32_t kEntryCompressed = 0x200;

class RepackTarget {
public:
    RepackTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall);
    virtual ~RepackTarget();
    RepackTarget(const RepackTarget&) = delete;
    RepackTarget& operator=(const RepackTarget&) = delete;

    virtual bool IsFlat() = 0;
    virtual bool IsArchive() { return false; }
    virtual bool IsStreaming() { return false; }
    virtual InstallerStatus ConflictCheckFile(const std::string& name) = 0;
    virtual InstallerStatus ConflictCheckTarget() = 0;
    // The executing phase is about to make `name`; a target that writes
    // files in place may then hold back one whose data never came.
    virtual void Expect(const std::string&) {}
    virtual std::uint32_t GetFileFlags(const std::string& name, std::uint32_t baseFlags);
    // The handle is the target's; callers only hand it back.
    virtual InstallerStatus Open(const std::string& name, const std::string& input, std::uint32_t size,
                                 const std::string& options, std::uint32_t flags, HKFile& file) = 0;
    virtual InstallerStatus Write(HKFile file, const void* data, std::uint32_t count, std::int64_t offset) = 0;
    virtual InstallerStatus Close(HKFile file) = 0;
    virtual InstallerStatus Abort(HKFile file) = 0;
    virtual InstallerStatus Reserve(HKFile file, std::uint32_t count, std::int64_t offset);
    virtual InstallerStatus PreflightFile(const std::string& name) = 0;
    virtual InstallerStatus PostflightFile(const std::string& name) = 0;
    virtual InstallerStatus OpenCompressor(std::uint32_t size, std::uint32_t flags, HKFile& stream);
    // Ends by deleting the target, on every path.
    virtual InstallerStatus ReleaseTarget() = 0;
    virtual double GetDurationFactor() = 0;
    virtual double GetDiskSpaceFactor() = 0;
    virtual InstallerStatus DoKVRCopy(KVRFile& source, const std::string& name);
    virtual InstallerStatus GetKVRArchive(HKArchive& archive);
    virtual InstallerStatus SetKVRVersion(std::uint32_t version);
    virtual InstallerStatus SetBitField();
    virtual void RegisterStreamedFile(const std::string& archivePath, void* manifestItem);
    virtual void UnregisterStreamedFile();

    const ConflictResolution& Conflict() const { return m_conflict; }
    const UninstallInfo* Uninstall() const { return m_uninstall; }

protected:
    // Registers the target-folder path of the name with the conflict manager.
    InstallerStatus AddToConflictManager(const std::string& name);

private:
    ConflictResolution m_conflict;
    const UninstallInfo* m_uninstall;
};

// An attribute string's (key, value) pairs, '/' between fields; the list
// ends at the first pair with an empty field.
std::vector<std::pair<std::string, std::string>> ParseTargetOptions(const std::string& options);

// The install state's current target folder joined with the name.
std::string TargetFolderPath(const std::string& name);

// Makes the target current (null: none).
void SetCurrentRepackTarget(RepackTarget* target);

}  // namespace Installer
}  // namespace Agent
