#include "Agent/Installer/Archives/StreamingKVRTarget.h"

#include <cerrno>

#include "Agent/Installer/Archives/KVRTarget.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/PathConfinement.h"
#include "Agent/Installer/Pipeline/WriteJobs.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace Agent {
namespace Installer {

namespace {

namespace Manifests = Tarnwell::Streaming::Manifests;

constexpr std::int32_t kStreamedPriority = 0;
constexpr std::uint32_t kOpenStreamedInPlace = 0x14;
constexpr std::uint32_t kChecksumAll = 5;
constexpr std::uint16_t kZlib = 2;
constexpr std::uint32_t kCompressorFlag = 0x4;

InstallerStatus TargetError(const std::string& message, int detail = kDetailOpen) {
    return InstallerStatus::Error(message, detail);
}

int ArchiveError() { return static_cast<int>(KFileGetLastError()); }

// The file layer says "disk full" for a file it could not make room for, and
// a write that found no room says so with the system's error.
bool DiskFull(std::int32_t code) {
    return code == Tarnwell::File::kErrorDiskFull || code == Tarnwell::File::kErrorSystemBase + ENOSPC;
}

std::uint32_t InodeOf(const std::string& path) {
    return Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(InstallerToSlashes(path).c_str()));
}

}  // namespace

StreamingKVRTarget::StreamingKVRTarget(const std::string& path, const ConflictResolution& conflict,
                                       const UninstallInfo* uninstall)
    : RepackTarget(conflict, uninstall), m_path(path) {}

StreamingKVRTarget::~StreamingKVRTarget() {
    // Only a target whose run failed is still open here.
    if (m_stream != nullptr) System_Kivra::Stream::CloseUnwritten(m_stream);
    if (m_archive != 0) KFileCloseUnchangedArchive(m_archive);
    UnregisterStreamedFile();
}

InstallerStatus StreamingKVRTarget::ConflictCheckTarget() {
    const bool exists = Tarnwell::File::GetPathType(InstallerToSlashes(m_path).c_str()) != 0;
    if (!GetConditions().IsSet("UpgradeInstall") && exists) return InstallerStatus();
    return GetConflictManager().AddFileOrWarn(GetInstallerState().passNumber, m_path, Uninstall(), Conflict(), false);
}

std::uint32_t StreamingKVRTarget::GetFileFlags(const std::string& name, std::uint32_t baseFlags) {
    return StoredUncompressed(name, true) ? baseFlags : baseFlags | kEntryCompressed;
}

InstallerStatus StreamingKVRTarget::GetKVRArchive(HKArchive& archive) {
    std::lock_guard<std::mutex> lock(m_archiveMutex);
    InstallerStatus status = m_archive != 0 && m_stream != nullptr ? InstallerStatus() : OpenArchive();
    archive = m_archive;
    return status;
}

// The file is written where it stands (the ledger does not know an existing
// streamed file), so it must lie inside the run's folders like every other
// path the run changes.
InstallerStatus StreamingKVRTarget::OpenArchive() {
    const std::string working = GetConflictManager().GetWorkingPath(GetInstallerState().passNumber, m_path);
    const std::string shown = InstallerToSlashes(m_path);
    std::string resolved;
    InstallerStatus status = InstallerConfinePath(working.empty() ? m_path : working, resolved);
    if (status.IsError()) return status;
    if (m_archive == 0) {
        if (!KFileOpenArchive(resolved.c_str(), kStreamedPriority, kOpenStreamedInPlace, &m_archive) ||
            m_archive == 0) {
            m_archive = 0;
            return TargetError(
                InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (StreamingKVRTarget::GetKVRArchive)",
                                         ArchiveError(), shown.c_str()));
        }
        // Settings of the archive just opened: they fail only for a stale handle.
        (void)KFileSetChecksumFlags(m_archive, kChecksumAll);
        (void)KFileSetCompressionTypes(m_archive, 1, &kZlib);
    }
    if (!KFileGetArchiveStream(m_archive, &m_stream) || m_stream == nullptr) {
        m_stream = nullptr;
        return TargetError(
            InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (StreamingKVRTarget::GetKVRArchive 2)",
                                     ArchiveError(), shown.c_str()));
    }
    return status;
}

InstallerStatus StreamingKVRTarget::Open(const std::string&, const std::string&, std::uint32_t, const std::string&,
                                         std::uint32_t, HKFile& file) {
    HKArchive archive = 0;
    InstallerStatus status = GetKVRArchive(archive);
    file = m_stream;
    return status;
}

InstallerStatus StreamingKVRTarget::WriteError(int detail) const {
    return TargetError(InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (StreamingKVRTarget::Write)",
                                                InstallerToSlashes(m_path).c_str()),
                       detail);
}

InstallerStatus StreamingKVRTarget::Write(HKFile file, const void* data, std::uint32_t count, std::int64_t offset) {
    if (file != nullptr && System_Kivra::Stream::WriteAt(file, data, offset, count)) return InstallerStatus();
    return WriteError(DiskFull(Tarnwell::File::GetLastError()) ? kDetailNoRoom : kDetailOpen);
}

InstallerStatus StreamingKVRTarget::Reserve(HKFile file, std::uint32_t count, std::int64_t offset) {
    Tarnwell::Streaming::SetWriteMarkOnly(true);
    const bool marked = file != nullptr && System_Kivra::Stream::WriteAt(file, nullptr, offset, count);
    Tarnwell::Streaming::SetWriteMarkOnly(false);
    return marked ? InstallerStatus() : WriteError(kDetailOpen);
}

InstallerStatus StreamingKVRTarget::OpenCompressor(std::uint32_t, std::uint32_t flags, HKFile& stream) {
    stream = nullptr;
    HKArchive archive = 0;
    InstallerStatus status = GetKVRArchive(archive);
    if (!status.IsOk()) return status;
    if (!KFileOpenKivraCompressor(archive, flags | kCompressorFlag, &stream) || stream == nullptr) {
        stream = nullptr;
        return TargetError(
            InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (StreamingKVRTarget::OpenCompressor)",
                                     ArchiveError(), InstallerToSlashes(m_path).c_str()));
    }
    return status;
}

InstallerStatus StreamingKVRTarget::SetKVRVersion(std::uint32_t version) {
    m_fileVersion = static_cast<std::int32_t>(version);
    return InstallerStatus();
}

void StreamingKVRTarget::RegisterStreamedFile(const std::string& archivePath, void* manifestItem) {
    if (manifestItem == nullptr) return;
    Manifests::FileItem copy = *static_cast<const Manifests::FileItem*>(manifestItem);
    // The name stays: with the server path it is where the bytes are fetched from.
    copy.key = InstallerToSlashes(archivePath);
    copy.localPath = copy.key;
    Manifests::GetManifestSet()->SetFileItem(InodeOf(archivePath), copy);
    m_registeredPath = archivePath;
}

void StreamingKVRTarget::UnregisterStreamedFile() {
    if (m_registeredPath.empty()) return;
    Manifests::GetManifestSet()->RemoveFileItem(InodeOf(m_registeredPath));
    m_registeredPath.clear();
}

InstallerStatus StreamingKVRTarget::CloseForRelease() {
    InstallerEngine& engine = GetInstallerEngine();
    InstallerStatus result = engine.DrainJobs(false);
    HKArchive archive = m_archive;
    m_archive = 0;
    // The archive keeps its own reference to the file; its close below answers for it.
    if (m_stream != nullptr) System_Kivra::Stream::CloseUnwritten(m_stream);
    m_stream = nullptr;
    if (engine.IsStopRequested()) {
        (void)KFileDiscardArchive(archive);  // the changes are given up: the backup restores the archive
    } else if (!KFileCloseArchive(archive) && result.Code() < kError) {
        result.Fold(TargetError(InstallerFormatLocalized("{Error%dClosing%s} {ContactTechSupport}", ArchiveError(),
                                                         InstallerToSlashes(m_path).c_str())));
    }
    FreeZeroBuffer();
    return result;
}

// The manifest item and the partial file's trailer take the version the
// target was filled for; the item is inactive meanwhile so no reader takes
// the file half-updated.
void StreamingKVRTarget::StoreFileVersion() {
    Manifests::ManifestSet* set = Manifests::GetManifestSet();
    const std::uint32_t inode = InodeOf(m_path);
    Manifests::FileItem* item = set->FindFile(inode);
    if (item == nullptr) return;
    item->SetFileVersion(m_fileVersion);
    set->SetFileActive(inode, false);
    Tarnwell::File::FileHandle handle = nullptr;
    const std::string slashes = InstallerToSlashes(m_path);
    if (Tarnwell::File::OpenFile(
            slashes.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeWrite | Tarnwell::File::kModeMustExist,
            &handle)) {
        if (Tarnwell::Storage::PartialFile* partial = Tarnwell::Storage::OpenPartialFile(handle, false, false)) {
            partial->fileVersion = m_fileVersion;
            partial->WritePartialFileTrailer(true);
            delete partial;
        }
        // A trailer that did not reach the disk reads as missing chunks, which are fetched again.
        (void)Tarnwell::File::CloseFile(handle);
    }
    set->SetFileActive(inode, true);
}

InstallerStatus StreamingKVRTarget::ReleaseTarget() {
    InstallerStatus result;
    if (m_archive != 0) result = CloseForRelease();
    // A file whose jobs failed keeps the version it had, so it is filled again next time.
    if (m_fileVersion > 0 && result.Code() < kError && !GetInstallerEngine().IsStopRequested()) StoreFileVersion();
    UnregisterStreamedFile();
    delete this;
    return result;
}

}  // namespace Installer
}  // namespace Agent
