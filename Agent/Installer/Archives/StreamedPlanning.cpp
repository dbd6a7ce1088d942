// Where each entry of a streamed target archive comes from: already there,
// made from local data (an installer patch, the same file in another local
// archive, a texture's level-0 mip), or left for streaming. Plannable
// entries get a record; the records become queued jobs that write each
// entry at its offset in the target file.
#include <strings.h>

#include <cstring>
#include <mutex>

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Archives/StreamedLayout.h"
#include "Agent/Installer/Media/MediaChains.h"
#include "Agent/Installer/PatchApply/PatchJobs.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Pipeline/InterleavedMD5List.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/Script/SystemRequirements.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Read/KFileAvailability.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kEnumerateFlags = 0x13;
// Converted to a signed block number this becomes -1, the value PlanRedMipExtraction also starts
// its search with.
constexpr std::uint32_t kNoHint = 0xFFFFFFFFu;
// Passed to the file search when a copy with a different stored size is acceptable too.
constexpr std::int64_t kAnyStoredSize = -1;
constexpr std::size_t kNameCapacity = 1024;

// Case is ignored, but the word must match whole: "TRUE" counts, while "1" and an empty text do
// not.
bool IsCopyTrue(const std::string& text) { return strcasecmp(text.c_str(), "true") == 0; }

std::string ArchiveFileName(HKArchive archive) {
    char name[kNameCapacity] = {0};
    // A failed query gives an empty name, so the "-update-" test in PlanLocalCopy does not match
    // it.
    return KFileGetArchiveName(archive, name, sizeof name) ? std::string(name) : std::string();
}

bool IsPatchEntry(const ArchiveEntry& entry) { return entry.priority == InstallerState::kPatchPriority; }

// The last component's extension (after its last '.'), "" without one.
std::string ExtensionOf(const std::string& name) {
    const std::size_t cut = name.find_last_of("\\/");
    const std::size_t dot = name.rfind('.');
    // A dot in a folder name does not count: "pack.v1/readme" has its dot before the last slash
    // and gives an empty extension, while "tex/a.lvl0" gives "lvl0".
    if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) return std::string();
    return name.substr(dot + 1);
}

bool ContainsIgnoringCase(const std::string& text, const char* part) {
    return strcasestr(text.c_str(), part) != nullptr;
}

// The record every source kind starts from: the entry's own figures.
PlanRecord RecordFor(KVRFile& entry, const EntryDigest& digest, const std::string& name, ChainBuilder builder,
                     HKArchive source, std::int32_t costClass) {
    // The entry must be open, as its offset and sizes are read from its handle. The offset becomes
    // the key in the plan, the same key the layout uses, which is how WalkLayout finds the record
    // again.
    PlanRecord record;
    record.planMD5 = digest;
    record.planName = name;
    record.planOffset = KFileGetFileOffset(entry.GetHandle());
    record.planFileSize = static_cast<std::uint64_t>(KFileGetFileSize(entry.GetHandle()));
    record.planStoredSize = static_cast<std::uint64_t>(KFileGetCompressedSize(entry.GetHandle()));
    record.planBuilder = builder;
    record.planSourceArchive = source;
    record.planCostClass = costClass;
    return record;
}

// Keeps the three input lists the same length, so one index describes one input. Block hints are
// added separately, by the planners that know a block.
void AddInput(PlanRecord& record, const std::string& name, std::uint16_t channel, const EntryDigest& digest) {
    record.planInputs.push_back(name);
    record.planChannels.push_back(channel);
    record.planInputMD5s.push_back(digest);
}

// The first archive of the list (newest first) that holds `name` with
// `digest`, skipping empty slots; `patches` picks the patch archives or the others.
HKArchive FindInList(const SearchList& list, bool patches, const std::string& name, const EntryDigest& digest,
                     std::int32_t* block) {
    // Walked from the back because the newest archive is last. Callers hold searchMutex for as
    // long as they use the list.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const ArchiveEntry& entry = **it;
        if (entry.handle == 0 || IsPatchEntry(entry) != patches) continue;
        HKArchive found = 0;
        if (KFileLocateFileEx(entry.handle, name.c_str(), digest.data(), 0, &found, block, kAnyStoredSize) != 0) {
            // The search may name another archive as the holder; if it names none, the listed
            // archive itself is the answer.
            return found != 0 ? found : entry.handle;
        }
    }
    return 0;
}

}  // namespace

float OpenRepackTarget::ExpectedProgressFraction(std::uint32_t bytes, RepackTarget* target,
                                                 std::int32_t costClass) const {
    // Without a target there is nothing to weigh against, so the work counts as no progress.
    // SubmitWorkOrder rejects the missing target afterwards.
    if (target == nullptr) return 0.0f;
    StreamedProgressBasis basis;
    basis.kvrCopy = kvrCopy;
    basis.size = size;
    // ScanArchiveLayout adds this up entry by entry, so shares are meant to be asked for after the
    // scan; earlier they would rest on a partial sum.
    basis.plannedStoredBytes = plannedStoredBytes;
    basis.installDuration = installDuration;
    basis.rebaseline = GetInstallerState().rebaseline;
    // The qualified name is needed: inside the class the plain name finds this member and hides
    // the free function.
    return Agent::Installer::ExpectedProgressFraction(bytes, *target, costClass, basis);
}

// Gives each entry one of three fates by its offset: kept where it is, planned from a source
// PlanFileSource found, or left unplanned. The offsets and lengths stored here are what WalkLayout
// later turns into gaps and jobs.
InstallerStatus OpenRepackTarget::ScanArchiveLayout(HKArchive handle) {
    const std::string archiveName = ArchiveFileName(handle);
    const std::uint32_t blocks = KFileGetBlockCount(handle);
    const std::uint64_t headerSize = KFileGetHeaderSize(handle);
    KVREnumerator names;
    InstallerStatus status = names.Open(handle, "", kEnumerateFlags);
    if (status.Code() >= kError) return status;
    InstallerEngine& engine = GetInstallerEngine();
    std::uint64_t previousEnd = 0;
    // Starts one below zero in unsigned arithmetic, so the first increment wraps to index 0.
    std::uint32_t index = 0xFFFFFFFFu;
    // Handed from entry to entry: each successful search stores the block after its match, and the
    // next search starts from there.
    std::uint32_t blockHint = kNoHint;
    bool stopped = false;
    while (status.Code() < kError) {
        // A migration is exempt from this stop. PlanFileSource still sees the request, so its
        // remaining entries become unplanned unless they are kept or already available.
        if (type != RepackTypeMigrateKVR && engine.IsStopRequested()) {
            stopped = true;
            break;
        }
        std::string name;
        status.Fold(names.Enumerate(name));
        if (name.empty()) break;
        // Counted before any skip, so the index stays in step with the enumeration whatever
        // happens to a single entry.
        ++index;
        // Entries are marked further down once a source is found; a marked entry is passed over
        // and gets no layout record in this scan.
        if (InstallerIsEntryMarked(archiveName, index)) continue;
        KVRFile entry;
        status.Fold(entry.OpenByName(name.c_str(), handle));
        if (status.Code() > kMessage) continue;
        const std::uint64_t offset = KFileGetFileOffset(entry.GetHandle());
        // The space an entry takes is its stored bytes plus the interleaved digests for its
        // offset. Leaving the digests out would make WalkLayout see a gap where they lie and zero
        // it.
        const std::uint64_t length = static_cast<std::uint64_t>(KFileGetCompressedSize(entry.GetHandle())) +
                                     GetInterleavedMD5Size(static_cast<std::uint32_t>(offset));
        const EntryDigest digest = entry.GetMD5();
        auto kept = keptCandidates.find(offset);
        // Both offset and digest must agree. The same content at another offset is no match here,
        // though PlanFileSource may still find a source for it.
        if (kept != keptCandidates.end() && kept->second.keptMD5 == digest) {
            kept->second.matched = true;
            layout.emplace(offset, LayoutEntry{length, LayoutKept});
            // Kept bytes count as planned work because MarkKeptRanges claims a progress share for
            // them.
            plannedStoredBytes += length;
        } else if (PlanFileSource(handle, entry, name, blockHint)) {
            InstallerMarkEntry(archiveName, index, blocks);
            layout.emplace(offset, LayoutEntry{length, LayoutPlanned});
            plannedStoredBytes += length;
        } else {
            // Neither marked nor added to plannedStoredBytes, since no local job will write it.
            layout.emplace(offset, LayoutEntry{length, LayoutUnplanned});
        }
        previousEnd = offset + length;
        entry.Close();
    }
    // A scan cut short does not know where the last entry ends, so it sets no boundaries.
    if (!stopped) {
        layout.emplace(previousEnd, LayoutEntry{0, LayoutBoundary});
        // Emplace does not replace: if the first entry starts exactly at the end of the header,
        // that entry keeps its place and no boundary is needed there.
        layout.emplace(headerSize, LayoutEntry{0, LayoutBoundary});
    }
    names.Close();
    return status;
}

// Tries sources in a fixed order: data already present, a patch alone, a base with a patch, a
// local copy of equal stored size, a copy of any stored size, and last a texture's mip. True means
// that no streaming is needed; a plan record exists in each of these cases except the first.
bool OpenRepackTarget::PlanFileSource(HKArchive handle, KVRFile& entry, const std::string& name,
                                      std::uint32_t& blockHint) {
    if (KFileIsOpenFileAvailable(entry.GetHandle(), true)) return true;
    const EntryDigest digest = entry.GetMD5();
    InstallerState& state = GetInstallerState();
    // After a stop request no more searches are made, and the entry is laid out as unplanned.
    if (GetInstallerEngine().IsStopRequested()) return false;
    if (const InstallerPatchEntry* row = state.GetInstallerPatchTable().Find(digest)) {
        // Held for the patch searches and released at the end of this block. It must not reach
        // further down, because PlanRedMipExtraction locks the same mutex and a std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard<std::mutex> lock(state.searchMutex);
        const SearchList& list = state.GetSearchArchives(0);
        if (row->PatchesItself()) {
            const std::string patch = state.basePath + row->patchName;
            const HKArchive found = FindInList(list, true, patch, row->patchDigest, nullptr);
            // The patch must be available as well as found. If it is not, the base search below
            // still gets its turn.
            if (found != 0 && KFileCheckAvailable(found, patch.c_str()) == 1) {
                PlanRecord record = RecordFor(entry, digest, name, &BuildCopyPatchChain, found, kCostPatchOnly);
                AddInput(record, row->patchName, 0, row->patchDigest);
                plan.emplace(record.planOffset, std::move(record));
                return true;
            }
        }
        const HKArchive base = FindInList(list, false, state.basePath + row->baseName, row->baseDigest, nullptr);
        if (base != 0) {
            PlanRecord record = RecordFor(entry, digest, name, &BuildPatchChain, base, kCostRecompress);
            // The base goes in on channel 1 and the patch on channel 0, while the patch-only chain
            // above has its single input on channel 0.
            AddInput(record, row->baseName, 1, row->baseDigest);
            AddInput(record, row->patchName, 0, row->patchDigest);
            plan.emplace(record.planOffset, std::move(record));
            return true;
        }
    }
    const std::string full = state.basePath + name;
    const std::int64_t stored = KFileGetCompressedSize(entry.GetHandle());
    HKArchive found = 0;
    std::int32_t block = static_cast<std::int32_t>(blockHint);
    // Archive 0 searches the open archives as a whole. The first attempt asks for the same stored
    // size as the target entry.
    int code = KFileLocateFileEx(0, full.c_str(), digest.data(), 0, &found, &block, stored);
    // A hit in the target itself is no source, so it is treated like a miss. Block and found are
    // reset because the first search may have changed them, and the second drops the size
    // condition.
    if (code == 0 || found == handle) {
        block = static_cast<std::int32_t>(blockHint);
        found = 0;
        code = KFileLocateFileEx(0, full.c_str(), digest.data(), 0, &found, &block, kAnyStoredSize);
    }
    // Still nothing outside the target: the last resort is the mip of a local texture, where that
    // extraction is enabled.
    if (code == 0 || found == 0 || found == handle) {
        if (!IsRedMipExtractionEnabled()) return false;
        return PlanRedMipExtraction(full, blockHint, handle, entry, digest, name);
    }
    return PlanLocalCopy(entry, digest, name, full, found, block, blockHint);
}

// The same file found in another local archive R at `block`.
bool OpenRepackTarget::PlanLocalCopy(KVRFile& entry, const EntryDigest& digest, const std::string& name,
                                     const std::string& full, HKArchive source, std::int32_t block,
                                     std::uint32_t& blockHint) {
    // A streamed update archive's bytes come from the streaming layer, not
    // from the archive: they are no local source.
    const std::string sourceName = ArchiveFileName(source);
    // An archive named like an update is accepted only if the file opens, its data is held by this
    // very archive and the archive is not streamed.
    if (ContainsIgnoringCase(sourceName, "-update-")) {
        HKFile file = nullptr;
        const int opened = KFileOpenFileEx(source, full.c_str(), digest.data(), 0, &file, nullptr, kAnyStoredSize);
        HKArchive holder = 0;
        const bool stored = opened == 1 && KFileGetFileSourceArchive(file, &holder) && holder == source &&
                            !KFileIsStreamedArchive(sourceName.c_str());
        // Closed on the handle and not on the result, so a file opened but rejected is released
        // too.
        if (file != nullptr) KFileCloseUnwritten(file);
        if (!stored) return false;
    }
    // A block that is listed but not available cannot be read locally. The entry is then left for
    // streaming, as the caller does not go on to the mip extraction from here.
    if (!KFileIsBlockAvailable(source, static_cast<std::uint32_t>(block))) return false;
    ChainBuilder builder = &BuildCopyChain;
    std::int32_t costClass = kCostRecompress;
    if (IsCopyTrue(kvrCopy)) {
        builder = &BuildKVRCopyChain;
        costClass = kCostRawCopy;
    }
    std::int32_t priority = 0;
    // Checked after the kvrCopy choice and overrides it: a source below the base priority takes
    // the migration chain with its recompress cost even when raw copying was asked for. If the
    // priority cannot be read, the earlier choice stands.
    if (KFileGetArchivePriority(source, &priority) && priority < InstallerState::kBaseArchivePriority) {
        builder = &BuildMigrationCopyChain;
        costClass = kCostRecompress;
    }
    PlanRecord record = RecordFor(entry, digest, name, builder, source, costClass);
    AddInput(record, full, 0, digest);
    record.planBlockHints.push_back(static_cast<std::uint32_t>(block));
    plan.emplace(record.planOffset, std::move(record));
    // A match at block 41 makes the search for the next entry start at 42.
    blockHint = static_cast<std::uint32_t>(block) + 1;
    return true;
}

bool OpenRepackTarget::PlanRedMipExtraction(const std::string& fullName, std::uint32_t& blockHint, HKArchive handle,
                                            KVRFile& entry, const EntryDigest& digest, const std::string& name) {
    if (strcasecmp(ExtensionOf(fullName).c_str(), "lvl0") != 0) return false;
    // Reset for each lvl0 entry that reaches this point, even if no texture is found, so the next
    // search starts without a hint.
    blockHint = kNoHint;
    // The dot is kept and the rest replaced: "tex/a.lvl0" becomes "tex/a.dds".
    const std::string texture = fullName.substr(0, fullName.rfind('.') + 1) + "dds";
    if (texture.size() >= kNameCapacity) return false;
    KVRFile newTexture;
    if (newTexture.OpenByName(texture.c_str(), handle).Code() > kMessage) return false;
    // The digest comes from the texture in the new archive, so a local texture is accepted only
    // with that exact content and the mip cut from it belongs to the new version.
    const EntryDigest textureDigest = newTexture.GetMD5();
    InstallerState& state = GetInstallerState();
    std::lock_guard<std::mutex> lock(state.searchMutex);
    std::int32_t block = -1;
    // Patch archives are left out of this search, and the block it reports becomes the job's hint.
    const HKArchive found = FindInList(state.GetSearchArchives(0), false, texture, textureDigest, &block);
    if (found == 0) return false;
    PlanRecord record = RecordFor(entry, digest, name, &BuildRedMipChain, found, kCostRedMip);
    AddInput(record, texture, 0, textureDigest);
    record.planBlockHints.push_back(static_cast<std::uint32_t>(block));
    plan.emplace(record.planOffset, std::move(record));
    blockHint = static_cast<std::uint32_t>(block) + 1;
    return true;
}

InstallerStatus OpenRepackTarget::SubmitPlannedFile(const PlanRecord& record) {
    // All input slots are written, those past the record's lists with empty values, so nothing
    // from the previous record remains in these shared members.
    for (std::size_t i = 0; i < kRepackInputs; ++i) {
        sourceArchiveName[i] = i < record.planInputs.size() ? record.planInputs[i] : std::string();
        sourceChannel[i] = i < record.planChannels.size() ? record.planChannels[i] : 0;
        sourceMD5[i] = i < record.planInputMD5s.size() ? record.planInputMD5s[i] : InputDigest{};
        sourceBlockHint[i] = i < record.planBlockHints.size() ? record.planBlockHints[i] : kNoHint;
    }
    currentFileName = record.planName;
    RepackTarget* target = GetInstallerState().currentTarget.load(std::memory_order_acquire);
    const RepackInputs inputs{&sourceArchiveName, &sourceChannel, &sourceMD5, &sourceBlockHint};
    RepackOutput output;
    // Expected output is measured in stored bytes, while the size in the parameters below is the
    // full file size.
    output.expectedSize = static_cast<std::int32_t>(record.planStoredSize);
    output.reserved = static_cast<std::int32_t>(record.planGap);
    output.target = target;
    output.name = &currentFileName;
    output.options = &options;
    RepackParams params;
    params.size = static_cast<std::uint32_t>(record.planFileSize);
    params.sizeIsEstimate = sizeIsEstimate;
    // The weight covers the entry and the zeros after it, since the same job writes both.
    params.installDuration = ExpectedProgressFraction(
        static_cast<std::uint32_t>(record.planStoredSize + record.planGap), target, record.planCostClass);
    params.offset = static_cast<std::int64_t>(record.planOffset);
    params.sourceArchive = record.planSourceArchive;
    return SubmitWorkOrder(record.planBuilder, inputs, output, params);
}

// The common way into the job queue for planned files and zero fills: it turns the pointer bundles
// into the structures a chain builder takes and lets the builder create the jobs.
InstallerStatus OpenRepackTarget::SubmitWorkOrder(ChainBuilder builder, const RepackInputs& inputs,
                                                  const RepackOutput& output, const RepackParams& params) {
    // Both must be present before anything is built, as the target is asked for file flags and the
    // builder is called below.
    if (output.target == nullptr || builder == nullptr) {
        return InstallerStatus::Error(InstallerFormatLocalized("{InstallFailed} {ContactTechSupport}"));
    }
    RepackSource source;
    for (int i = 0; i < kRepackInputs; ++i) {
        source.names[i] = (*inputs.paths)[i];
        source.channels[i] = (*inputs.channels)[i];
        source.digests[i] = (*inputs.digests)[i];
    }
    // One hint goes along, that of the first input; hints in the other slots are not passed on.
    source.blockIndexHint = static_cast<std::int32_t>((*inputs.blockHints)[0]);
    RepackDestination destination;
    destination.expectedSize = output.expectedSize;
    destination.padding = output.reserved;
    destination.target = output.target;
    destination.name = *output.name;
    destination.attributes = *output.options;
    RepackJobInfo info;
    // This is the full size of the entry, which for a mip record is the size of the lvl0 file to
    // be produced.
    info.redMipSize = static_cast<std::int32_t>(params.size);
    info.line = params.line;
    info.weight = params.installDuration;
    info.offset = params.offset;
    info.baseArchive = params.sourceArchive;
    const std::uint32_t flags = output.target->GetFileFlags(*output.name, 1);
    InstallerJobController& controller = GetInstallerJobController();
    InstallerStatus status = builder(params.sourceArchive, flags, controller, source, destination, info);
    // Limits the backlog: once the controller is above its high-water mark, jobs are drained
    // before the caller can submit more. A drain error is folded in and so ends the walk; a failed
    // builder skips the drain.
    if (status.Code() < kError && controller.IsAboveHighWater()) status.Fold(GetInstallerEngine().DrainJobs(true));
    return status;
}

}  // namespace Installer
}  // namespace Agent
