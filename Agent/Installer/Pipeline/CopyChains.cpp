/*
 * Builds and submits the jobs that copy one file to a repack target. A copy builder opens the
 * source and then picks a route: one pass-through job for a large file, a raw copy of stored bytes
 * between archives, or a list of read, decompress, compress and write jobs. Within a list, last
 * carries the position of the newest job from one adder to the next, and the accumulated status
 * decides whether wiring goes on. A list is submitted only after its steps have succeeded.
 */
#include "Agent/Installer/Pipeline/CopyChains.h"

#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Pipeline/JobAdders.h"
#include "Agent/Installer/Pipeline/ReadJobs.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace Agent {
namespace Installer {

namespace {

using Tarnwell::Jobs::RefPtr;

// Folds a step into the builder's status; true while the chain may go on.
bool Step(InstallerStatus& status, const InstallerStatus& step) {
    // The accumulated status is tested, not the step alone. Codes up to kMessage count as success,
    // so a mere message does not end the chain.
    status.Fold(step);
    return status.Code() <= kMessage;
}

const std::uint8_t* FirstDigest(const RepackSource& from) { return from.digests[0].data(); }

InstallerStatus SubmitOne(InstallerJobController& controller, const RefPtr<Tarnwell::Jobs::Job>& job,
                          const char* refusal, int detail) {
    if (controller.Submit(job)) return InstallerStatus();
    return WiringError(refusal, detail);
}

// The caller opened the file with kOpenStored; it is closed and opened again with kOpenPlain,
// because no decompress job follows on this route. The pieces record repeats the name, digest,
// archive and hint for the job. standsInForRead is true for a file within the job size limit that
// streams all the same; only then does the job get the StandInOpen record with the attributes, and
// the real disc installation setting instead of a fixed true.
InstallerStatus PassThrough(InstallerJobController& controller, const RefPtr<HKFileJobData>& source, HKArchive archive,
                            const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info,
                            bool standsInForRead) {
    source->Close();
    InstallerStatus status =
        OpenSourceFile(*source, from.names[0], FirstDigest(from), archive, kOpenPlain, from.blockIndexHint, -1);
    PieceSource pieces;
    pieces.name = from.names[0];
    pieces.digest = from.digests[0];
    pieces.archive = archive;
    pieces.blockHint = from.blockIndexHint;
    pieces.discInstall = standsInForRead ? IsDiscInstallation() : true;
    StandInOpen standIn{from.names[0], to.attributes};
    RefPtr<Tarnwell::Jobs::Job> job(new PassThroughJob(to.target, to.name, info.weight, info.line, std::move(pieces),
                                                       standsInForRead ? &standIn : nullptr));
    job->SetInput(0, source.get());
    if (status.Code() > kMessage) return status;
    return SubmitOne(controller, job, "Failed to assign work order", kDetailNone);
}

struct SourceSizeResult {
    InstallerStatus status;
    std::uint32_t bytes = 0;
};

// The plain size; installer buffers are 32-bit, so 4 GiB or more is refused.
SourceSizeResult SourceSize(HKFileJobData& source) {
    SourceSizeResult size;
    std::int64_t full = KFileGetFileSize(source.Handle());
    // A negative size means the query failed. The largest size accepted is 4294967295, which just
    // fits the 32-bit field; 4294967296 would wrap to 0 in the cast.
    if (full < 0) {
        size.status = InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dGettingSizeOf%s} (KVRFile::GetFileSize)", int(KFileGetLastError()),
                                     SlashedName(KFileGetFileName(source.Handle())).c_str()));
    } else if (full >= (std::int64_t(1) << 32)) {
        size.status = InstallerStatus::Error(InstallerFormatLocalized(
            "{File%sIsOver4GB} (KVRFile::GetFileSize)", SlashedName(KFileGetFileName(source.Handle())).c_str()));
    } else {
        size.bytes = std::uint32_t(full);
    }
    return size;
}

// A large file for a plain file target streams in pieces even below the job
// size limit: held whole it would cost its size twice (stored and unpacked)
// until written, so memory would grow with the game's largest files. There
// the write job would do nothing the pass-through job does not: no digests,
// padding, size check or packing, and one open file at a time.
bool StreamsInPieces(const RepackDestination& to, const RepackJobInfo& info, std::uint32_t bytes) {
    RepackTarget* target = to.target;
    // An offset or expected size of -1 means none was given. A given size must equal the real one,
    // because this route leaves out the size check: expected 700 with 900 actual bytes keeps the
    // ordinary chain, whose write job receives the expected size.
    return target->IsFlat() && !target->IsArchive() && !target->IsStreaming() && info.offset == -1 && to.padding == 0 &&
           (to.expectedSize == -1 || std::uint32_t(to.expectedSize) == bytes);
}

InstallerStatus CopyChain(bool migration, HKArchive archive, std::uint32_t fileFlags,
                          InstallerJobController& controller, const RepackSource& from, const RepackDestination& to,
                          const RepackJobInfo& info) {
    JobList list;
    RefPtr<HKFileJobData> source(new HKFileJobData);
    InstallerStatus status;
    if (!Step(status, OpenSourceFile(*source, from.names[0], FirstDigest(from), archive, kOpenStored,
                                     from.blockIndexHint, -1))) {
        return status;
    }
    SourceSizeResult size = SourceSize(*source);
    if (!Step(status, size.status)) return status;
    // This limit comes first and holds whatever the target, migration copies included. A file
    // within it may still pass through below, when StreamsInPieces agrees and it exceeds
    // kLargeBuffer; otherwise it gets the job list.
    if (size.bytes > GetInstallerState().jobSizeLimit) {
        return PassThrough(controller, source, archive, from, to, info, false);
    }
    const bool streams = !migration && StreamsInPieces(to, info, size.bytes);
    if (streams && size.bytes > kLargeBuffer) return PassThrough(controller, source, archive, from, to, info, true);
    std::int32_t last = -1;
    bool ok = Step(status, migration ? AddMigrationReadJob(list, last, source.get(), info.line)
                                     : AddReadJob(list, last, source.get(), info.line));
    // The cast relies on AddReadJob having put a ReadJob at last. For migration streams is false,
    // so the job made by AddMigrationReadJob does not reach this cast.
    if (ok && streams) static_cast<ReadJob*>(list.GetJob(last).get())->MarkPieceSized();
    // The source was opened for its stored bytes, so unpacking is wired only when the file is
    // compressed; otherwise the bytes go on as read.
    if (ok && KFileIsCompressed(source->Handle())) {
        ok = Step(status, AddDecompressJob(list, last, *source, archive, 1, info.line));
    }
    ok = ok && Step(status, AddCompressJob(list, last, to.target, size.bytes, fileFlags, 1, info.line));
    ok = ok && Step(status, AddWriteJob(list, last, to.target, WriteSettingsFor(from, to, info), 1, info.line));
    if (!ok) return status;
    status.Fold(SubmitChain(controller, list));
    return status;
}

InstallerStatus ArchiveCopyChain(bool migration, HKArchive archive, std::uint32_t fileFlags,
                                 InstallerJobController& controller, const RepackSource& from,
                                 const RepackDestination& to, const RepackJobInfo& info) {
    RefPtr<HKFileJobData> source(new HKFileJobData);
    InstallerStatus status = OpenSourceFile(*source, from.names[0], FirstDigest(from), archive, kOpenStored,
                                            from.blockIndexHint, to.expectedSize);
    // The second try differs only in passing -1 in place of the expected size, so a file refused
    // because of that argument can still be opened.
    if (status.Code() > kMessage) {
        status =
            OpenSourceFile(*source, from.names[0], FirstDigest(from), archive, kOpenStored, from.blockIndexHint, -1);
    }
    HKArchive target = 0;
    if (status.Code() <= kMessage) status.Fold(to.target->GetKVRArchive(target));
    std::int64_t stored = KFileGetCompressedSize(source->Handle());
    // A raw copy writes the stored bytes as they are, so an expected size is held against the
    // compressed size. For a file of 1000 plain and 400 stored bytes, expected 400 allows the raw
    // copy and expected 1000 does not.
    bool raw = status.Code() <= kMessage && KFileCanCopyFileFast(source->Handle(), target, fileFlags, 0) &&
               (to.expectedSize == -1 || std::int64_t(to.expectedSize) == stored);
    // An error so far is not returned: the ordinary builder opens the source anew and reports its
    // own status. Dropping the reference first lets go of this opening before the next one.
    if (!raw) {
        source = nullptr;
        return migration ? BuildMigrationCopyChain(archive, fileFlags, controller, from, to, info)
                         : BuildCopyChain(archive, fileFlags, controller, from, to, info);
    }
    JobList list;
    std::int32_t last = -1;
    bool ok = Step(status, migration ? AddMigrationReadJob(list, last, source.get(), info.line)
                                     : AddReadJob(list, last, source.get(), info.line));
    // The block entry job attaches the source handle to the buffer. With an offset given it is
    // left out, and the read job feeds the write job directly.
    if (ok && info.offset == -1) ok = Step(status, AddBlockEntryJob(list, last, source.get(), 1, info.line));
    ok = ok && Step(status, AddWriteJob(list, last, to.target, WriteSettingsFor(from, to, info), 1, info.line));
    if (!ok) return status;
    status.Fold(SubmitChain(controller, list));
    return status;
}

}  // namespace

WriteJobSettings WriteSettingsFor(const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info) {
    WriteJobSettings settings;
    settings.destination = to.name;
    settings.input = from.names[0];
    settings.attributes = to.attributes;
    settings.weight = info.weight;
    settings.offset = info.offset;
    settings.expectedSize = to.expectedSize;
    settings.padding = to.padding;
    return settings;
}

InstallerStatus SubmitChain(InstallerJobController& controller, JobList& list) {
    if (controller.SubmitJobList(&list)) return InstallerStatus();
    return WiringError("Failed to assign work order", kDetailGeneral);
}

InstallerStatus BuildCopyChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                               const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info) {
    return CopyChain(false, source, fileFlags, controller, from, to, info);
}

InstallerStatus BuildMigrationCopyChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                        const RepackSource& from, const RepackDestination& to,
                                        const RepackJobInfo& info) {
    return CopyChain(true, source, fileFlags, controller, from, to, info);
}

InstallerStatus BuildKVRCopyChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                  const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info) {
    return ArchiveCopyChain(false, source, fileFlags, controller, from, to, info);
}

// Shares the ChainBuilder signature but opens no source file, so the archive, flags and source
// record are ignored. The job takes its offset and expected size from the other two records, and
// the target travels as input 0.
InstallerStatus SubmitZeroWriteJob(HKArchive, std::uint32_t, InstallerJobController& controller, const RepackSource&,
                                   const RepackDestination& to, const RepackJobInfo& info) {
    RefPtr<Tarnwell::Jobs::Job> job(new ZeroWriteJob(to.name, info.offset, to.expectedSize, info.weight, info.line));
    job->SetInput(0, new RepackTargetData(to.target));
    return SubmitOne(controller, job, "Failed to submit job", kDetailGeneral);
}

}  // namespace Installer
}  // namespace Agent
