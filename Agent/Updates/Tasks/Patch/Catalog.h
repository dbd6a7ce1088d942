// The patcher's catalog: every file met in a product's archives with its
// versions (newest first) and the torrent pieces those versions lie in.
// Entries wait per piece; once every piece of an entry has arrived a job
// rebuilds the file into its patch cache archive (or converts an Ogg sound
// into a WAV in its sound cache archive), stage by stage. An entry that can
// get no job counts as done in its stage; entries outside the three stages
// are patched last, counted in no stage.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Agent/Products/StatusInfo.h"
#include "Agent/Updates/Tasks/Patch/ArchiveHelper.h"
#include "Tarnwell/Sys/Jobs/JobController.h"

namespace Agent {

class AutocloseFile : public Tarnwell::Lock::RefCounted {
public:
    explicit AutocloseFile(HKFile file) : m_file(file) {}
    ~AutocloseFile() override;
    HKFile Get() const { return m_file; }

private:
    HKFile m_file;
};

// One version of a file: the archive that holds it and its pieces.
class File : public Tarnwell::Lock::RefCounted {
public:
    File(IFileContainer* container, int32_t first, int32_t last) : container(container), first(first), last(last) {}
    Tarnwell::Lock::Ref<IFileContainer> container;
    int32_t first, last;
};

class CatalogEntry : public Tarnwell::Lock::RefCounted {
public:
    std::string name;
    uint8_t md5[16] = {};
    bool terminal = false;
    std::vector<Tarnwell::Lock::Ref<File>> sources;
    int32_t pendingPieces = 0;
    int32_t stage = -1;
    uint64_t size = 0;
};
using CatalogEntryRef = Tarnwell::Lock::Ref<CatalogEntry>;

class AgentJob : public Tarnwell::Jobs::Job {
public:
    AgentJob(AutocloseFile* source, const std::string& targetName, HKArchive target, int32_t stage)
        : Job(0), source(source), targetName(targetName), target(target), stage(stage) {}
    Tarnwell::Lock::Ref<AutocloseFile> source;
    std::string targetName;
    HKArchive target;
    int32_t stage;
};

class PatchJob : public AgentJob {
public:
    static constexpr uint32_t kTypeCode = 0x70746368;  // 'ptch'
    using AgentJob::AgentJob;
    bool Execute() override;
    uint32_t GetTypeCode() const override { return kTypeCode; }
};

class OggJob : public AgentJob {
public:
    static constexpr uint32_t kTypeCode = 0x6F676700;  // "ogg" and a zero byte
    static constexpr uint32_t kBlockSize = 16384;
    using AgentJob::AgentJob;
    bool Execute() override;
    uint32_t GetTypeCode() const override { return kTypeCode; }
};

namespace Catalog {

struct Stage {
    std::vector<Tarnwell::Jobs::RefPtr<AgentJob>> queue;
    uint64_t totalBytes = 0, doneBytes = 0, bytesInFlight = 0;
    int32_t totalFiles = 0, doneFiles = 0, filesInFlight = 0;
};

class Impl : public Tarnwell::Jobs::JobController {
public:
    static constexpr int kStages = 3;
    static constexpr int kSubmitBudget = 10;

    Impl(CacheResolver* resolver, bool convertSounds);
    ~Impl() override;

    size_t GetBacklog() override;
    bool AddArchive(ArchiveHelper& container);
    void FinishAdding() { m_allAdded = true; }
    void SetSkipNewNames() { m_skipNewNames = true; }
    void MapPieces(const Shared::BitTorrent::PieceSets& sets);
    void ReleasePiece(int32_t index);
    void ReleaseAll();
    // True when a job was submitted.
    bool SubmitPass();
    bool HasPendingWork();
    void Stop() { m_stop.store(true); }

    // How many entries have 0, 1, 2 ... sources.
    std::vector<int> SourceHistogram() const;
    int UnpatchableCount() const;
    const std::map<int64_t, CatalogEntryRef>& Entries() const { return m_entries; }
    const Stage& StageAt(int index) const { return m_stages[index]; }

private:
    int64_t Hash(const std::string& name) const;
    bool Skip(int64_t hash, const std::string& name) const;
    void AddFile(const std::string& name, ArchiveHelper& container);
    void AddDeletion(const std::string& name);
    void PieceReleased(CatalogEntry& entry);
    void CreateJob(CatalogEntry& entry);
    void SettleFinished(Stage& stage);

    std::map<int64_t, CatalogEntryRef> m_entries;
    std::map<int32_t, std::vector<CatalogEntryRef>> m_waiting;
    Tarnwell::Lock::Ref<CacheResolver> m_resolver;
    std::atomic<bool> m_stop{false};
    bool m_skipNewNames = false;
    bool m_convertSounds;
    Stage m_stages[kStages];
    std::vector<Tarnwell::Jobs::RefPtr<AgentJob>> m_unstaged;
    std::string m_relativePath;
    bool m_allAdded = false;
};

}  // namespace Catalog

// The installer pipeline's copy of one archived file into an archive: the
// whole file read, written under the name and its digest compared with the
// source's; a mismatching result is deleted again.
bool CopyFileWithMD5Check(HKFile source, const char* targetName, HKArchive target);

}  // namespace Agent
