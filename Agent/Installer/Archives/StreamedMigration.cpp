// A "migratekvr" target: the streamed archive of the installed version
// becomes the new version's in place. Entries the new archive holds at the
// same offset with the same digest, and whose bytes the old file had, stay
// where they are and are marked present; the gaps between entries are
// zeroed; the rest is made from local data or left for streaming. Until the
// target is released the manifest item and the file's trailer carry the
// negated version, so an interrupted migration is recognised and done again.
#include <memory>

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Archives/StreamedLayout.h"
#include "Agent/Installer/Conflict/PathConfinement.h"
#include "Agent/Installer/Pipeline/CopyChains.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Streaming/Manifest/ManifestItems.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace Agent {
namespace Installer {

namespace {

namespace Manifests = Tarnwell::Streaming::Manifests;
namespace File = Tarnwell::File;

constexpr std::uint32_t kOpenOldArchive = 0x800;
constexpr std::uint32_t kEnumerateFlags = 0x13;
// Compared with File::GetLastError() in ResizeError, where it selects the disk-full message over
// the general resize error.
constexpr std::int32_t kErrorDiskFull = 11;
// kModeMustExist makes a missing file fail to open, so looking at a path cannot leave an empty
// file behind.
constexpr File::Mode kReadShared = File::kModeRead | File::kModeShareRead | File::kModeMustExist;
constexpr File::Mode kReadWrite = File::kModeRead | File::kModeWrite | File::kModeMustExist;

// The manifest is searched by this number and not by the path text. Slashes are normalised first
// so that both spellings of a path give the same id.
std::uint32_t InodeOf(const std::string& path) {
    return Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(InstallerToSlashes(path).c_str()));
}

// Gates the additions to installedBytes in OpenMigrateKVR; other kinds of install leave that total
// alone.
bool IsUpgradeOrClean() {
    Conditions& conditions = GetConditions();
    return conditions.IsSet("UpgradeInstall") || conditions.IsSet("CleanInstall");
}

// Status codes are ordered by severity: anything up to kMessage lets the next step run, anything
// above it ends the sequence.
bool GoesOn(const InstallerStatus& s) { return s.Code() <= kMessage; }

// While it lives, the manifest's item for the path is inactive, so the path
// reads as the local file and not through the streaming layer.
class InactiveItem {
public:
    // Without a manifest set, or without an item for the path, m_item stays null and the
    // destructor then does nothing. Callers that need the item must test Item().
    explicit InactiveItem(const std::string& path) : m_id(InodeOf(path)) {
        Manifests::ManifestSet* set = Manifests::GetManifestSet();
        m_item = set != nullptr ? set->FindFile(m_id) : nullptr;
        if (m_item != nullptr) set->SetFileActive(m_id, false);
    }
    ~InactiveItem() {
        // This sets the item active instead of restoring an earlier state. Two of these objects
        // must therefore not overlap on one path: the end of the inner one would activate the item
        // while the outer one still relies on it being inactive.
        if (m_item != nullptr) Manifests::GetManifestSet()->SetFileActive(m_id, true);
    }
    InactiveItem(const InactiveItem&) = delete;
    InactiveItem& operator=(const InactiveItem&) = delete;

    Manifests::FileItem* Item() const { return m_item; }

private:
    std::uint32_t m_id;
    Manifests::FileItem* m_item = nullptr;
};

// An open file that closes itself.
class OpenedFile {
public:
    OpenedFile(const std::string& path, File::Mode mode) {
        // A failed open is recorded as a null handle, which is what callers test; no error is
        // reported from here.
        if (!File::OpenFile(InstallerToSlashes(path).c_str(), mode, &m_handle)) m_handle = nullptr;
    }
    ~OpenedFile() { Close(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    File::FileHandle Handle() const { return m_handle; }
    void Close() {
        if (m_handle != nullptr) File::CloseUnwritten(m_handle);  // opened to read the old archive
        m_handle = nullptr;
    }

private:
    File::FileHandle m_handle = nullptr;
};

using PartialPtr = std::unique_ptr<Tarnwell::Storage::PartialFile>;

// A null handle passes through as a null partial, so callers can chain this onto OpenedFile and
// test the result once for both failures.
PartialPtr TakePartial(File::FileHandle handle, bool create, bool lock) {
    return PartialPtr(handle != nullptr ? Tarnwell::Storage::OpenPartialFile(handle, create, lock) : nullptr);
}

// The old archive's entries whose bytes the partial file holds, by offset.
void CollectPresentEntries(const std::string& path, const Tarnwell::Storage::PartialFile& partial,
                           KeptCandidateMap& kept) {
    // Fills the map that ScanArchiveLayout later compares with the new archive. If the old file
    // does not open as an archive, the map is left as it was and no entry counts as kept.
    HKArchive archive = 0;
    if (!KFileOpenArchive(InstallerToSlashes(path).c_str(), 0, kOpenOldArchive, &archive) || archive == 0) return;
    KVREnumerator names;
    InstallerStatus status = names.Open(archive, "", kEnumerateFlags);
    InstallerEngine& engine = GetInstallerEngine();
    // A stop request or an enumeration error ends the collection early. The candidates found so
    // far remain usable, because each one was checked on its own.
    while (status.Code() < kError && names.IsOpen() && !engine.IsStopRequested()) {
        std::string name;
        status.Fold(names.Enumerate(name));
        if (name.empty()) break;
        KVRFile entry;
        // An entry that does not open is skipped without folding its status, so one unreadable
        // entry costs its own reuse and not that of the entries after it.
        if (!GoesOn(entry.OpenByName(name.c_str(), archive))) continue;
        const std::uint64_t offset = KFileGetFileOffset(entry.GetHandle());
        const std::int64_t stored = KFileGetCompressedSize(entry.GetHandle());
        // The size is signed, and a negative one must be ruled out before it serves as a length.
        // For an entry at offset 4096 with 1000 stored bytes, the partial file is asked about 1000
        // bytes from 4096.
        if (stored >= 0 && partial.IsAvailable(static_cast<std::int64_t>(offset), stored)) {
            // The offset is the key, so if two names share one offset the first enumerated stays
            // and the second is dropped.
            kept.emplace(offset, KeptCandidate{entry.GetMD5(), static_cast<std::uint64_t>(stored), false});
        }
        entry.Close();
    }
    names.Close();
    KFileCloseUnchangedArchive(archive);
}

// Call this directly after the failed resize: the choice of message rests on the last file error,
// which another file operation could replace.
InstallerStatus ResizeError(const std::string& shown) {
    if (File::GetLastError() == kErrorDiskFull) {
        return InstallerStatus::Error(InstallerFormatLocalized("{DiskIsTooFullFor%s}", shown.c_str()), kDetailNoRoom);
    }
    return InstallerStatus::Error(
        MakeFormattedString("Unable to resize \"%s\" (error %d). (OpenRepackTarget::OpenMigrateKVR)", shown.c_str(),
                            File::GetLastError()),
        kDetailOpen);
}

}  // namespace

// Runs the migration as a chain in which each step needs the one before: collect what the old file
// holds, stamp and resize it, open it as the new archive, build the layout, mark the kept ranges,
// then queue jobs for the rest. GoesOn guards each link, and the first serious status falls
// through to the end.
InstallerStatus OpenRepackTarget::ExecuteMigration(const std::string& path) {
    InstallerStatus status;
    Tarnwell::Streaming::SetWriteThrough(true);
    // Archives open on this path are closed before the file beneath them is resized and rewritten.
    GetInstallerState().CloseArchivesAt(path);
    ActivateManifestItem(path);
    // A file already at the wanted size and version returns here, before any log entry or progress
    // message.
    if (IsMigrationComplete(path)) return status;
    GetStatusBoard().SetProgressMessage(InstallerToSlashes(path), "{Installing%s}");
    InstallLog& log = GetInstallLog();
    log.AddEntry(" ");
    log.AddEntry(MakeFormattedString("Installing streamkvr %s", path.c_str()));
    HKArchive handle = 0;
    // This must come before OpenMigrateKVR, which may resize the file and create a new partial
    // header; after that the old entries and their availability could no longer be read.
    status.Fold(CollectKeptCandidates(path));
    if (GoesOn(status)) status.Fold(OpenMigrateKVR(path, handle));
    // An optional stream that did not open has nothing to lay out (archive 0
    // would name every open archive to the steps below).
    if (handle == 0) return status;
    if (GoesOn(status)) status.Fold(LoadChunkMD5List(handle, path));
    if (GoesOn(status)) {
        status.Fold(BuildLayout(handle));
        // Cleared whether BuildLayout succeeded or not, because the archive is no longer this
        // method's to close; the close at the end is then skipped.
        handle = 0;
    }
    // Kept ranges are marked before WalkLayout queues the jobs that write into the same file.
    if (GoesOn(status)) status.Fold(MarkKeptRanges(path));
    if (GoesOn(status)) status.Fold(WalkLayout());
    // A sequence that ended before the layout leaves no archive open.
    if (handle != 0) KFileCloseUnchangedArchive(handle);
    return status;
}

// True when the trailer of the local file matches the manifest item in both size and version. With
// an item at version 7, a trailer left at -7 by an interrupted run does not match, and the
// migration is done again.
bool OpenRepackTarget::IsMigrationComplete(const std::string& path) {
    if (!File::IsRegularFile(InstallerToSlashes(path).c_str())) return false;
    // The item has to be inactive before the open below, so that the check reads the trailer of
    // the file on disk.
    InactiveItem inactive(path);
    if (inactive.Item() == nullptr) return false;
    const std::int64_t size = inactive.Item()->size;
    const std::int32_t version = inactive.Item()->GetFileVersion();
    OpenedFile file(path, kReadShared);
    return file.Handle() != nullptr && Tarnwell::Storage::CheckPartialFileHeader(file.Handle(), size, version);
}

InstallerStatus OpenRepackTarget::CollectKeptCandidates(const std::string& path) {
    InactiveItem inactive(path);
    PartialPtr partial;
    {
        OpenedFile file(path, kReadShared);
        // Opened without creating and without locking: this pass only asks which ranges are
        // present and must not alter the old file.
        partial = TakePartial(file.Handle(), false, false);
    }
    // Without a usable partial file nothing stays; that is no failure.
    if (partial != nullptr) CollectPresentEntries(path, *partial, keptCandidates);
    return InstallerStatus();
}

// Leaves handle at 0 on each early return, which ExecuteMigration takes to mean that there is
// nothing to lay out or close.
InstallerStatus OpenRepackTarget::OpenMigrateKVR(const std::string& path, HKArchive& handle) {
    handle = 0;
    InstallerStatus status;
    const std::string shown = InstallerToSlashes(path);
    Manifests::ManifestSet* set = Manifests::GetManifestSet();
    Manifests::FileItem* item = set != nullptr ? set->FindFile(InodeOf(path)) : nullptr;
    // The item is required because the target's size and version both come from it.
    if (item == nullptr) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntOpenFile%s} (OpenRepackTarget::OpenMigrateKVR)", shown.c_str()),
            kDetailOpen);
    }
    const std::uint64_t dataSize = static_cast<std::uint64_t>(item->size);
    // The positive version is saved before the item is negated below; later steps derive the
    // negated stamp from this member.
    kvrVersion = item->GetFileVersion();
    RepackTarget* target = GetInstallerState().currentTarget.load(std::memory_order_acquire);
    if (target != nullptr) status.Fold(target->SetKVRVersion(static_cast<std::uint32_t>(kvrVersion)));
    if (status.IsError()) return status;
    // The file is changed where it stands: it must lie inside the run's folders.
    std::string resolved;
    status.Fold(InstallerConfinePath(path, resolved));
    // Leaving here happens before the item is negated and before the file is opened for writing,
    // so a refused path changes neither.
    if (status.IsError()) return status;
    // From here the item reads as unfinished: version 7 becomes -7. The same negated value is
    // checked for and written in the trailer below.
    item->SetFileVersion(-kvrVersion);
    // Stays true when there is no usable local file, meaning that the file must be preallocated. A
    // non-empty file clears it, and a partial that cannot be opened or a header that cannot be
    // rebuilt sets it again.
    bool fresh = true;
    {
        // The order of declaration matters: the file closes first at the end of the block and the
        // item becomes active after it, both before PreallocateStreamedFile and OpenTargetArchive
        // use the path.
        InactiveItem inactive(path);
        OpenedFile file(resolved, kReadWrite);
        File::FileInfo info;
        if (file.Handle() != nullptr && File::GetFileInfo(file.Handle(), &info) && info.size > 0) {
            fresh = false;
            const std::uint64_t oldSize = static_cast<std::uint64_t>(info.size);
            // Valid means that the trailer already has the new size with the negated version, as
            // an interrupted migration leaves it. Such a file is neither resized nor given a new
            // partial, so the work recorded in it carries over.
            const bool valid = Tarnwell::Storage::CheckPartialFileHeader(
                file.Handle(), static_cast<std::int64_t>(dataSize), -kvrVersion);
            if (!valid && !File::SetFileSize(file.Handle(), static_cast<std::int64_t>(dataSize))) {
                status.Fold(ResizeError(shown));
                return status;
            }
            PartialPtr partial = TakePartial(file.Handle(), !valid, true);
            if (partial == nullptr) {
                fresh = true;
            } else {
                // The version has to be set before RebuildHeader, so that the rebuilt header
                // carries the unfinished mark.
                partial->fileVersion = -kvrVersion;
                if (!partial->RebuildHeader()) fresh = true;
                partial.reset();
                // An existing file adds its growth alone: going from 600 to 1000 bytes adds 400.
                // The comparison also keeps the unsigned subtraction from wrapping when the new
                // archive is smaller.
                if (oldSize < dataSize && IsUpgradeOrClean()) GetInstallerState().installedBytes += dataSize - oldSize;
            }
        }
    }
    if (fresh) {
        status.Fold(PreallocateStreamedFile(path, dataSize));
        if (status.IsError()) return status;
    }
    // A stop here returns with the archive unopened and the item still negated, so a later run
    // finds the migration unfinished.
    if (GetInstallerEngine().IsStopRequested()) return InstallerStatus::Cancel(std::string());
    status.Fold(OpenTargetArchive(path, handle));
    if (fresh && IsUpgradeOrClean()) GetInstallerState().installedBytes += dataSize;
    return status;
}

// Each early return reports success, since a file that cannot be marked is not treated as a reason
// to fail the target.
InstallerStatus OpenRepackTarget::MarkKeptRanges(const std::string& path) {
    if (layout.empty()) return InstallerStatus();
    std::string resolved;
    if (InstallerConfinePath(path, resolved).IsError()) return InstallerStatus();
    InactiveItem inactive(path);
    if (inactive.Item() == nullptr) return InstallerStatus();
    OpenedFile file(resolved, kReadWrite);
    PartialPtr partial = TakePartial(file.Handle(), false, true);
    if (partial == nullptr) return InstallerStatus();
    std::uint32_t total = 0;
    for (const auto& entry : layout) {
        if (entry.second.layoutKind != LayoutKept) continue;
        const std::uint32_t length = static_cast<std::uint32_t>(entry.second.layoutLength);
        // The range is the full layout length, which ScanArchiveLayout built from the stored bytes
        // plus the interleaved digests, and not the stored size alone.
        partial->MarkAvailable(static_cast<std::int64_t>(entry.first), length);
        total += length;
    }
    RepackTarget* target = GetInstallerState().currentTarget.load(std::memory_order_acquire);
    const float share = ExpectedProgressFraction(total, target, kCostMarkPresent);
    ProgressTracker& tracker = GetProgressTracker();
    const float position = tracker.GetPosition();
    // The marking is booked as one step: a range of this share is pushed at the present position,
    // the position moves past it and the range is reported as full. The matching PopRange comes
    // after the flush.
    tracker.PushRange(position, share);
    tracker.SetPosition(position + share);
    tracker.Report(1.0f);
    // The marks are flushed while the partial and its file are still open.
    partial->FlushDirty();
    partial.reset();
    tracker.PopRange();
    return InstallerStatus();
}

// Looks at each entry together with its successor, since the gap is the space between them. With a
// header end at 100, a kept entry at 160 of length 40 and the next at 256, it zeroes 60 bytes from
// 100 and 56 bytes from 200.
InstallerStatus OpenRepackTarget::WalkLayout() {
    if (layout.empty()) {
        // With nothing laid out, the target's whole duration is reported at once so that the
        // progress bar still advances by its share.
        EndProgress(BeginProgress(installDuration), installDuration, 1.0f);
        return InstallerStatus();
    }
    InstallerStatus status;
    InstallerEngine& engine = GetInstallerEngine();
    // The last entry is used only as the end of the gap before it and gets no case of its own. A
    // layout of one entry therefore queues nothing.
    for (auto current = layout.begin(), next = std::next(current); next != layout.end(); current = next++) {
        const std::uint64_t offset = current->first;
        std::uint64_t length = current->second.layoutLength;
        const std::uint64_t end = offset + length;
        // Entries that touch or overlap give 0; a plain unsigned subtraction would wrap to a huge
        // length.
        const std::uint64_t gap = next->first > end ? next->first - end : 0;
        switch (current->second.layoutKind) {
            // A boundary has length 0 and map offsets strictly increase, so the gap after it is at
            // least one byte.
            case LayoutBoundary: status.Fold(QueueZeroFill(offset, static_cast<std::uint32_t>(length + gap))); break;
            case LayoutKept:
            case LayoutUnplanned:
                if (gap > 0) status.Fold(QueueZeroFill(end, static_cast<std::uint32_t>(gap)));
                break;
            default: {
                // PlanFileSource accepts an entry whose data is already available without adding a
                // record, so a planned entry may have no job to submit.
                auto record = plan.find(offset);
                if (record == plan.end()) break;
                // The gap travels with the record, so one job writes the entry and the zeros after
                // it.
                if (gap > 0) record->second.planGap = gap;
                status.Fold(SubmitPlannedFile(record->second));
                break;
            }
        }
        // Stops queuing further jobs; those submitted in earlier rounds are not withdrawn here.
        if (status.IsError() || engine.IsStopRequested()) break;
    }
    return status;
}

InstallerStatus OpenRepackTarget::QueueZeroFill(std::uint64_t offset, std::uint32_t length) {
    RepackTarget* target = GetInstallerState().currentTarget.load(std::memory_order_acquire);
    // A zero fill has no source of its own. These members hold whatever the last SubmitPlannedFile
    // left, and they are passed because SubmitWorkOrder dereferences all four pointers.
    const RepackInputs inputs{&sourceArchiveName, &sourceChannel, &sourceMD5, &sourceBlockHint};
    RepackOutput output;
    output.expectedSize = static_cast<std::int32_t>(length);
    output.reserved = 0;
    output.target = target;
    output.name = &currentFileName;
    output.options = &options;
    RepackParams params;
    params.size = length;
    params.sizeIsEstimate = sizeIsEstimate;
    // Weighted by the zero-fill cost class, so filling a gap does not have to advance progress
    // like a copy of equal length.
    params.installDuration = ExpectedProgressFraction(length, target, kCostZeroFill);
    params.offset = static_cast<std::int64_t>(offset);
    params.sourceArchive = 0;
    return SubmitWorkOrder(&SubmitZeroWriteJob, inputs, output, params);
}

}  // namespace Installer
}  // namespace Agent
