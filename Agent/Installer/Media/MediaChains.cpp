/*
 * Builds the job chains for two media repacks, Ogg to WAV and DDS to red mip. Each one opens and
 * reads input 0, unpacks it if needed, converts it, then adds the compress and write jobs. The
 * variable last is threaded through the adders to link each job to the one before, so the order of
 * the calls is the order of the chain. The controller sees nothing until SubmitChain, so an early
 * return starts no job.
 */
#include "Agent/Installer/Media/MediaChains.h"

#include "Agent/Installer/Media/MediaJobs.h"
#include "Agent/Installer/Pipeline/JobAdders.h"
#include "Agent/Installer/Pipeline/RepackInput.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"

namespace Agent {
namespace Installer {

namespace {

using Tarnwell::Jobs::RefPtr;

// Tests the folded status, not just the new step, so codes up to kMessage are kept for the caller
// and let the chain go on.
bool Step(InstallerStatus& status, const InstallerStatus& step) {
    status.Fold(step);
    return status.Code() <= kMessage;
}

// Returns null when no digest is recorded; otherwise the pointer refers into from, which must
// outlive its use.
const std::uint8_t* FirstDigest(const RepackSource& from) {
    return IsNoDigest(from.digests[0].data()) ? nullptr : from.digests[0].data();
}

// Opens input 0 and adds its read (and unpacking) jobs.
InstallerStatus ReadSource(JobList& list, std::int32_t& last, RefPtr<HKFileJobData>& record, HKArchive source,
                           const RepackSource& from, std::uint32_t line) {
    record = new HKFileJobData;
    InstallerStatus status;
    if (!Step(status, OpenSourceFile(*record, from.names[0], FirstDigest(from), source, kOpenStored, -1, -1))) {
        return status;
    }
    if (!Step(status, AddReadJob(list, last, record.get(), line))) return status;
    // Whether the entry is stored compressed can be asked only once it is open, so the unpacking
    // job is decided here.
    if (KFileIsCompressed(record->Handle())) status.Fold(AddDecompressJob(list, last, *record, source, 1, line));
    return status;
}

InstallerStatus AddConversion(JobList& list, std::int32_t& last, const RefPtr<InstallerJob>& job) {
    return AddLinkedJob(list, job, last, 0, last);
}

}  // namespace

InstallerStatus BuildOggChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                              const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info) {
    JobList list;
    std::int32_t last = -1;
    RefPtr<HKFileJobData> record;
    InstallerStatus status = ReadSource(list, last, record, source, from, info.line);
    if (status.Code() > kMessage) return status;
    if (!Step(status, AddConversion(list, last, new OggVorbisToWavJob(info.line)))) return status;
    // The compressed flag is added whatever the caller's flags say. The length of the WAV is not
    // known while the chain is being built.
    if (!Step(status, AddCompressJob(list, last, to.target, 1, fileFlags | kEntryCompressed, 1, info.line))) {
        return status;
    }
    if (!Step(status, AddWriteJob(list, last, to.target, WriteSettingsFor(from, to, info), 1, info.line)))
        return status;
    status.Fold(SubmitChain(controller, list));
    return status;
}

InstallerStatus BuildRedMipChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                 const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info) {
    JobList list;
    std::int32_t last = -1;
    RefPtr<HKFileJobData> record;
    InstallerStatus status = ReadSource(list, last, record, source, from, info.line);
    if (status.Code() > kMessage) return status;
    if (KFileGetFileSize(record->Handle()) < 0) {
        return InstallerStatus::Error(std::string("Couldn't size the texture of a red mip file."), kDetailOpen);
    }
    if (!Step(status, AddConversion(list, last, new RedMipExtractorJob(info.redMipSize, info.line)))) return status;
    // A zero or negative expected size becomes a hint of 0; a plain cast would turn -1 into
    // 4294967295.
    const std::uint32_t hint = to.expectedSize > 0 ? static_cast<std::uint32_t>(to.expectedSize) : 0;
    if (!Step(status, AddCompressJob(list, last, to.target, hint, fileFlags, 1, info.line))) return status;
    WriteJobSettings settings = WriteSettingsFor(from, to, info);
    // Overrides the padding from WriteSettingsFor, which the Ogg chain keeps.
    settings.padding = 0;
    if (!Step(status, AddWriteJob(list, last, to.target, settings, 1, info.line))) return status;
    status.Fold(SubmitChain(controller, list));
    return status;
}

}  // namespace Installer
}  // namespace Agent
