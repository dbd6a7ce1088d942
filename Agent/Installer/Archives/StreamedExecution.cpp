/*
 * Runs the execute phase of a streamed archive target. ExecuteStreamed picks the working file, has
 * it preallocated, fetches the archive's tables and opens it. Outside web-install mode it then
 * loads the chunk MD5 list, scans the layout and submits the planned entries. The open handle
 * passes from step to step until BuildLayout closes it, and an earlier exit has to close it
 * itself. A stop request is tested between steps, and the steps that report progress share
 * savedProgressPosition.
 */
#include "Agent/Installer/Archives/StreamedExecution.h"

#include <memory>

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Archives/StreamedLayout.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/PathConfinement.h"
#include "Agent/Installer/Pipeline/InterleavedMD5List.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Agent/Service/Admin/AdminAgent.h"
#include "Source/Packages/Streaming/Manifest/ManifestItems.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Inode.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {
namespace Installer {

namespace {

namespace Manifests = Tarnwell::Streaming::Manifests;

constexpr int kDetailFetch = 109;
constexpr std::int32_t kErrorDiskFull = 11;
// Create-or-truncate empties an existing file, so this mode is used only after the file's size was
// read as zero.
constexpr Tarnwell::File::Mode kSlowPreallocation =
    Tarnwell::File::kModePreallocateSlow | Tarnwell::File::kModeCreateOrTruncate | Tarnwell::File::kModeWrite;
constexpr std::size_t kNameCapacity = 1023;

// Built on first use and never destroyed, so it can be called during static initialization and at
// exit.
StreamedArchiveOpener& Opener() {
    static auto* opener = new StreamedArchiveOpener;
    return *opener;
}

// Success means a nonzero handle: an open that reports true but gives 0 counts as failed, and
// after any failure the handle is 0.
bool OpenArchiveAt(const std::string& path, std::uint32_t flags, HKArchive& handle) {
    handle = 0;
    const std::string slashes = InstallerToSlashes(path);
    const bool opened =
        Opener() ? Opener()(slashes.c_str(), 0, flags, &handle) : KFileOpenArchive(slashes.c_str(), 0, flags, &handle);
    if (!opened) handle = 0;
    return opened && handle != 0;
}

// The index of the thread's newest error record, -1 for none: records added
// later have higher indexes.
std::int32_t NewestErrorIndex() {
    const Tarnwell::ErrorList::Record* newest = Tarnwell::ErrorList::Get();
    return newest ? newest->index : -1;
}

// Whether the thread recorded an error with the code after the record with
// index `since`: an error of the thread's earlier work says nothing of this
// step.
bool RecordedSince(std::int32_t since, std::int32_t code) {
    // The list runs from the newest record to older ones, so the walk can end at the first index
    // not above `since`.
    for (const Tarnwell::ErrorList::Record* r = Tarnwell::ErrorList::Get(); r && r->index > since; r = r->next)
        if (r->code == code) return true;
    return false;
}

// Zeroing the caller's handle makes a second call do nothing.
void CloseArchive(HKArchive& handle) {
    if (handle != 0) KFileCloseUnchangedArchive(handle);  // a streamed source is only read
    handle = 0;
}

std::uint32_t InodeOf(const std::string& path) {
    return Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(InstallerToSlashes(path).c_str()));
}

bool IsUpgradeOrClean() {
    Conditions& conditions = GetConditions();
    return conditions.IsSet("UpgradeInstall") || conditions.IsSet("CleanInstall");
}

bool PathExists(const std::string& path) { return Tarnwell::File::GetPathType(InstallerToSlashes(path).c_str()) != 0; }

// Null stands both for no manifest set at all and for a set without an active item for the path.
Manifests::FileItem* ActiveItem(const std::string& path) {
    Manifests::ManifestSet* set = Manifests::GetManifestSet();
    return set != nullptr ? set->FindFile(InodeOf(path)) : nullptr;
}

InstallerStatus Canceled() { return InstallerStatus::Cancel(std::string()); }

// The file's size joins the run's installed bytes; false when it cannot be read.
bool CountInstalledBytes(const std::string& path) {
    Tarnwell::File::FileInfo info;
    if (!Tarnwell::File::GetFileInfo(InstallerToSlashes(path).c_str(), &info)) return false;
    GetInstallerState().installedBytes += info.size;
    return true;
}

struct PreallocationProgress {
    bool report = false;
    std::uint64_t total = 0;
};

bool ReportPreallocation(std::uint64_t done, void* userData) {
    const auto* progress = static_cast<const PreallocationProgress*>(userData);
    // The total is the divisor, so a zero total reports nothing.
    if (progress->report && progress->total != 0) {
        GetProgressTracker().Report(static_cast<float>(done) / static_cast<float>(progress->total));
    }
    return true;
}

}  // namespace

void SetStreamedArchiveOpener(StreamedArchiveOpener opener) { Opener() = std::move(opener); }

// `path` stays the target's own name, while `working` may be redirected by OpenStreamedArchive;
// every later step must use `working`.
InstallerStatus OpenRepackTarget::ExecuteStreamed(const std::string& path) {
    InstallerStatus status;
    Tarnwell::Streaming::SetWriteThrough(true);
    GetStatusBoard().SetProgressMessage(InstallerToSlashes(path), "{Installing%s}");
    GetInstallerState().CloseArchivesAt(TargetPath());
    // Has to come before the open, which looks up active items only.
    ActivateManifestItem(path);
    std::string working = path;
    HKArchive handle = 0;
    status.Fold(OpenStreamedArchive(working, handle));
    InstallerEngine& engine = GetInstallerEngine();
    if (engine.IsStopRequested()) {
        CloseArchive(handle);
        return Canceled();
    }
    // Web-install mode needs only the preallocated file with its tables: no layout is scanned and
    // nothing is queued.
    if (webInstall) {
        CloseArchive(handle);
        return status;
    }
    // An optional stream that could not be opened has nothing to lay out
    // (archive 0 would name every open archive to the steps below).
    if (handle == 0) return status;
    if (status.Code() < kError) status.Fold(LoadChunkMD5List(handle, working));
    // CountInstalledBytes adds to the run's total as a side effect, so it must stay last in this
    // condition, where the earlier tests decide whether it runs at all.
    if (status.Code() < kError && (IsUpgradeOrClean() || !PathExists(working)) && !CountInstalledBytes(working)) {
        CloseArchive(handle);
        if (streamingOptional) return InstallerStatus();
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dGettingSizeOf%s} (OpenRepackTarget::Execute)",
                                     Tarnwell::File::GetLastError(), InstallerToSlashes(working).c_str()),
            kDetailOpen);
    }
    InstallLog& log = GetInstallLog();
    log.AddEntry(" ");
    log.AddEntry(MakeFormattedString("Installing streamkvr %s", TargetPath().c_str()));
    if (status.Code() >= kError) {
        CloseArchive(handle);
        return status;
    }
    // BuildLayout closes the archive but gets the handle by value, so the copy here is stale
    // afterwards and must not be used or closed again.
    status.Fold(BuildLayout(handle));
    if (status.Code() < kError) status.Fold(SubmitPlan());
    return status;
}

// The item is looked up by the container as validation did; a container
// relative to a target folder the manifest names by its full path is found
// by the target path.
InstallerStatus OpenRepackTarget::OpenStreamedArchive(std::string& path, HKArchive& handle) {
    // The caller must test the handle as well as the status: an optional target without a manifest
    // item returns success with handle 0.
    handle = 0;
    InstallerStatus status;
    const bool exists = PathExists(path);
    if (IsUpgradeOrClean() || !exists) {
        // An empty answer from the conflict manager leaves the path as it was.
        const std::string working = GetConflictManager().GetWorkingPath(GetInstallerState().passNumber, path);
        if (!working.empty()) path = working;
    }
    std::string listed = container;
    Manifests::FileItem* item = ActiveItem(listed);
    // Reassigning `listed` inside the call keeps the name that matched, which the comparison
    // before RegisterStreamedFile relies on.
    if (item == nullptr) item = ActiveItem(listed = TargetPath());
    if (item == nullptr) {
        if (streamingOptional) return status;
        return InstallerStatus::Error(
            InstallerFormatLocalized("{UnableToFindStreamingInfoFor%s} (OpenRepackTarget::OpenStreamedArchive)",
                                     InstallerToSlashes(container).c_str()),
            kDetailOpen);
    }
    Tarnwell::File::FileInfo info;
    // A file that already holds bytes keeps them and skips preallocation, but its 0.8 share of the
    // progress is still credited. With the fetch and the open at 0.1 each, a first-try run adds up
    // to the full installDuration.
    if (!Tarnwell::File::GetFileInfo(InstallerToSlashes(path).c_str(), &info) || info.size > 0) {
        EndProgress(BeginProgress(0.8f), 0.8f, 1.0f);
    } else {
        status.Fold(PreallocateStreamedFile(path, static_cast<std::uint64_t>(item->size)));
        if (status.Code() >= kError) return status;
    }
    if (GetInstallerEngine().IsStopRequested()) return Canceled();
    // The working file stands in the manifest under its own name while the
    // target fills it; a file the manifest names itself is streamed as it is.
    RepackTarget* target = GetInstallerState().currentTarget.load(std::memory_order_acquire);
    if (target != nullptr && InodeOf(path) != InodeOf(listed)) target->RegisterStreamedFile(path, item);
    status.Fold(OpenTargetArchive(path, handle));
    return status;
}

// Tries the admin agent first and the local slow preallocation second. `dataSize` is the
// manifest's size, without the bit field and trailer that StreamedPreallocationLength accounts
// for.
InstallerStatus OpenRepackTarget::PreallocateStreamedFile(const std::string& path, std::uint64_t dataSize) {
    InstallerStatus status;
    // A negative manifest size arrives here as a huge unsigned value; the signed cast catches it,
    // and like zero it allocates nothing and returns success.
    if (dataSize == 0 || static_cast<std::int64_t>(dataSize) < 0) return status;
    std::string resolved;
    // Confinement comes before both ways of allocating, and both use the resolved path rather than
    // the one passed in.
    status = InstallerConfinePath(path, resolved);
    if (status.IsError()) return status;
    const std::uint64_t total = StreamedPreallocationLength(dataSize);
    const int admin = Agent::Admin::PreallocateFile(resolved.c_str(), total, true);
    // A decline stops the whole run, not just this target. Any result other than declined or done
    // falls through to the local preallocation.
    if (admin == Agent::Admin::kAdminDeclined) {
        GetInstallerEngine().RequestStop();
        return Canceled();
    }
    if (admin == Agent::Admin::kAdminDone) return status;
    std::unique_ptr<bool> token = BeginProgress(0.8f);
    PreallocationProgress progress{webInstall, total};
    Tarnwell::File::PreallocateParams params;
    params.size = total;
    params.progress = &ReportPreallocation;
    params.userData = &progress;
    const bool done = Tarnwell::File::Preallocate(resolved.c_str(), kSlowPreallocation, &params);
    // Read right after the call, before EndProgress runs other code that might change the last
    // error.
    const std::int32_t error = Tarnwell::File::GetLastError();
    EndProgress(std::move(token), 0.8f, 1.0f);
    if (done) return status;
    const std::string shown = InstallerToSlashes(path);
    if (error == kErrorDiskFull) {
        return InstallerStatus::Error(InstallerFormatLocalized("{DiskIsTooFullFor%s}", shown.c_str()), kDetailNoRoom);
    }
    return InstallerStatus::Error(
        MakeFormattedString("Unable to preallocate \"%s\" (error %d). (OpenRepackTarget::PreallocateStreamedFile)",
                            shown.c_str(), error),
        kDetailOpen);
}

// The open is made for its effect, fetching the tables into the file; the handle is closed at once
// and OpenTargetArchive opens the file again.
InstallerStatus OpenRepackTarget::RetrieveNewBlockHashTable(const std::string& path) {
    std::unique_ptr<bool> token = BeginProgress(0.1f);
    InstallerStatus status;
    HKArchive handle = 0;
    // Taken before the open, so that only an HTTP error recorded by this very attempt selects the
    // fetch detail.
    const std::int32_t before = NewestErrorIndex();
    if (OpenArchiveAt(path, kOpenFetchTables, handle)) {
        CloseArchive(handle);
    } else {
        const bool http = RecordedSince(before, Code(AgentError::kHttpError));
        status = InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntOpenFile%s} (OpenRepackTarget::RetrieveNewBlockHashTable)",
                                     InstallerToSlashes(path).c_str()),
            http ? kDetailFetch : kDetailOpen);
    }
    EndProgress(std::move(token), 0.1f, 1.0f);
    return status;
}

// Fetch and open share one budget of ten attempts, and a fetch that worked is not repeated. If it
// fails three times and works on the fourth, the open gets that attempt and the six after it,
// seven tries in all.
InstallerStatus OpenRepackTarget::OpenTargetArchive(const std::string& path, HKArchive& handle) {
    handle = 0;
    InstallerStatus status;
    bool fetched = false;
    for (int attempt = 0; attempt < kStreamedOpenAttempts; ++attempt) {
        if (GetInstallerEngine().IsStopRequested()) return Canceled();
        if (!fetched) {
            // Assigned rather than folded, so that a later good fetch replaces the error of an
            // earlier try.
            status.Assign(RetrieveNewBlockHashTable(path));
            if (status.Code() >= kError) continue;
        }
        fetched = true;
        std::unique_ptr<bool> token = BeginProgress(0.1f);
        const bool opened = OpenArchiveAt(path, kOpenLoadTables, handle);
        EndProgress(std::move(token), 0.1f, 1.0f);
        if (opened) return status;
    }
    if (!streamingOptional) {
        status.Fold(InstallerStatus::Error(InstallerFormatLocalized("{CouldntOpenFile%s} (OpenRepackTarget::Execute)",
                                                                    InstallerToSlashes(path).c_str()),
                                           kDetailOpen));
    }
    return status;
}

// The list's name is the file name up to its last dot plus a suffix: "data.kvr" gives
// "data-md5.lst". For an optional target a failed load counts as success.
InstallerStatus OpenRepackTarget::LoadChunkMD5List(HKArchive handle, const std::string& path) {
    std::string name = Tarnwell::String::GetFileName(InstallerToSlashes(path).c_str());
    if (name.size() > kNameCapacity) name.resize(kNameCapacity);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    InstallerStatus status = LoadInterleavedMD5List(handle, name + "-md5.lst");
    if (status.Code() >= kError && streamingOptional) return InstallerStatus();
    return status;
}

InstallerStatus OpenRepackTarget::BuildLayout(HKArchive handle) {
    InstallerStatus status = ScanArchiveLayout(handle);
    CloseArchive(handle);
    if (status.Code() < kError) {
        if (!GetInstallerEngine().IsStopRequested()) {
            GetInstallLog().AddEntry("Total compressed size of installed files = " +
                                     std::to_string(plannedStoredBytes));
            GetInstallLog().AddEntry(" ");
        }
        return status;
    }
    return streamingOptional ? InstallerStatus() : status;
}

// Submission ends at the first error or stop request. An optional target turns an error into
// success, but not once a stop was requested: then the last submission's status is returned.
InstallerStatus OpenRepackTarget::SubmitPlan() {
    if (plan.empty()) {
        // With nothing to submit, the operation's whole weight is credited at once.
        EndProgress(BeginProgress(installDuration), installDuration, 1.0f);
        return InstallerStatus();
    }
    InstallerEngine& engine = GetInstallerEngine();
    InstallerStatus status;
    for (const auto& entry : plan) {
        status.Assign(SubmitPlannedFile(entry.second));
        if (status.Code() >= kError || engine.IsStopRequested()) break;
    }
    const bool stopped = engine.IsStopRequested();
    if (status.Code() < kError && !stopped) return status;
    if (!stopped && streamingOptional) return InstallerStatus();
    return status;
}

// There is a single saved position, so ranges must not nest: each BeginProgress needs its
// EndProgress before the next one.
std::unique_ptr<bool> OpenRepackTarget::BeginProgress(float fraction) {
    if (!webInstall) return nullptr;
    ProgressTracker& tracker = GetProgressTracker();
    savedProgressPosition = tracker.GetPosition();
    auto token = std::make_unique<bool>(false);
    tracker.PushRange(savedProgressPosition, fraction * installDuration);
    *token = true;
    return token;
}

// `final` is reported while the pushed range still applies, and the range is popped last. The
// position is computed from the saved one: 20 saved, fraction 0.8 and duration 50 give 60.
void OpenRepackTarget::EndProgress(std::unique_ptr<bool> token, float fraction, float final) {
    if (!webInstall) return;
    ProgressTracker& tracker = GetProgressTracker();
    if (final != 0.0f) tracker.Report(final);
    if (token == nullptr) return;
    tracker.SetPosition(savedProgressPosition + fraction * installDuration);
    if (*token) tracker.PopRange();
}

void OpenRepackTarget::ActivateManifestItem(const std::string& path) {
    Manifests::ManifestSet* set = Manifests::GetManifestSet();
    if (set == nullptr) return;
    const std::uint32_t id = InodeOf(path);
    // Only an item known as inactive is switched on; an active or unknown one is left alone.
    if (set->FindFile(id) == nullptr && set->FindInactiveFile(id) != nullptr) set->SetFileActive(id, true);
}

}  // namespace Installer
}  // namespace Agent
