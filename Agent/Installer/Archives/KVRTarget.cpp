/*
 * Writes repacked files as entries of one archive, which is opened at first need and closed once
 * at release. Open, Abort, OpenCompressor and DoKVRCopy get the handle through GetKVRArchive,
 * which opens or creates the archive under the mutex. Open then makes an entry, Write adds bytes
 * to it, and Close or Abort ends it. Release waits for the engine's jobs, takes the handle out of
 * the object, flushes and closes the archive, and books its change in size. The archive is opened
 * under the working path from the conflict manager, while messages show the path the target was
 * given.
 */
#include "Agent/Installer/Archives/KVRTarget.h"

#include <strings.h>

#include <cstring>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/KeywordTable.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::int32_t kTargetPriority = 2000;
constexpr std::uint32_t kOpenWritableTables = 0x10;
constexpr std::uint32_t kStreamUncached = 0x44;  // writable, uncached, with the two alignment layers
constexpr std::uint32_t kStreamCached = 0x04;
constexpr std::uint32_t kCreatedEntry = 0x1;  // an entry of the same name is replaced
constexpr std::uint32_t kStoredBytes = 0x400;
constexpr std::uint32_t kCompressorFlag = 0x4;
constexpr std::uint32_t kChunkSize = 16384;
constexpr std::uint32_t kChecksumAll = 5;
constexpr std::uint32_t kChecksumNone = 1;
constexpr std::uint16_t kZlib = 2;
constexpr std::uint32_t kErrorMediaRead = 2002;
constexpr std::uint32_t kErrorWrite = 2003;
constexpr int kDeleteMarker = 1;

// Listed without the dot, because ExtensionOf cuts it off; case does not matter when
// StoredUncompressed compares them.
const char* const kStoredExtensions[] = {"kvr", "wav", "smk", "bik", "avi", "gif",  "jpg", "mp3",
                                         "ogg", "ogv", "dcc", "vtx", "png", "wav_", "bls"};

// The dot counts only after the last separator of either kind: "a/b.ogg" gives "ogg", "x.tar.gz"
// gives "gz", and "a.b/file" gives an empty string because its dot belongs to the folder.
std::string ExtensionOf(const std::string& name) {
    const std::size_t separator = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return std::string();
    return name.substr(dot + 1);
}

// The bound is written as i + n so that a text shorter than the part makes no pass at all; size()
// - n would wrap around there. An empty part matches at once.
bool ContainsNoCase(const std::string& text, const char* part) {
    const std::size_t n = std::strlen(part);
    for (std::size_t i = 0; i + n <= text.size(); ++i) {
        if (strncasecmp(text.c_str() + i, part, n) == 0) return true;
    }
    return false;
}

// A failure of the archive target, detail 108.
InstallerStatus TargetError(const std::string& message) { return InstallerStatus::Error(message, kDetailOpen); }

// Reads the archive library's last error, so it has to be asked before another archive call can
// replace the code.
int ArchiveError() { return static_cast<int>(KFileGetLastError()); }

// The file layer keeps its own last error. Failed size queries take their code from here, not from
// ArchiveError.
int FileLayerError() { return static_cast<int>(Tarnwell::File::GetLastError()); }

// Built on the first call and shared afterwards; the typed null pointer ends the keyword list.
const KeywordTable& OptionKeys() {
    static const KeywordTable table = [] {
        KeywordTable t;
        t.Init("delete_marker", kDeleteMarker, static_cast<const char*>(nullptr));
        return t;
    }();
    return table;
}

// Any text counts as set, so an argument given as "0" is set too.
bool ArgumentSet(int slot) { return InstallerGetArgument(slot)[0] != '\0'; }

}  // namespace

// Three rules are tried in turn. "music/a.OGG" is stored for its extension, "ui.swf" only when
// streamed is true, and "OpenGLShaders/x.bin" because the last test looks at the whole name,
// folders included.
bool StoredUncompressed(const std::string& name, bool streamed) {
    const std::string extension = ExtensionOf(name);
    for (const char* stored : kStoredExtensions) {
        if (strcasecmp(extension.c_str(), stored) == 0) return true;
    }
    if (streamed && strcasecmp(extension.c_str(), "swf") == 0) return true;
    return ContainsNoCase(name, "OpenGLShaders");
}

// Only records the settings. The archive is not touched until GetKVRArchive is first called, so a
// target built just for an estimate or a conflict check opens no file.
KVRTarget::KVRTarget(const std::string& path, int archiveVersion, const ConflictResolution& conflict,
                     const UninstallInfo* uninstall, const std::string& options)
    : RepackTarget(conflict, uninstall), m_path(path), m_archiveVersion(archiveVersion), m_options(options) {}

KVRTarget::~KVRTarget() {
    // Only a target whose run failed is still open here.
    if (m_archive != 0) KFileCloseUnchangedArchive(m_archive);
}

// For conflicts the archive counts as one file, registered under its own path; the check of single
// entries returns success without looking.
InstallerStatus KVRTarget::ConflictCheckTarget() {
    return GetConflictManager().AddFileOrWarn(GetInstallerState().passNumber, m_path, Uninstall(), Conflict(), false);
}

// The compression flag is only ever added: a stored name keeps baseFlags exactly as they came in.
// The streamed rule is off here, so "swf" entries are compressed.
std::uint32_t KVRTarget::GetFileFlags(const std::string& name, std::uint32_t baseFlags) {
    return StoredUncompressed(name, false) ? baseFlags : baseFlags | kEntryCompressed;
}

// The lock covers both the test and the open, so two threads that ask together cannot open the
// archive twice. After a failed open the handle is still 0, the caller gets 0 with the error, and
// the next call tries again.
InstallerStatus KVRTarget::GetKVRArchive(HKArchive& archive) {
    std::lock_guard<std::mutex> lock(m_archiveMutex);
    InstallerStatus status = m_archive != 0 ? InstallerStatus() : OpenArchive();
    archive = m_archive;
    return status;
}

// Opens the archive at its working path, or creates it in an empty file.
InstallerStatus KVRTarget::OpenArchive() {
    // GetKVRArchive holds the mutex while this runs.
    const std::string working =
        InstallerToSlashes(GetConflictManager().GetWorkingPath(GetInstallerState().passNumber, m_path));
    const std::string shown = InstallerToSlashes(m_path);
    if (working.empty()) {
        return TargetError(InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (KVRTarget::Open/IOUnit)",
                                                    shown.c_str()));
    }
    // Either argument alone is enough to choose the cached stream.
    const bool cached = ArgumentSet(ArgNonDestructive) || ArgumentSet(ArgReadOnlyTargets);
    HKFile stream = nullptr;
    if (!System_Kivra::Stream::OpenArchiveFile(working.c_str(), cached ? kStreamCached : kStreamUncached, nullptr,
                                               &stream)) {
        return TargetError(InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (KVRTarget::Open/IOUnit)",
                                                    shown.c_str()));
    }
    // This size has two uses: 0 selects creation below, and ReportConsumedDiskSpace later
    // subtracts it from the final size.
    m_sizeAtOpen = KFileGetFileSize(stream);
    if (m_sizeAtOpen < 0) {
        System_Kivra::Stream::CloseUnwritten(stream);
        return TargetError(InstallerFormatLocalized("{Error%dGettingSizeOf%s} {ContactTechSupport} (KVRTarget::Open)",
                                                    FileLayerError(), shown.c_str()));
    }
    bool opened = false;
    // The archive version matters only for a new archive: version 3 gets raw chunks of 16384
    // bytes, other versions get 0. An existing file is opened without looking at m_archiveVersion.
    if (m_sizeAtOpen == 0) {
        KvrCreateOptions options = KvrInstallerCreateOptions();
        options.rawChunkSize = m_archiveVersion == kArchiveVersionChunked ? static_cast<std::int32_t>(kChunkSize) : 0;
        opened = KFileCreateArchive(stream, working.c_str(), kTargetPriority, 0, &m_archive, &options);
    } else {
        opened = KFileOpenArchiveFromStream(stream, working.c_str(), kTargetPriority, kOpenWritableTables, &m_archive);
    }
    System_Kivra::Stream::CloseUnwritten(stream);  // the archive holds its own reference
    if (!opened || m_archive == 0) {
        // A handle left over from a failed call would make GetKVRArchive take the archive for open
        // and the destructor close it.
        m_archive = 0;
        return TargetError(InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (KVRTarget::Open/KFile)",
                                                    shown.c_str()));
    }
    // Settings of the archive just opened: they fail only for a stale handle.
    if (ArgumentSet(ArgNonDestructive)) {
        (void)KFileSetChecksumFlags(m_archive, kChecksumNone);
        (void)KFileSetCompressionTypes(m_archive, 0, nullptr);
    } else {
        (void)KFileSetChecksumFlags(m_archive, kChecksumAll);
        (void)KFileSetCompressionTypes(m_archive, 1, &kZlib);
    }
    return InstallerStatus();
}

// The input path and the per-file options are not used; the options read here are those of the
// whole target. The file handle is null on each failing return, which Close and Abort accept.
InstallerStatus KVRTarget::Open(const std::string& name, const std::string&, std::uint32_t size, const std::string&,
                                std::uint32_t flags, HKFile& file) {
    file = nullptr;
    HKArchive archive = 0;
    InstallerStatus status = GetKVRArchive(archive);
    flags |= kCreatedEntry;
    // A status no worse than a message does not stop the open; the last return hands it on.
    if (status.Code() > kMessage) return status;
    // Stored bytes (the write jobs' 0x400) arrive packed already, and the
    // entry takes its layout from the record that packed them; only plain
    // bytes are packed by the entry's own stream.
    if (!(flags & kStoredBytes)) flags = GetFileFlags(name, flags);
    // Only the key of an option counts, its value is not read, and unknown keys are passed over. A
    // delete marker is made before the entry of the same name is created.
    for (const auto& pair : ParseTargetOptions(m_options)) {
        int key = 0;
        if (OptionKeys().Lookup(pair.first.c_str(), key) && key == kDeleteMarker &&
            !KFileCreateDeleteMarker(archive, name.c_str())) {
            const std::string where = InstallerToSlashes(m_path) + " : " + InstallerToSlashes(name);
            return TargetError(InstallerFormatLocalized(
                "{Error%dOpening%s} {ContactTechSupport} (KVRTarget::Open/KFileCreateDeleteMarker)", ArchiveError(),
                where.c_str()));
        }
    }
    if (name.empty()) {
        return TargetError(
            InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (KVRTarget::Open/path)", "<unknown>"));
    }
    // Success without a handle is treated as a failure, so the caller can write to the handle
    // whenever the status is not an error.
    if (!KFileCreateFile(archive, name.c_str(), size, flags, &file) || file == nullptr) {
        file = nullptr;
        const std::string where = InstallerToSlashes(m_path) + " : " + InstallerToSlashes(name);
        return TargetError(
            InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (KVRTarget::Write/KFileCreateFile)",
                                     ArchiveError(), where.c_str()));
    }
    return status;
}

// Gives "archive : entry" for messages. A null handle or an entry without a name leaves the second
// half empty instead of failing.
std::string KVRTarget::EntryName(HKFile file) const {
    const char* name = file != nullptr ? KFileGetFileName(file) : "";
    return InstallerToSlashes(m_path) + " : " + InstallerToSlashes(name != nullptr ? name : "");
}

// The offset is not used: bytes go where the entry's stream stands, so the blocks of a file have
// to arrive in order.
InstallerStatus KVRTarget::Write(HKFile file, const void* data, std::uint32_t count, std::int64_t) {
    if (KFileWriteFile(file, data, count)) return InstallerStatus();
    return TargetError(InstallerFormatLocalized(
        "{ErrorWriting%s} {ContactTechSupport} (KVRTarget::Write/KFileWriteFile)", EntryName(file).c_str()));
}

// A null handle is a success, so closing after a failed Open does no harm. The message names only
// the archive because the handle has already been given up to the close and can no longer be asked
// for its entry name.
InstallerStatus KVRTarget::Close(HKFile file) {
    if (file == nullptr || System_Kivra::Stream::Close(file)) return InstallerStatus();
    // The file's last sectors or its entry could not be stored.
    return TargetError(InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (KVRTarget::Close)",
                                                InstallerToSlashes(m_path).c_str()));
}

// Each path returns success, so that the error which led to the abort remains the one reported.
InstallerStatus KVRTarget::Abort(HKFile file) {
    if (file == nullptr) return InstallerStatus();
    // The name is copied before the close, since the file handle it is read from is gone
    // afterwards and the deletion below still needs it.
    const std::string name = KFileGetFileName(file) != nullptr ? KFileGetFileName(file) : "";
    System_Kivra::Stream::CloseUnwritten(file);
    HKArchive archive = 0;
    // What is left of the file goes if it can: the write has failed already.
    if (GetKVRArchive(archive).IsOk() && !name.empty()) (void)KFileDeleteFile(archive, name.c_str(), 0);
    return InstallerStatus();
}

// The size is not used and no entry is named; the stream is bound to the archive alone. This may
// therefore be the call that first opens the archive.
InstallerStatus KVRTarget::OpenCompressor(std::uint32_t, std::uint32_t flags, HKFile& stream) {
    stream = nullptr;
    HKArchive archive = 0;
    InstallerStatus status = GetKVRArchive(archive);
    if (!status.IsOk()) return status;
    if (!KFileOpenKivraCompressor(archive, flags | kCompressorFlag, &stream) || stream == nullptr) {
        stream = nullptr;
        return TargetError(
            InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (KVRTarget::OpenCompressor)",
                                     ArchiveError(), InstallerToSlashes(m_path).c_str()));
    }
    return status;
}

// Copies an entry straight from the source's handle into the archive, without Open, Write or
// Close. A warning lets the copy go on and is returned with its success.
InstallerStatus KVRTarget::DoKVRCopy(KVRFile& source, const std::string& name) {
    HKArchive archive = 0;
    InstallerStatus status = GetKVRArchive(archive);
    if (status.Code() <= kWarning) {
        // The size itself is not used afterwards. The query is there for its status, so a source
        // that cannot give its size fails before the copy starts.
        std::uint32_t size = 0;
        status.Fold(source.GetFileSize(size));
    }
    if (status.Code() >= kError) return status;
    if (KFileCopyFile(source.GetHandle(), archive, name.c_str(), kEntryCompressed, 0)) return status;
    // Saved at once, because the tests and messages below need the same code and the helpers
    // between them could change the last error.
    const std::uint32_t error = KFileGetLastError();
    const std::string where = InstallerToSlashes(m_path) + " : " + InstallerToSlashes(name);
    if (error == kErrorMediaRead) {
        return TargetError(
            InstallerFormatLocalized("{MediaError%dReading%sin%sonDisk%s} {ContactTechSupport} (KVRTarget::DoKVRCopy)",
                                     static_cast<int>(error), InstallerToSlashes(source.GetFileName()).c_str(),
                                     InstallerToSlashes(m_path).c_str(), InstallerGetDiskName(m_path).c_str()));
    }
    if (error == kErrorWrite) {
        return TargetError(
            InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (KVRTarget::DoKVRCopy)", where.c_str()));
    }
    return TargetError(InstallerFormatLocalized("{Error%dWriting%s} {ContactTechSupport} (KVRTarget::DoKVRCopy)",
                                                static_cast<int>(error), where.c_str()));
}

// Adds only the change since the last measurement: 1000 bytes at opening and 1500 now adds 500.
// For 900 now, the -100 wraps as an unsigned value, and the addition modulo 2^64 takes 100 off the
// total.
InstallerStatus KVRTarget::ReportConsumedDiskSpace(HKFile stream) {
    const std::int64_t size = KFileGetFileSize(stream);
    if (size < 0) {
        return TargetError(InstallerFormatLocalized(
            "{Error%dGettingSizeOf%s} {ContactTechSupport} (KVRTarget::ReportConsumedDiskSpace)", FileLayerError(),
            InstallerToSlashes(m_path).c_str()));
    }
    // The difference may be negative: a write-back can shrink the archive.
    GetInstallerState().consumedDiskSpace.fetch_add(static_cast<std::uint64_t>(size - m_sizeAtOpen),
                                                    std::memory_order_relaxed);
    // The new size becomes the base, so a second report would not count the same growth again.
    m_sizeAtOpen = size;
    return InstallerStatus();
}

// Every job that may still write into the archive has finished before its
// tables are written, and every status they queued is in the result.
InstallerStatus KVRTarget::CloseForRelease() {
    InstallerEngine& engine = GetInstallerEngine();
    InstallerStatus result = engine.DrainJobs(false);
    // The handle leaves the object before any close, so the destructor, which ReleaseTarget runs
    // next, does not close the archive a second time.
    HKArchive archive = m_archive;
    m_archive = 0;
    if (engine.IsStopRequested()) {
        (void)KFileDiscardArchive(archive);  // the changes are given up: the backup restores the archive
        return result;
    }
    // The stream is fetched while the archive is still open, because the final size is read from
    // it after the archive has closed.
    HKFile stream = nullptr;
    if (!KFileGetArchiveStream(archive, &stream) || stream == nullptr) {
        KFileCloseUnchangedArchive(archive);  // the error below fails the run
        result.Fold(TargetError(InstallerFormatLocalized(
            "Unable to retrieve the IOUnit for \"%s\". {ContactTechSupport} (KVRTarget::ReleaseTarget)",
            InstallerToSlashes(m_path).c_str())));
        return result;
    }
    // Flush and close both run even when a job has failed, but their errors are folded in only
    // while there is none yet, so the first failure is the one reported.
    if (!KFileFlushArchive(archive) && result.Code() < kError) {
        result.Fold(TargetError(InstallerFormatLocalized("{ErrorVerifying%sonDisk%s} {ContactTechSupport}",
                                                         InstallerToSlashes(m_path).c_str(),
                                                         InstallerGetDiskName(m_path).c_str())));
    }
    if (!KFileCloseArchive(archive) && result.Code() < kError) {
        result.Fold(TargetError(InstallerFormatLocalized("{Error%dClosing%s} {ContactTechSupport}", ArchiveError(),
                                                         InstallerToSlashes(m_path).c_str())));
    }
    // Space is booked only when everything before succeeded and no stop came in meanwhile; the
    // size now includes the tables written by the close.
    if (result.Code() < kError && !engine.IsStopRequested()) result.Fold(ReportConsumedDiskSpace(stream));
    System_Kivra::Stream::CloseUnwritten(stream);  // the archive closed above wrote everything
    return result;
}

// The target deletes itself, so it has to come from new and must not be used after this call. If
// the archive was never opened, there are no jobs to wait for and nothing to close.
InstallerStatus KVRTarget::ReleaseTarget() {
    InstallerStatus result;
    if (m_archive != 0) result = CloseForRelease();
    delete this;
    return result;
}

}  // namespace Installer
}  // namespace Agent
