/*
 * Runs the jobs that read source files, and the policy that decides whether a failed read is tried
 * again. ReadJob fetches the stored bytes into one buffer for the next job, while PassThroughJob
 * copies plain bytes straight to the target through a PieceStream. Both rely on ReadRetryPolicy,
 * the second by way of the stream; its reopen flag tells the reading loop to reopen the source
 * archive before the next attempt. PassThroughJob uses the last answer to tell a failed read from
 * a failed write, and so whether to abort or close the target.
 */
#include "Agent/Installer/Pipeline/ReadJobs.h"

#include <vector>

#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/Pipeline/WriteJobs.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {
namespace Installer {

namespace {

int LastFileError() { return static_cast<int>(Tarnwell::File::GetLastError()); }

bool StopOrAbort() { return GetInstallerEngine().ShouldJobsGiveUp(); }

// Without a product the run does not count as a streaming patch.
bool StreamingPatch() {
    BaseProductSpecific* product = GetInstallerEngine().Product();
    return product != nullptr && product->IsStreamingPatch();
}

}  // namespace

bool IsDiscInstallation() {
    InstallerProductData& data = GetInstallerProductData();
    return !data.Has("Web_Install") && !data.Has("Discless_Install");
}

// True only when the disc was away and has come back, so that another read makes sense. A volume
// that is still mounted gives false, since the read then failed for some other reason than a
// missing disc.
bool CheckInstallMedia(RetryState&, bool discInstall, bool& reopen) {
    InstallerProductData& data = GetInstallerProductData();
    if (!discInstall || !data.Has("MacOS_InstallerData")) return false;
    std::vector<std::string> fields;
    InstallerSplitString(data.Expand("{MacOS_InstallerData}"), ':', fields);
    // The expanded value is split at colons: in "a:Vol:Dir" the volume is Vol and the path Dir.
    // The first field is not used, and absent ones become empty.
    std::string volume = fields.size() > 1 ? fields[1] : std::string();
    std::string path = fields.size() > 2 ? fields[2] : std::string();
    if (!InstallerFindVolume(volume, path).empty()) return false;
    if (InstallerWaitForDisc(volume, path).empty()) return false;
    reopen = true;
    return true;
}

// The first failure is retried at once, the second is logged and starts the clock, and later ones
// are retried only after CheckInstallMedia has seen a disc return. Without disc media the third
// failure therefore ends the reading. The state must live as long as the attempts on one read, as
// it carries their count and start time.
int ReadRetryPolicy(RetryState& state, const InstallerStatus& status, bool discInstall, bool& reopen) {
    int n = ++state.failures;
    if (n == 1) return kRetryRead;
    if (n == 2) {
        if (StopOrAbort() || StreamingPatch()) return kRetryGiveUp;
        GetInstallLog().AddEntry(MakeFormattedString("Error encountered. Retrying: %s", status.Message().c_str()));
        state.secondFailureTime = std::int32_t(Tarnwell::Time::GetTickSeconds());
        return kRetryRead;
    }
    // The 50th failure skips the stop and time checks and depends on the disc alone.
    if (n == 50) return CheckInstallMedia(state, discInstall, reopen) ? kRetryRead : kRetryGiveUp;
    if (StopOrAbort()) return kRetryGiveUp;
    // With the second failure at tick 100, a failure at 160 still goes on to the media check,
    // while one at 161 times out.
    if (std::int32_t(Tarnwell::Time::GetTickSeconds()) - state.secondFailureTime > 60) return kRetryTimedOut;
    return CheckInstallMedia(state, discInstall, reopen) ? kRetryRead : kRetryGiveUp;
}

void ReopenSourceArchive(HKFile file) {
    HKArchive archive = KFileGetSourceArchiveHandle(file);
    if (archive == 0) (void)KFileGetFileArchive(file, &archive);  // none leaves it 0
    // A source that cannot be reopened fails the read that follows.
    if (archive != 0) (void)KFileReopenArchive(archive);
}

// Empty for a source that belongs to no archive; callers then name the file itself or pass the
// empty name on.
std::string SourceArchiveName(HKFile file) {
    HKArchive archive = KFileGetSourceArchiveHandle(file);
    if (archive == 0) (void)KFileGetFileArchive(file, &archive);  // none leaves it 0
    char name[1024] = {0};
    if (archive == 0 || !KFileGetArchiveName(archive, name, sizeof name)) return std::string();
    return name;
}

bool ReadJob::Execute() {
    auto* input = static_cast<HKFileJobData*>(GetInput(0));
    HKFile file = input->Handle();
    std::int64_t stored = KFileGetCompressedSize(file);
    // Sized for the stored bytes, which may be compressed; a size of zero or less gives an empty
    // buffer.
    Tarnwell::Jobs::RefPtr<ByteBuffer> output(new ByteBuffer(stored > 0 ? std::uint32_t(stored) : 0));
    bool disc = IsDiscInstallation();
    RetryState retry;
    bool reopen = false;
    int answer = kRetryRead;
    while (answer == kRetryRead) {
        if (reopen) {
            ReopenSourceArchive(file);
            reopen = false;
        }
        KFileSetFilePosition(file, 0, 0);
        std::uint32_t got = 0;
        // A short read counts as a failure. The output is set only after a full read, so a failed
        // job hands on no partial data.
        if (KFileReadFile(file, output->data, output->size, &got) && got == output->size) {
            SetOutput(output.get());
            return true;
        }
        answer = ReadRetryPolicy(retry, InstallerStatus(), disc, reopen);
    }
    std::string name = KFileGetFileName(file);
    std::string archive = SourceArchiveName(file);
    Fail(MakeFormattedString("WARNING: error %d reading %s from disk ", LastFileError(), SlashedName(name).c_str()),
         MediaErrorMessage(" {ContactTechSupport} (ReadJob::Execute)", name, archive.empty() ? name : archive));
    return false;
}

PassThroughJob::PassThroughJob(RepackTarget* target, std::string name, float weight, std::uint32_t line,
                               PieceSource source, const StandInOpen* standIn)
    : InstallerJob(1, line),
      m_target(target),
      m_name(std::move(name)),
      m_weight(weight),
      m_source(std::move(source)),
      m_standsInForRead(standIn != nullptr),
      m_standIn(standIn ? *standIn : StandInOpen()) {}

InstallerStatus PassThroughJob::OpenTarget(std::uint32_t size, HKFile& target) {
    if (!m_standsInForRead) return m_target->Open(m_name, std::string(), size, std::string(), 0, target);
    InstallerStatus opened =
        m_target->Open(m_name, m_standIn.input, size, m_standIn.attributes, kOpenTargetForJobs, target);
    // As the write job: the file is as long as its data, whatever it held.
    if (opened.Code() > kMessage || target == nullptr || KFileSetFileSize(target, size, 0)) return opened;
    return InstallerStatus::Error(InstallerFormatLocalized(
        "{ErrorWriting%s} {ContactTechSupport} (PassThroughJob::OpenTarget)", InstallerToSlashes(m_name).c_str()));
}

// The writer keeps a window of pieces in flight and writes them in order.
bool PassThroughJob::Copy(HKFile source, HKFile target, std::uint64_t size, int& retryAnswer) {
    constexpr std::uint64_t kWindow = PieceStream::kWindow;
    Tarnwell::Jobs::RefPtr<PieceStream> stream(new PieceStream(m_source, size));
    const std::uint64_t pieces = stream->PieceCount();
    // With 6 pieces, 0 to 3 start here; writing piece 0 frees slot 0 for piece 4, writing piece 1
    // frees slot 1 for piece 5, and no more are launched after that.
    for (std::uint64_t piece = 0; piece < pieces && piece < kWindow; ++piece) stream->Launch(piece);
    for (std::uint64_t piece = 0; piece < pieces; ++piece) {
        std::uint32_t count = 0;
        const std::uint8_t* bytes = stream->Await(piece, source, count, retryAnswer);
        // Pieces still in flight may be left behind: their jobs hold references to the stream,
        // which keep its slots alive until they end.
        if (bytes == nullptr) return false;
        InstallerStatus wrote = m_target->Write(target, bytes, count, -1);
        // Warnings do not stop the copy.
        if (wrote.Code() > kWarning) {
            ReportStatus(wrote);
            // Tells Execute that the reading was not at fault, so it neither aborts the target nor
            // reports a second failure.
            retryAnswer = kRetryRead;
            return false;
        }
        // Only after the write, because the new piece overwrites the buffer that bytes points to.
        if (piece + kWindow < pieces) stream->Launch(piece + kWindow);
    }
    return true;
}

void PassThroughJob::ReadFailed(HKFile source, int answer) {
    std::string name = KFileGetFileName(source);
    std::string archive = SourceArchiveName(source);
    if (m_standsInForRead) {
        Fail(MakeFormattedString("WARNING: error %d reading %s from disk ", LastFileError(), SlashedName(name).c_str()),
             MediaErrorMessage(" {ContactTechSupport} (ReadJob::Execute)", name, archive.empty() ? name : archive));
    } else if (answer == kRetryTimedOut && CurrentTargetIsStreaming()) {
        WarnAndDetach(
            MakeFormattedString("WARNING: error %d reading %s from disk ", LastFileError(), SlashedName(name).c_str()));
    } else {
        ReportStatus(InstallerStatus::Error(
            MediaErrorMessage(" {ContactTechSupport} (PassThroughJob::Execute)", name, archive), kDetailNone));
    }
}

bool PassThroughJob::Execute() {
    HKFile source = static_cast<HKFileJobData*>(GetInput(0))->Handle();
    std::int64_t size = KFileGetFileSize(source);
    HKFile target = nullptr;
    InstallerStatus opened = OpenTarget(std::uint32_t(size < 0 ? 0 : size), target);
    if (opened.Code() > kMessage) {
        ReportStatus(opened);
        return false;
    }
    int answer = kRetryRead;
    // A negative size is taken as 0: no piece is launched, and the copy succeeds with an empty
    // target.
    bool copied = Copy(source, target, std::uint64_t(size < 0 ? 0 : size), answer);
    // Advanced for failed copies too, so the file's share of the progress is not lost.
    AdvanceProgress(m_weight);
    // A failed read leaves no partial file: the file it replaces stays when
    // the failure is nonfatal. Only a streaming target that gave up waiting
    // keeps what it has, as the rest of the file streams in later.
    const bool readFailed = !copied && answer != kRetryRead;
    // Must match the detaching case in ReadFailed, or a file reported as detached would have been
    // aborted here.
    const bool detached = answer == kRetryTimedOut && !m_standsInForRead && CurrentTargetIsStreaming();
    if (readFailed && !detached) {
        // The failed read is what the run reports; an aborted file is never committed.
        (void)m_target->Abort(target);
    } else {
        InstallerStatus closed = m_target->Close(target);
        // After a failed copy the close status is dropped, as the earlier failure is the one to
        // report.
        if (copied && closed.IsError()) {
            ReportStatus(closed);
            return false;
        }
    }
    // Reached with copied false after a failed write, which Copy has already reported.
    if (!readFailed) return copied;
    ReadFailed(source, answer);
    return false;
}

}  // namespace Installer
}  // namespace Agent
