/*
 * Gathers the names found in a series of archives, notes which versions each file is built from,
 * and queues a copy or sound conversion once the torrent pieces of those versions are there.
 * AddArchive runs for each archive, from the highest priority down, because the first full file or
 * deletion closes an entry to later ones. MapPieces then counts the missing pieces and assigns
 * stages, ReleasePiece counts them down as they arrive, and CreateJob fills the stage queues.
 * SubmitPass hands queued jobs to the worker pool and moves the progress figures on, while
 * HasPendingWork tells whether anything is left.
 */
#include "Agent/Updates/Tasks/Patch/Catalog.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tree/UriKey.h"
#include "Shared/Shared/OggConverter/ArchiveOggConversion.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace Agent {

namespace {

constexpr size_t kNameBuffer = 1024;
constexpr size_t kStackCopy = 2048;
// Results of the enumerator's Next that AddArchive acts on; 0 ends a view and other values count
// as an error.
constexpr int kEnumeratedFile = 2;
constexpr int kEnumeratedDeletion = 4;

std::string Extension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    // A dot before the last separator belongs to a folder, so "a.b/c" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return name.substr(dot + 1);
}

bool HasExtension(const std::string& name, const char* extension) {
    return ::strcasecmp(Extension(name).c_str(), extension) == 0;
}

// The dot is kept from the old name: "a/b.ogg" becomes "a/b." and then "a/b.wav". A name without
// an extension would get no dot, so callers test the extension first.
std::string WithExtension(const std::string& name, const char* extension) {
    const std::string current = Extension(name);
    return name.substr(0, name.size() - current.size()) + extension;
}

bool ZeroDigest(const uint8_t digest[16]) {
    for (int i = 0; i < 16; ++i)
        if (digest[i]) return false;
    return true;
}

}  // namespace

AutocloseFile::~AutocloseFile() {
    // The object owns the handle. A job holds a reference to it, so the source stays open as long
    // as the job lives.
    if (m_file) KFileCloseUnwritten(m_file);  // a source that is only read
}

bool CopyFileWithMD5Check(HKFile source, const char* targetName, HKArchive target) {
    const int64_t size = KFileGetFileSize(source);
    // The archive calls below take 32-bit sizes, and the whole file is read in one piece.
    if (size < 0 || size > UINT32_MAX) return false;
    uint8_t stack[kStackCopy];
    std::vector<uint8_t> heap;
    uint8_t* buffer = stack;
    if (static_cast<size_t>(size) > sizeof stack) {
        heap.resize(static_cast<size_t>(size));
        buffer = heap.data();
    }
    uint32_t read = 0;
    // The handle may have been read before, so reading starts again from the beginning.
    KFileSetFilePosition(source, 0, 0);
    if (size > 0 && (!KFileReadFile(source, buffer, static_cast<uint32_t>(size), &read) || read != size)) return false;
    uint8_t expected[16], written[16];
    // The source digest is fetched before the target file is created, so a failure here leaves
    // nothing in the target.
    if (!KFileGetFileMD5(source, expected)) return false;
    HKFile out = nullptr;
    if (!KFileCreateFile(target, targetName, static_cast<uint32_t>(size), 0x200, &out)) return false;
    bool ok = size == 0 || KFileWriteFile(out, buffer, static_cast<uint32_t>(size));
    // The calls stand left of && so that they run even after a failed write; the handle must be
    // closed in any case, and the digest is taken while it is still open.
    ok = KFileGetFileMD5(out, written) && ok;
    ok = KFileCloseFile(out) && ok;
    // A zero digest counts as none; otherwise two files without digests would pass as equal.
    if (ok && !ZeroDigest(written) && std::memcmp(written, expected, 16) == 0) return true;
    // A copy that does not match is not kept; one that failed is dropped with the archive's changes.
    if (ok) (void)KFileDeleteFile(target, targetName, 0);
    return false;
}

bool PatchJob::Execute() { return CopyFileWithMD5Check(source->Get(), targetName.c_str(), target); }

bool OggJob::Execute() {
    HKArchive found = 0;
    if (!KFileGetFileSourceArchive(source->Get(), &found) || !found) return false;
    // The converted sound differs from its source by nature, so there is no digest comparison as
    // in the copy.
    return Tarnwell::Kivra::ConvertOggFileToWavWithProgress(source->Get(), target, targetName.c_str(), nullptr,
                                                            kBlockSize);
}

namespace Catalog {

Impl::Impl(CacheResolver* resolver, bool convertSounds) : m_resolver(resolver), m_convertSounds(convertSounds) {
    const int32_t pool = AddWorkerPool(1);
    AssignPool(PatchJob::kTypeCode, pool);
    AssignPool(OggJob::kTypeCode, pool);
}

// The wait happens before the members are destroyed, so no submitted job outlives the catalogue.
Impl::~Impl() { WaitAll(); }

// The longest stage queue, not the sum: queues of 3, 10 and 2 give 10. Unstaged and submitted jobs
// are not counted.
size_t Impl::GetBacklog() {
    size_t backlog = 0;
    for (const Stage& stage : m_stages) backlog = std::max(backlog, stage.queue.size());
    return backlog;
}

// The key decides which versions belong together. Without a relative path, equal names from
// different archives share an entry; with one, "Data/x.kvr" and "a/b.txt" hash as
// "Data\x.kvr\a\b.txt" and stay apart from other archives.
int64_t Impl::Hash(const std::string& name) const {
    if (m_relativePath.empty()) return HashUri(name.c_str());
    std::string joined = m_relativePath + "\\" + name;
    std::replace(joined.begin(), joined.end(), '/', '\\');
    return HashUri(joined.c_str());
}

bool Impl::Skip(int64_t hash, const std::string& name) const {
    auto found = m_entries.find(hash);
    // A known name is skipped once its chain is closed; until then lower archives may still add
    // versions.
    if (found != m_entries.end()) return found->second->terminal;
    if (!m_convertSounds) return m_skipNewNames;
    // With conversion on, the format met first wins: once "a.wav" is catalogued, "a.ogg" from a
    // later archive is passed over, and the other way round.
    if (HasExtension(name, "ogg")) return m_entries.count(HashUri(WithExtension(name, "wav").c_str())) > 0;
    if (HasExtension(name, "wav")) return m_entries.count(HashUri(WithExtension(name, "ogg").c_str())) > 0;
    return m_skipNewNames;
}

void Impl::AddFile(const std::string& name, ArchiveHelper& container) {
    const int64_t hash = Hash(name);
    if (Skip(hash, name)) return;
    HKFile file = nullptr;
    if (!container.OpenFile(name.c_str(), 0, &file)) return;
    AutocloseFile closer(file);
    // The lookup inserts an empty reference for a new name, which is filled right below. Digest
    // and size thus come from the first archive that holds the file.
    CatalogEntryRef& entry = m_entries[hash];
    if (!entry) {
        entry = CatalogEntryRef(new CatalogEntry);
        entry->name = name;
        KFileGetFileMD5(file, entry->md5);
        entry->size = static_cast<uint64_t>(std::max<int64_t>(0, KFileGetFileSize(file)));
    }
    if (entry->terminal) return;
    const uint32_t flags = KFileGetFileFlags(file);
    const bool patch = KFileGetPatchBit(file) || (flags & System_Kivra::kFilePatch);
    // A patch needs an older version below it, so its entry stays open; a full file or a delete
    // marker needs none and closes it.
    if (!patch || (flags & System_Kivra::kFileDeleteMarker)) entry->terminal = true;
    HKArchive owner = 0;
    int64_t stored = KFileGetCompressedSize(file);
    if (KFileGetFileArchive(file, &owner) && owner) {
        // The sector checksums lie with the file's data and must have arrived too, so the range
        // covers them; a zero result keeps the plain compressed size.
        const uint64_t region = GetSizeWithSectorChecksums(static_cast<uint64_t>(std::max<int64_t>(0, stored)), owner);
        if (region) stored = static_cast<int64_t>(region);
    }
    int32_t first = -1, last = -1;
    // The result may be ignored: outside the torrent range both numbers stay -1 and the source
    // waits for nothing.
    container.GetPieceRange(static_cast<int64_t>(KFileGetFileOffset(file)), stored, first, last);
    entry->sources.push_back(Tarnwell::Lock::Ref<File>(new File(&container, first, last)));
}

void Impl::AddDeletion(const std::string& name) {
    const int64_t hash = Hash(name);
    if (Skip(hash, name)) return;
    CatalogEntryRef& entry = m_entries[hash];
    // An entry from a higher archive takes precedence over this deletion.
    if (entry) return;
    entry = CatalogEntryRef(new CatalogEntry);
    entry->name = name;
    // Closed and without sources, the entry hides older versions of the name from the archives
    // added later.
    entry->terminal = true;
}

bool Impl::AddArchive(ArchiveHelper& container) {
    if (m_allAdded) return false;
    // Hash reads this member, so it must be set before the first name is added.
    m_relativePath = container.GetRelativePath();
    Tarnwell::Kivra::Enumerator* enumerator = container.OpenNextEnumerator();
    bool ok = true;
    char name[kNameBuffer];
    // A stop ends the loop with the result still true, so true alone does not mean that the
    // archive was listed to its end.
    while (enumerator && !m_stop.load()) {
        const int result = enumerator->Next(name, sizeof name);
        if (result == kEnumeratedFile) {
            AddFile(name, container);
        } else if (result == kEnumeratedDeletion) {
            AddDeletion(name);
        } else if (result == 0) {
            // Moving on to the next view also changes the view through which AddFile opens names.
            enumerator = container.OpenNextEnumerator();
        } else {
            ok = false;
            break;
        }
    }
    container.CloseEnumerator();
    AgentLog("Finished Searching Archive. Total entry count = %u\n", static_cast<unsigned>(m_entries.size()));
    return ok;
}

void Impl::MapPieces(const Shared::BitTorrent::PieceSets& sets) {
    // Set 3 marks pieces that need no waiting; sets 0 to 2 are the priority classes. An index
    // outside a set counts as not in it.
    auto has = [&](int set, int32_t piece) {
        return piece >= 0 && static_cast<size_t>(piece) < sets.sets[set].size() && sets.sets[set][piece];
    };
    for (auto& item : m_entries) {
        if (m_stop.load()) return;
        CatalogEntry& entry = *item.second;
        // A file with a single version needs no patching, but a sound to be converted is work even
        // then.
        if (entry.sources.size() < 2 && !(m_convertSounds && HasExtension(entry.name, "ogg"))) continue;
        for (const auto& source : entry.sources) {
            for (int32_t piece = source->first; source->first >= 0 && piece <= source->last; ++piece) {
                if (has(3, piece)) continue;
                // Counted per source and piece: a piece shared by two sources of one entry counts
                // twice and is listed twice, so its release also counts down twice.
                ++entry.pendingPieces;
                m_waiting[piece].push_back(item.second);
                int32_t pieceClass = 3;
                for (int set = 0; set < 3 && pieceClass == 3; ++set)
                    if (has(set, piece)) pieceClass = set;
                // The latest class decides, since the file cannot be built before its last piece:
                // classes 0 and 2 give stage 2. A piece in no class gives 3.
                entry.stage = std::max(entry.stage, pieceClass);
            }
        }
        if (entry.stage >= 0 && entry.stage < kStages) {
            // The totals grow before CreateJob, which may count the entry as done at once.
            m_stages[entry.stage].totalBytes += entry.size;
            m_stages[entry.stage].totalFiles += 1;
        }
        if (entry.sources.empty() || entry.pendingPieces == 0) CreateJob(entry);
    }
}

void Impl::PieceReleased(CatalogEntry& entry) {
    if (entry.pendingPieces > 0) --entry.pendingPieces;
    // With pieces 12 to 14 of which 13 was already there, two are pending, and the second release
    // creates the job.
    if (entry.sources.empty() || entry.pendingPieces == 0) CreateJob(entry);
}

void Impl::ReleasePiece(int32_t index) {
    auto found = m_waiting.find(index);
    if (found == m_waiting.end()) return;
    std::vector<CatalogEntryRef> entries;
    // The list is taken out and its key erased first, so releasing the same piece again finds
    // nothing and counts down nothing.
    entries.swap(found->second);
    m_waiting.erase(found);
    for (const CatalogEntryRef& entry : entries) PieceReleased(*entry);
}

void Impl::ReleaseAll() {
    while (!m_waiting.empty()) ReleasePiece(m_waiting.begin()->first);
}

void Impl::CreateJob(CatalogEntry& entry) {
    HKFile file = nullptr;
    Tarnwell::Jobs::RefPtr<AgentJob> job;
    // Opened by name alone, not through one container, so the archive that supplies the file is
    // asked for afterwards and decides the cache.
    if (KFileOpenFile(entry.name.c_str(), &file)) {
        // A job takes its own reference; without a job the file closes when this block ends.
        Tarnwell::Lock::Ref<AutocloseFile> source(new AutocloseFile(file));
        HKArchive found = 0;
        if (KFileGetFileSourceArchive(file, &found) && found) {
            const bool sound = m_convertSounds && HasExtension(entry.name, "ogg");
            const HKArchive target = sound ? m_resolver->GetSoundCache(found) : m_resolver->GetPatchCache(found);
            if (target && sound) job = new OggJob(source.Get(), WithExtension(entry.name, "wav"), target, entry.stage);
            else if (target) job = new PatchJob(source.Get(), entry.name, target, entry.stage);
        }
    }
    const bool staged = entry.stage >= 0 && entry.stage < kStages;
    if (job && staged) {
        m_stages[entry.stage].queue.push_back(job);
        return;
    }
    if (job) {
        // Versions outside the torrent or its priority classes: patched
        // after the staged work, counted in no stage.
        m_unstaged.push_back(job);
        return;
    }
    AgentErrorLog("Failed to Create Processing Job for file %s.\n", entry.name.c_str());
    // An entry without a job is settled, so its stage can complete.
    if (staged) {
        m_stages[entry.stage].doneBytes += entry.size;
        m_stages[entry.stage].doneFiles += 1;
    }
}

// Counts what was in flight as done without asking the jobs, so the figures are exact when the
// earlier batch has ended before the next SubmitPass.
void Impl::SettleFinished(Stage& stage) {
    stage.doneBytes += stage.bytesInFlight;
    stage.doneFiles += stage.filesInFlight;
    stage.bytesInFlight = 0;
    stage.filesInFlight = 0;
}

bool Impl::SubmitPass() {
    int budget = kSubmitBudget;
    bool submitted = false;
    // One budget serves the stages in order and the unstaged queue last. If it were 10, with 6 and
    // 8 jobs queued, stage 0 would send 6 and stage 1 would send 4. Stages not reached keep their
    // figures until a later pass.
    for (int index = 0; index <= kStages && budget > 0; ++index) {
        std::vector<Tarnwell::Jobs::RefPtr<AgentJob>>& queue = index < kStages ? m_stages[index].queue : m_unstaged;
        if (index < kStages) SettleFinished(m_stages[index]);
        while (budget > 0 && !queue.empty()) {
            Tarnwell::Jobs::RefPtr<AgentJob> job = queue.front();
            // A refused job stays at the head of its queue for the next pass.
            if (!Submit(Tarnwell::Jobs::RefPtr<Tarnwell::Jobs::Job>(job.get()))) return submitted;
            if (index < kStages) {
                m_stages[index].bytesInFlight +=
                    static_cast<uint64_t>(std::max<int64_t>(0, KFileGetFileSize(job->source->Get())));
                m_stages[index].filesInFlight += 1;
            }
            queue.erase(queue.begin());
            --budget;
            submitted = true;
        }
    }
    return submitted;
}

bool Impl::HasPendingWork() {
    if (!m_waiting.empty() || !m_unstaged.empty()) return true;
    // SubmitPass is what clears the in-flight figures, so a caller that polls this has to keep
    // calling it too.
    for (const Stage& stage : m_stages)
        if (!stage.queue.empty() || stage.filesInFlight > 0) return true;
    // Unstaged jobs have no in-flight figure once submitted; this call accounts for them.
    return ProcessCompletedJobs();
}

// The index is the number of sources: entries with 1, 1 and 3 sources give 0, 2, 0, 1.
std::vector<int> Impl::SourceHistogram() const {
    std::vector<int> counts;
    for (const auto& item : m_entries) {
        const size_t sources = item.second->sources.size();
        if (counts.size() <= sources) counts.resize(sources + 1, 0);
        ++counts[sources];
    }
    return counts;
}

// Counts entries whose chain was never closed: patches for which no full file or deletion turned
// up.
int Impl::UnpatchableCount() const {
    int count = 0;
    for (const auto& item : m_entries)
        if (!item.second->terminal) ++count;
    return count;
}

}  // namespace Catalog
}  // namespace Agent
