/*
 * Turns the inputs of one repack into a file of the target, or starts fetching them beforehand.
 * The converters that process data give RepackWithJobs a chain builder; it locates the first
 * input, may switch to a patch chain if the installer patch table knows the stored file, and
 * queues jobs on the shared controller. The delete marker and the empty file bypass the jobs and
 * act on the target directly. Statuses from successive steps are merged by code, the higher one
 * winning and the later one on a tie. Searches here through the state's archive lists hold
 * searchMutex.
 */
#include "Agent/Installer/Archives/Converters.h"

#include <mutex>

#include "Agent/Installer/Media/MediaChains.h"
#include "Agent/Installer/PatchApply/PatchJobs.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Pipeline/RepackInput.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPatchList.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Read/KFileAvailability.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace Agent {
namespace Installer {

namespace {

// The inputs are pointers to arrays held elsewhere; their values are copied, so that
// RepackWithJobs and PlanInstallerPatch can rewrite the source without touching them. Only input
// 0's block hint is passed on.
RepackSource SourceOf(const RepackInputs& inputs) {
    RepackSource source;
    for (int i = 0; i < kRepackInputs; ++i) {
        source.names[i] = (*inputs.paths)[i];
        source.channels[i] = (*inputs.channels)[i];
        source.digests[i] = (*inputs.digests)[i];
    }
    source.blockIndexHint = static_cast<std::int32_t>((*inputs.blockHints)[0]);
    return source;
}

// The patch that the installer patch table names for the stored file, and
// its base: the file itself, or another file of the channel's and reuse
// archives. True when both were found and the source now describes a patch
// chain (base first, the patch second).
bool PlanInstallerPatch(HKArchive archive, const std::string& name, RepackSource& source, RepackJobInfo& info) {
    InstallerState& state = GetInstallerState();
    // An empty table ends the search before the stored file is opened and its digest fetched.
    if (state.GetInstallerPatchTable().Size() == 0) return false;
    KVRFile stored;
    // Opened by name alone in this one archive; the digest it turns out to have is the key into
    // the patch table.
    if (!stored.Open(name.c_str(), nullptr, archive).IsOk()) return false;
    const Md5 digest = stored.GetMD5();
    const InstallerPatchEntry* entry = state.GetInstallerPatchTable().Find(digest);
    if (entry == nullptr) return false;
    const int channel = source.channels[0];
    bool found = false;
    // For an entry that patches the stored file itself, the base is already at hand and only the
    // patch has to be found. The patch archives are tried from the back of the list, and the patch
    // must match by digest as well as by name. The lock is released at the end of this block,
    // before OpenRepackInput is called.
    if (entry->PatchesItself()) {
        std::lock_guard<std::mutex> lock(state.searchMutex);
        const std::string patch = state.basePath + entry->patchName;
        for (auto it = state.PatchArchives().rbegin(); it != state.PatchArchives().rend() && !found; ++it) {
            KVRFile probe;
            found = it->handle != 0 && probe.Locate(patch.c_str(), entry->patchDigest.data(), it->handle).IsOk();
        }
        if (found) {
            // names[0] needs no change, as the caller has already put the resolved name there.
            source.digests[0] = digest;
            info.baseArchive = archive;
        }
    }
    // Also tried when a self-patching entry's patch was not found, provided that the entry names a
    // base.
    if (!found && !entry->baseName.empty()) {
        KVRFile base;
        std::string resolved;
        OpenRepackInput(entry->baseName, entry->baseDigest.data(), channel, base, resolved);
        // The base counts as found only if it lies in an archive, since the job info needs a
        // handle for it.
        found = base.GetArchive() != 0;
        if (found) {
            source.names[0] = resolved;
            source.digests[0] = entry->baseDigest;
            info.baseArchive = base.GetArchive();
        }
    }
    // Until a base is found neither source nor info is changed, so after false the caller can
    // carry on with its own builder.
    if (!found) return false;
    // The other names are cleared so that the chain has exactly two inputs, 0 the base and 1 the
    // patch. The patch goes in under its name from the table, without basePath.
    for (int i = 1; i < kRepackInputs; ++i) source.names[i].clear();
    source.names[1] = entry->patchName;
    source.digests[1] = entry->patchDigest;
    source.channels[1] = channel;
    return true;
}

}  // namespace

// Gathers what a chain builder needs and calls it. The jobs do the actual work, so an OK status
// here means that they were set up, not that the file is finished.
InstallerStatus Converter::RepackWithJobs(ChainBuilder builder, const RepackInputs& inputs, const RepackOutput& output,
                                          const RepackParams& params, bool resolveFirst) {
    KVRFile located;
    std::string resolved;
    OpenRepackInput((*inputs.paths)[0], (*inputs.digests)[0].data(), (*inputs.channels)[0], located, resolved);
    RepackSource source = SourceOf(inputs);
    if (resolveFirst) source.names[0] = resolved;
    RepackJobInfo info;
    // Planned only for a first input that was found in an archive. On success the converter's own
    // builder is dropped in favour of the patch chain; converters that pass resolveFirst as false
    // keep theirs.
    if (resolveFirst && located.GetArchive() != 0 && PlanInstallerPatch(located.GetArchive(), resolved, source, info)) {
        builder = &BuildPatchChain;
    }
    RepackDestination destination;
    destination.expectedSize = output.expectedSize;
    destination.target = output.target;
    destination.name = *output.name;
    // Files take the repack's own options, else those of their target
    // ("type_and_creator" of a file target).
    destination.attributes = output.options->empty() ? GetInstallerState().repackTargetOptions : *output.options;
    info.line = params.line;
    info.weight = params.installDuration;
    info.offset = params.offset;
    // A base chosen by PlanInstallerPatch takes precedence over the repack's source archive.
    if (info.baseArchive == 0) info.baseArchive = params.sourceArchive;
    const std::uint32_t flags = output.target->GetFileFlags(*output.name, 1);
    InstallerJobController& controller = GetInstallerJobController();
    InstallerStatus status = builder(located.GetArchive(), flags, controller, source, destination, info);
    // Keeps the queue bounded: once the controller is above its high-water mark, jobs are drained
    // before more can be added. A builder that failed skips this and its status is returned at
    // once.
    if (status.Code() <= kWarning && controller.IsAboveHighWater()) {
        InstallerStatus drained = GetInstallerEngine().DrainJobs(true);
        if (drained.Code() >= status.Code()) status = drained;
    }
    return status;
}

InstallerStatus Converter::WriteBuffer(RepackTarget* target, const Tarnwell::Util::Buffer& buffer,
                                       const std::string& name, const std::string& sourceName,
                                       const std::string& options) {
    // Once Open has succeeded, the file goes through exactly one of Close and Abort, even after a
    // failed write. An empty buffer skips the write but is still opened and closed, which is how
    // an empty file comes about.
    HKFile file = nullptr;
    InstallerStatus status = target->Open(name, sourceName, buffer.size, options, 0, file);
    if (status.Code() > kWarning) return status;
    if (buffer.size != 0) {
        InstallerStatus written = target->Write(file, buffer.data, buffer.size, -1);
        if (written.Code() >= status.Code()) status = written;
    }
    // A status up to kMessage still completes the file; a higher one abandons it.
    InstallerStatus closed = status.Code() > kMessage ? target->Abort(file) : target->Close(file);
    if (closed.Code() >= status.Code()) status = closed;
    return status;
}

// Looks through the channel's archives from the back and asks for the first match to be made
// local. An empty path is fine and does nothing. If no archive has the file, the status of the
// last attempt is returned, or OK if none was tried.
InstallerStatus Converter::Preload(const std::string& path, const std::uint8_t* digest, int channel) {
    if (path.empty()) return InstallerStatus();
    InstallerState& state = GetInstallerState();
    std::lock_guard<std::mutex> lock(state.searchMutex);
    const SearchList& list = state.GetSearchArchives(channel);
    const std::string name = state.basePath + path;
    const bool anyContent = IsNoDigest(digest);
    InstallerStatus status;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const ArchiveEntry& entry = **it;
        const bool extra =
            entry.priority == InstallerState::kReusePriority || entry.priority == InstallerState::kPatchPriority;
        // Without a digest a file is matched by name alone, so reuse and patch archives are left
        // out; they are searched only when the content can be compared. Entries with a 0 handle
        // have nothing to search.
        if ((extra && anyContent) || entry.handle == 0) continue;
        KVRFile file;
        status = file.Open(name.c_str(), anyContent ? nullptr : digest, entry.handle);
        if (!status.IsOk()) continue;
        int outcome = 0;
        // A failed request only yields a message, so it doesn't stop the preload phase as an error
        // would.
        if (!KFileMakeOpenFileLocal(file.GetHandle(), false, &outcome, nullptr, 0)) {
            const std::string where = MakeFormattedString("%s : %s", file.GetArchiveName().c_str(), name.c_str());
            InstallerStatus message(kMessage,
                                    InstallerFormatLocalized("{ErrorReading%s} (Converter::Preload)", where.c_str()));
            if (message.Code() >= status.Code()) status = message;
        }
        return status;
    }
    return status;
}

InstallerStatus PassthroughConverter::Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) {
    return RepackWithJobs(&BuildCopyChain, i, o, p);
}

InstallerStatus KivraCopyConverter::Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) {
    return RepackWithJobs(&BuildKVRCopyChain, i, o, p);
}

InstallerStatus OggConverter::Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) {
    return RepackWithJobs(&BuildOggChain, i, o, p);
}

InstallerStatus PatchConverter::Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) {
    // The false keeps input 0's name as written and rules out a switch to an installer patch, as
    // this repack already is a patch chain.
    return RepackWithJobs(&BuildPatchChain, i, o, p, false);
}

InstallerStatus CopyPatchConverter::Repack(const RepackInputs& i, const RepackOutput& o, const RepackParams& p) {
    // Input 0 is resolved here, unlike in PatchConverter, so a matching entry of the installer
    // patch table replaces this chain with the plain patch chain.
    return RepackWithJobs(&BuildCopyPatchChain, i, o, p);
}

InstallerStatus DeleteMarkerConverter::Repack(const RepackInputs&, const RepackOutput& o, const RepackParams&) {
    HKArchive archive = 0;
    InstallerStatus status = o.target->GetKVRArchive(archive);
    if (status.Code() > kWarning) return status;
    const char* name = o.name->c_str();
    // The marker is tried first, and only if that fails is the existing file deleted and the
    // marker tried once more. A successful return still carries any warning from GetKVRArchive.
    if (KFileCreateDeleteMarker(archive, name)) return status;
    // Whatever holds the name goes first; the marker's answer is the one that counts.
    (void)KFileDeleteFile(archive, name, 0);
    if (KFileCreateDeleteMarker(archive, name)) return status;
    return InstallerStatus::Error(
        InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (DeleteMarkerConverter::Repack)",
                                 InstallerToSlashes(InstallerGetArchiveName(archive)).c_str()),
        kDetailOpen);
}

InstallerStatus EmptyFileConverter::Repack(const RepackInputs&, const RepackOutput& o, const RepackParams&) {
    // The unfilled buffer makes WriteBuffer skip its write step. The options are passed as given,
    // without the fall-back to the target's options that RepackWithJobs has.
    Tarnwell::Util::Buffer empty;
    return WriteBuffer(o.target, empty, *o.name, std::string(), *o.options);
}

}  // namespace Installer
}  // namespace Agent
