/*
 * Builds and runs the job chains that turn a base and its patches into a packed file in the
 * target. BuildPatchChain reads the first patch; PatchSetupJob, with those bytes at hand, decides
 * whether to read the base and links one PatchJob per patch, each working on the output of the one
 * before, then packing and writing. A first patch too large for memory goes to CopyPatchJob, which
 * streams it. BuildCopyPatchChain is the short route for a single patch without a base. A list is
 * submitted only after each of its steps has been added, so a failed step starts nothing.
 */
#include "Agent/Installer/PatchApply/PatchJobs.h"

#include <vector>

#include "Agent/Installer/PatchApply/PatchApply.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Pipeline/JobAdders.h"
#include "Agent/Installer/Pipeline/ReadJobs.h"
#include "Agent/Installer/Pipeline/RepackInput.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Source/Packages/Util/Patch/Patch.h"
#include "Tarnwell/Sys/Error/ErrorList.h"

namespace Agent {
namespace Installer {

namespace {

using Tarnwell::Jobs::RefPtr;

// Folds the step into the running status and tells whether to go on. The test reads the folded
// status, not the step alone.
bool Step(InstallerStatus& status, const InstallerStatus& step) {
    status.Fold(step);
    return status.Code() <= kMessage;
}

// Turns the "no digest" marker into a null pointer. Otherwise the pointer leads into `from`, which
// must outlive its use.
const std::uint8_t* DigestOf(const RepackSource& from, int i) {
    return IsNoDigest(from.digests[i].data()) ? nullptr : from.digests[i].data();
}

int FirstPatchIndex(const RepackSource& from) {
    // Slot 0 is the base, so the search starts at 1 and a result of 0 can mean "no patch". With
    // slots 1 and 2 empty and slot 3 named, the result is 3.
    for (int i = 1; i < RepackSource::kInputs; ++i) {
        if (!from.names[i].empty()) return i;
    }
    return 0;
}

// Opens input i where it lies (its archive, or a loose file) for its stored bytes.
InstallerStatus OpenInput(const RepackSource& from, int i, HKArchive known, RefPtr<HKFileJobData>& record,
                          HKArchive& archive) {
    std::string name = from.names[i];
    archive = known;
    // A known archive skips the lookup. Otherwise OpenRepackInput gets `name` by reference along
    // with the located file, and the open below uses both. An archive still 0 after that means a
    // loose file.
    if (archive == 0) {
        KVRFile located;
        OpenRepackInput(from.names[i], from.digests[i].data(), from.channels[i], located, name);
        archive = located.GetArchive();
    }
    record = new HKFileJobData;
    // Opened for the stored bytes; unpacking is left to the job that AddInputReads adds.
    return OpenSourceFile(*record, name, DigestOf(from, i), archive, kOpenStored, -1, -1);
}

// Read, and unpack when stored compressed; `last` is the chain's end.
InstallerStatus AddInputReads(JobList& list, std::int32_t& last, const RefPtr<HKFileJobData>& record, HKArchive archive,
                              std::uint32_t line) {
    InstallerStatus status;
    if (!Step(status, AddReadJob(list, last, record.get(), line))) return status;
    // The unpacking job exists only for compressed input. `last` moves along with each job added,
    // so callers link to it without knowing which kind ended the chain. The record must already be
    // open, for its handle is asked here.
    if (KFileIsCompressed(record->Handle())) status.Fold(AddDecompressJob(list, last, *record, archive, 1, line));
    return status;
}

InstallerStatus SubmitAlone(InstallerJobController& controller, const RefPtr<Tarnwell::Jobs::Job>& job) {
    if (controller.Submit(job)) return InstallerStatus();
    return WiringError("Failed to assign work order", kDetailGeneral);
}

}  // namespace

bool PatchNeedsBase(const ByteBuffer& patch) { return PatchNeedsOldFile(patch.data, patch.size); }

InstallerStatus AddPatchJob(JobList& list, std::int32_t& index, std::int32_t base, ByteBuffer* patch,
                            std::int32_t patchChain, const std::string& name, std::uint32_t line) {
    RefPtr<InstallerJob> job(new PatchJob(line));
    // An empty buffer stands for the missing base, because PatchJob::Execute reads base->data
    // without a null test.
    if (base < 0) job->SetInput(0, new ByteBuffer);
    if (patch != nullptr) job->SetInput(1, patch);
    job->SetInput(2, new PatchJobParams(name));
    std::int32_t added = -1;
    // Links the base's output to input 0. `base` and `patchChain` are taken by value, so a caller
    // may pass the same variable for `index` as well, as both chain builders do.
    InstallerStatus status = AddLinkedJob(list, job, base, 0, added);
    // A job that never got into the list leaves the caller's index as it was.
    if (added >= 0) index = added;
    // Patch bytes still to be read arrive through a second link, into input 1; bytes given
    // directly were already set there above.
    if (status.IsOk() && patch == nullptr && !list.Connect(patchChain, added, 1)) {
        status.Fold(WiringError("Failed to connect jobs", kDetailGeneral));
    }
    return status;
}

InstallerStatus BuildCopyPatchChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                    const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info) {
    RefPtr<HKFileJobData> patch(new HKFileJobData);
    InstallerStatus status;
    if (!Step(status, OpenSourceFile(*patch, from.names[0], DigestOf(from, 0), source, kOpenStored, -1, -1))) {
        return status;
    }
    const std::int64_t size = KFileGetFileSize(patch->Handle());
    JobList list;
    std::int32_t last = -1;
    if (!Step(status, AddInputReads(list, last, patch, source, info.line))) return status;
    // The -1 gives the patch job an empty base, and the reads just added feed its patch input.
    if (!Step(status, AddPatchJob(list, last, -1, nullptr, last, from.names[0], info.line))) return status;
    // The hint is the size of the patch file as stored; an unknown or empty size becomes 0 rather
    // than wrapping to a huge unsigned value.
    const std::uint32_t hint = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    if (!Step(status, AddCompressJob(list, last, to.target, hint, fileFlags, 1, info.line))) return status;
    if (!Step(status, AddWriteJob(list, last, to.target, WriteSettingsFor(from, to, info), 1, info.line)))
        return status;
    status.Fold(SubmitChain(controller, list));
    return status;
}

InstallerStatus BuildPatchChain(HKArchive, std::uint32_t, InstallerJobController& controller, const RepackSource& from,
                                const RepackDestination& to, const RepackJobInfo& info) {
    const int first = FirstPatchIndex(from);
    // Without a patch there is nothing to build: the status is a success and no job is submitted.
    if (first == 0) return InstallerStatus();
    RefPtr<HKFileJobData> patch;
    HKArchive archive = 0;
    InstallerStatus status = OpenInput(from, first, 0, patch, archive);
    if (status.Code() > kMessage) return status;
    const std::int64_t size = KFileGetFileSize(patch->Handle());
    // The size is that of the stored, perhaps compressed, file. A file of exactly 104857600 bytes
    // still takes the in-memory route.
    if (size > kLargestPatchInMemory) {
        // Streamed as it is: the copy reads the file's plain bytes.
        const std::string name = KFileGetFileName(patch->Handle());
        // The record is reopened in plain mode because CopyPatchJob reads straight from the
        // handle, with no unpacking job in between. The name has to be taken before this Close.
        patch->Close();
        status = OpenSourceFile(*patch, name, DigestOf(from, first), archive, kOpenPlain, -1, -1);
        if (status.Code() > kMessage) return status;
        // The job keeps the target as a bare pointer, so the target must outlive it.
        RefPtr<Tarnwell::Jobs::Job> copy(new CopyPatchJob(to.target, to.name, info.line));
        copy->SetInput(0, patch.get());
        status.Fold(SubmitAlone(controller, copy));
        return status;
    }
    RefPtr<PatchSetupData> setup(new PatchSetupData);
    // The setup holds its own copies, since the job runs from the controller and cannot count on
    // this call's arguments still being there.
    setup->source = from;
    setup->firstPatch = first;
    setup->destination = to;
    setup->info = info;
    JobList list;
    std::int32_t last = -1;
    if (!Step(status, AddInputReads(list, last, patch, archive, info.line))) return status;
    RefPtr<InstallerJob> job(new PatchSetupJob(info.line));
    job->SetInput(1, setup.get());
    // The plain bytes of the first patch arrive in input 0 through this link; input 1 was set by
    // hand above.
    if (!Step(status, AddLinkedJob(list, job, last, 0, last))) return status;
    status.Fold(SubmitChain(controller, list));
    return status;
}

InstallerStatus PatchSetupJob::Build(const PatchSetupData& setup, ByteBuffer* firstPatch) {
    const RepackSource& from = setup.source;
    const RepackDestination& to = setup.destination;
    const std::uint32_t line = setup.info.line;
    JobList list;
    InstallerStatus status;
    std::int32_t base = -1;
    // When the first patch carries its whole result, `base` stays -1, the base file is never
    // opened and AddPatchJob supplies an empty one.
    if (PatchNeedsBase(*firstPatch)) {
        RefPtr<HKFileJobData> record;
        HKArchive archive = 0;
        if (!Step(status, OpenInput(from, 0, setup.info.baseArchive, record, archive))) return status;
        if (!Step(status, AddInputReads(list, base, record, archive, line))) return status;
    }
    std::int32_t previous = -1;
    // The first patch is already in memory, so its bytes go in directly and the chain index for
    // them is -1.
    if (!Step(status, AddPatchJob(list, previous, base, firstPatch, -1, from.names[setup.firstPatch], line))) {
        return status;
    }
    // Each later patch works on the result of the one before it, so slot order is the order of
    // application. With patches in slots 1, 2 and 4, slot 1 is applied to the base, slot 2 to that
    // result and slot 4 to the next.
    for (int i = setup.firstPatch + 1; i < RepackSource::kInputs; ++i) {
        if (from.names[i].empty()) continue;
        RefPtr<HKFileJobData> record;
        HKArchive archive = 0;
        if (!Step(status, OpenInput(from, i, 0, record, archive))) return status;
        // Every patch gets its own read chain, starting from -1; it meets the main chain only in
        // the patch job.
        std::int32_t read = -1;
        if (!Step(status, AddInputReads(list, read, record, archive, line))) return status;
        if (!Step(status, AddPatchJob(list, previous, previous, nullptr, read, from.names[i], line))) return status;
    }
    const std::uint32_t flags = to.target->GetFileFlags(to.name, 1);
    if (!Step(status, AddCompressJob(list, previous, to.target, 1, flags, 1, line))) return status;
    WriteJobSettings settings = WriteSettingsFor(from, to, setup.info);
    settings.padding = 0;
    if (!Step(status, AddWriteJob(list, previous, to.target, settings, 1, line))) return status;
    status.Fold(SubmitChain(GetInstallerJobController(), list));
    return status;
}

bool PatchSetupJob::Execute() {
    auto* firstPatch = static_cast<ByteBuffer*>(GetInput(0));
    auto* setup = static_cast<PatchSetupData*>(GetInput(1));
    InstallerStatus status = Build(*setup, firstPatch);
    // The two limits differ: a status is reported only above kWarning, but the job succeeds only
    // up to kMessage.
    if (status.Code() > kWarning) ReportStatus(status);
    return status.Code() <= kMessage;
}

bool PatchJob::Execute() {
    auto* base = static_cast<ByteBuffer*>(GetInput(0));
    auto* patch = static_cast<ByteBuffer*>(GetInput(1));
    auto* params = static_cast<PatchJobParams*>(GetInput(2));
    RefPtr<ByteBuffer> output(new ByteBuffer);
    InstallerStatus status =
        InstallerApplyPatchBuffer(params->name.c_str(), base->data, base->size, patch->data, patch->size, *output);
    // Anything below kError counts as applied, and the output becomes the next job's input: the
    // base of a later patch or the bytes to pack.
    if (status.Code() < kError) {
        SetOutput(output.get());
        return true;
    }
    ReportStatus(status);
    return false;
}

// The first piece decides: a delta cannot be applied piecewise.
bool CopyPatchJob::Copy(HKFile source, HKFile target, int& retryAnswer) {
    std::vector<std::uint8_t> piece(kPieceSize);
    // One retry state serves the whole file, not each piece.
    RetryState retry;
    bool first = true;
    for (;;) {
        bool reopen = false;
        std::uint32_t got = 0;
        if (!KFileReadFile(source, piece.data(), kPieceSize, &got)) {
            InstallerStatus failed = InstallerStatus::Error(std::string(), kDetailRead);
            retryAnswer = ReadRetryPolicy(retry, failed, true, reopen);
            // Only kRetryRead tries again. Any other answer goes back to Execute, which words the
            // failure by it.
            if (retryAnswer != kRetryRead) return false;
            if (reopen) ReopenSourceArchive(source);
            continue;
        }
        // A successful read of no bytes is the end of the file, so an empty file copies as a
        // success.
        if (got == 0) return true;
        if (first) {
            // Cleared before the test, so later pieces, which may start with any bytes, are never
            // taken for the head of a patch.
            first = false;
            std::unique_ptr<Tarnwell::Patch::Patch> patch = Tarnwell::Patch::OpenPatchFromMemory(piece.data(), got);
            if (patch) {
                ReportStatus(
                    InstallerStatus(kError,
                                    InstallerFormatLocalized("{ErrorApplyingPatch%s} ", m_name.c_str()) +
                                        InstallerFormatLocalized(
                                            "(Unknown patch type: %d.) {ContactTechSupport} (CopyPatchJob::Execute)",
                                            static_cast<int>(patch->GetTransformType())),
                                    StatusDetail{kDetailNone, {}}));
                // Tells Execute that the failure has already been reported, so it adds no second
                // message.
                retryAnswer = -1;
                return false;
            }
        }
        InstallerStatus written = m_target->Write(target, piece.data(), got, -1);
        if (written.Code() > kWarning) {
            ReportStatus(written);
            retryAnswer = -1;
            return false;
        }
    }
}

bool CopyPatchJob::Execute() {
    HKFile source = static_cast<HKFileJobData*>(GetInput(0))->Handle();
    const std::int64_t size = KFileGetFileSize(source);
    HKFile target = nullptr;
    InstallerStatus opened = m_target->Open(m_name, std::string(), size > 0 ? static_cast<std::uint32_t>(size) : 0,
                                            std::string(), 0, target);
    if (opened.Code() > kMessage) {
        ReportStatus(opened);
        return false;
    }
    int retryAnswer = -1;
    const bool copied = Copy(source, target, retryAnswer);
    // Closed whether or not the copy worked, so no handle stays open. A failed close is reported
    // only after a good copy; otherwise the earlier failure is the one to tell.
    InstallerStatus closed = m_target->Close(target);
    if (copied && closed.IsError()) {
        ReportStatus(closed);
        return false;
    }
    // Past this point only read failures remain: a finished copy returns true, and a negative
    // answer was reported inside Copy.
    if (copied || retryAnswer < 0) return copied;
    const std::string name = KFileGetFileName(source);
    const int error = static_cast<int>(Tarnwell::File::GetLastError());
    // A read that timed out while the target is streaming ends in a warning and a detach instead
    // of a reported error.
    if (retryAnswer == kRetryTimedOut && m_target->IsStreaming()) {
        WarnAndDetach(MakeFormattedString("WARNING: error %d reading %s from disk ", error, SlashedName(name).c_str()));
        return false;
    }
    ReportStatus(InstallerStatus::Error(
        MediaErrorMessage(" {ContactTechSupport} (CopyPatchJob::Execute)", name, SourceArchiveName(source)),
        kDetailOpen));
    return false;
}

}  // namespace Installer
}  // namespace Agent
