// The repack_into element: the one destination that the repack elements
// inside it write into (an archive, plain files or resource forks), made
// afresh in every phase but validation and released at the element's end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Agent/Installer/Archives/Converters.h"
#include "Agent/Installer/Archives/StreamedPlan.h"
#include "Agent/Installer/Conflict/ConflictTypes.h"
#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

enum RepackType : std::int32_t {
    RepackTypeUnset = 0,
    RepackTypeKVR = 1,
    RepackTypeFile = 2,
    RepackTypeFork = 3,
    RepackTypeStreamKVR = 4,
    RepackTypeMigrateKVR = 5,
};

class KVRFile;

class OpenRepackTarget : public FileOperation {
public:
    static constexpr std::uint64_t kSizeAbsent = 0xFFFFFFFFull;

    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "OpenRepackTarget"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Preflight() override { return InternalExecute(); }
    InstallerStatus Preload() override { return InternalExecute(); }
    void PushProgressRange(bool&) override {}
    InstallerStatus Execute() override;
    InstallerStatus Postflight() override { return InternalExecute(); }

    InstallerStatus SetRepackType(const char* keyword);
    // The container joined to the target folder (the container alone without one).
    std::string TargetPath() const;

    // The streamed archive's execution (StreamedExecution.cpp).
    InstallerStatus ExecuteStreamed(const std::string& path);
    InstallerStatus OpenStreamedArchive(std::string& path, HKArchive& handle);
    InstallerStatus PreallocateStreamedFile(const std::string& path, std::uint64_t dataSize);
    InstallerStatus RetrieveNewBlockHashTable(const std::string& path);
    InstallerStatus OpenTargetArchive(const std::string& path, HKArchive& handle);
    InstallerStatus LoadChunkMD5List(HKArchive handle, const std::string& path);
    // Scans the layout and closes the archive, whatever the scan gave.
    InstallerStatus BuildLayout(HKArchive handle);
    InstallerStatus SubmitPlan();
    // A token (true once its range is entered) only in web-install mode.
    std::unique_ptr<bool> BeginProgress(float fraction);
    void EndProgress(std::unique_ptr<bool> token, float fraction, float final);
    void ActivateManifestItem(const std::string& path);

    // The streamed archive's layout and its local sources (StreamedPlanning.cpp).
    InstallerStatus ScanArchiveLayout(HKArchive handle);
    bool PlanFileSource(HKArchive handle, KVRFile& entry, const std::string& name, std::uint32_t& blockHint);
    bool PlanRedMipExtraction(const std::string& fullName, std::uint32_t& blockHint, HKArchive handle, KVRFile& entry,
                              const EntryDigest& digest, const std::string& name);
    InstallerStatus SubmitPlannedFile(const PlanRecord& record);
    InstallerStatus SubmitWorkOrder(ChainBuilder builder, const RepackInputs& inputs, const RepackOutput& output,
                                    const RepackParams& params);
    float ExpectedProgressFraction(std::uint32_t bytes, RepackTarget* target, std::int32_t costClass) const;

    // The streamed archive migrated in place (StreamedMigration.cpp).
    InstallerStatus ExecuteMigration(const std::string& path);
    // The file's trailer holds the manifest's size and version already.
    bool IsMigrationComplete(const std::string& path);
    // The old file's entries whose bytes are present; failures keep nothing.
    InstallerStatus CollectKeptCandidates(const std::string& path);
    InstallerStatus OpenMigrateKVR(const std::string& path, HKArchive& handle);
    InstallerStatus MarkKeptRanges(const std::string& path);
    // Queues the zero fills of the gaps and the planned entries, offset by offset.
    InstallerStatus WalkLayout();
    InstallerStatus QueueZeroFill(std::uint64_t offset, std::uint32_t length);

    std::int32_t type = RepackTypeUnset;
    ConflictResolution conflict;
    UninstallInfo uninstall;
    std::string container;
    std::string options;
    std::uint64_t size = kSizeAbsent;
    bool sizeIsEstimate = false;
    std::string kvrCopy;
    std::int32_t kvrVersion = 0;
    bool webInstall = false;
    bool streaming = true;
    bool streamingOptional = false;

    float savedProgressPosition = 0.0f;
    std::string currentFileName;
    // Scratch slots a plan record fills before each work order.
    std::array<std::int32_t, kRepackInputs> sourceChannel{};
    std::array<std::string, kRepackInputs> sourceArchiveName;
    std::array<InputDigest, kRepackInputs> sourceMD5{};
    std::array<std::uint32_t, kRepackInputs> sourceBlockHint{};
    std::uint64_t plannedStoredBytes = 0;
    KeptCandidateMap keptCandidates;
    StreamedLayoutMap layout;
    StreamedPlanMap plan;

private:
    InstallerStatus InternalExecute();
    bool PlanLocalCopy(KVRFile& entry, const EntryDigest& digest, const std::string& name, const std::string& full,
                       HKArchive source, std::int32_t block, std::uint32_t& blockHint);
    bool IsStreamedKind() const { return type == RepackTypeStreamKVR || type == RepackTypeMigrateKVR; }
};

class CloseRepackTarget : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CloseRepackTarget"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override { return CloseTarget(); }
    InstallerStatus Preflight() override { return CloseTarget(); }
    InstallerStatus Preload() override { return CloseTarget(); }
    InstallerStatus Execute() override { return CloseTarget(); }
    InstallerStatus Postflight() override { return CloseTarget(); }

private:
    static InstallerStatus CloseTarget();
};

// Releases the state's current target, if any, and clears the slot.
InstallerStatus CloseCurrentRepackTarget();

}  // namespace Installer
}  // namespace Agent
