/*
 * Runs the patching of one product on a worker thread beside its download. The thread first waits
 * for the file list, builds the archive set and fills the catalog from it, then waits for the
 * piece classes and maps the pieces. After that it loops: finished jobs are settled, arrived
 * pieces released and new jobs submitted. The catalog's counters belong to the worker; other
 * threads read atomic copies, which mean something only once m_ready is set. Stop is final,
 * because nothing clears m_stop.
 */
#include "Agent/Updates/Tasks/Patch/Patcher.h"

#include <chrono>
#include <thread>

#include "Agent/Service/App/AgentLog.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

namespace {

// Waits are cut into steps of this length so that a stop request is noticed between them.
constexpr uint32_t kEventStepMs = 100;
// Turns bytes into estimated seconds of work: 50,000,000 bytes count as 5 seconds.
constexpr double kSecondsPerByte = 1e-7;

}  // namespace

Patcher::Patcher(Product* product, StatusInfo* status, Tarnwell::Streaming::Manifests::ManifestSet* manifests,
                 std::chrono::milliseconds engineWait)
    : m_status(status), m_product(product), m_manifests(manifests), m_engineWait(engineWait) {}

// The worker uses both objects, so it must be joined before they go. The catalog was filled from
// the set's archives and is released first.
Patcher::~Patcher() {
    Stop();
    m_catalog.reset();
    m_set.reset();
}

bool Patcher::IsThreadRunning() const { return m_thread && Tarnwell::Thread::IsRunning(m_thread); }

bool Patcher::Start() {
    if (IsThreadRunning()) return true;
    // A thread that has ended still leaves its record behind, which is released before a new one
    // takes its place.
    if (m_thread) Tarnwell::Thread::Release(m_thread);
    m_thread = nullptr;
    return Tarnwell::Thread::Create(&ThreadBody, this, &m_thread, "Patch Application", false, 0);
}

// m_stop is set before the set is cancelled: a cancelled OpenAll returns 0 like a complete one,
// and Initialise then relies on m_stop to keep away from archives that were not opened. The join
// means that the worker itself must not call this.
void Patcher::Stop() {
    m_stop.store(true);
    if (m_set) m_set->Cancel();
    if (m_catalog) m_catalog->Stop();
    if (m_thread) {
        Tarnwell::Thread::Join(m_thread);
        Tarnwell::Thread::Release(m_thread);
        m_thread = nullptr;
    }
}

int32_t Patcher::ThreadBody(void* self) {
    static_cast<Patcher*>(self)->Body();
    return 0;
}

// Each call has its own deadline, tested after a step, so at least one step is waited even with a
// limit of zero. False means either a stop or a timeout; only the timeout is logged.
bool Patcher::WaitForEvent(int32_t event) {
    const auto deadline = std::chrono::steady_clock::now() + m_engineWait;
    while (!m_stop.load()) {
        if (m_status->WaitForEvent(event, kEventStepMs)) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            AgentErrorLog("Patcher - the download did not tell its %s in time.\n",
                          event == kEventFiles ? "files" : "piece classes");
            return false;
        }
    }
    return false;
}

int Patcher::Initialise() {
    // A wait that fails returns 0, not an error code; Body sees that m_ready is still false and
    // ends without work.
    if (!WaitForEvent(kEventFiles)) return 0;
    if (!m_set) m_set.reset(new PatchArchiveSet);
    HKArchive reference = 0;
    const int built = m_set->Build(m_product.Get(), reference, m_manifests);
    if (built != 0) return built;
    if (!m_catalog) {
        Tarnwell::Lock::Ref<CacheResolver> resolver(
            new CacheResolver(m_product->GetDataDir() + "/", m_product->updateIdentifier, m_product->selectedLocale,
                              m_product->baseUpdateFilesDirGiven ? m_product->baseUpdateFilesDir.c_str() : nullptr));
        m_catalog.reset(new Catalog::Impl(resolver.Get(), m_product->version.performOggToWav));
    }
    std::vector<PatchArchiveSet::TorrentFile> files;
    for (const Shared::BitTorrent::FileSpan& span : m_status->GetFiles())
        files.push_back({span.path, span.firstPiece, span.endPiece});
    m_set->AssignPieces(files, m_status->GetPieceLength());
    for (const ArchiveHelperRef& archive : m_set->Archives()) {
        if (m_stop.load()) return 0;
        if (!m_catalog->AddArchive(*archive)) return Code(AgentError::kArchiveUnreadable);
        // The archives come highest priority first and the reference is the lowest one with patch
        // bits. The switch is made after the reference itself was added, so it affects only the
        // archives below it, none of which has patch bits.
        if (reference && archive->Handle() == reference) m_catalog->SetSkipNewNames();
    }
    m_catalog->FinishAdding();
    if (!WaitForEvent(kEventPriorityInfo)) return 0;
    PriorityInfoRef priorities = m_status->GetPriorityInfo();
    if (priorities) m_catalog->MapPieces(priorities->Sets());
    PublishCounters();
    // Set last, after the totals are published. Otherwise StageComplete would compare 0 with 0 and
    // report a stage as complete before its size is known.
    m_ready.store(true);
    return 0;
}

// Called on the worker only. Each value is atomic by itself but the group is not, so a reader may
// see new bytes beside an old file count.
void Patcher::PublishCounters() {
    for (int stage = 0; stage < Catalog::Impl::kStages; ++stage) {
        const Catalog::Stage& record = m_catalog->StageAt(stage);
        m_totalBytes[stage].store(record.totalBytes);
        m_doneBytes[stage].store(record.doneBytes);
        m_totalFiles[stage].store(record.totalFiles);
        m_doneFiles[stage].store(record.doneFiles);
    }
}

// The result tells whether a piece event came within the wait, not whether the list taken held any
// pieces.
bool Patcher::ReleaseArrived(uint32_t waitMs) {
    if (m_status->WaitForEvent(kEventPiece, waitMs)) {
        std::vector<int32_t> pieces;
        m_status->TakeFinishedPieces(pieces);
        for (int32_t piece : pieces) m_catalog->ReleasePiece(piece);
        return true;
    }
    if (m_status->GetState() == kDownloadEnded) m_catalog->ReleaseAll();
    return false;
}

void Patcher::Work() {
    while (!m_stop.load() && m_catalog->HasPendingWork()) {
        while (!m_stop.load()) {
            // No new job is submitted while this reports more to process; the short sleep keeps
            // the loop from spinning.
            while (m_catalog->ProcessCompletedJobs()) {
                if (m_stop.load()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ReleaseArrived(1);
            const bool submitted = m_catalog->SubmitPass();
            // Published before the break, so what the last pass settled reaches readers even when
            // it submitted nothing.
            PublishCounters();
            if (!submitted) break;
        }
        while (!m_stop.load() && m_catalog->HasPendingWork() && !ReleaseArrived(kEventStepMs)) {}
    }
}

void Patcher::Body() {
    const int error = Initialise();
    if (error != 0) {
        m_error.store(error);
        return;
    }
    if (!m_catalog || !m_ready.load()) return;
    // The index is the number of sources: a histogram of {2, 5} means two files with none and five
    // with one.
    const std::vector<int> histogram = m_catalog->SourceHistogram();
    for (size_t sources = 0; sources < histogram.size(); ++sources)
        AgentLog("FILES with %d dependencies: %d\n", static_cast<int>(sources), histogram[sources]);
    AgentLog("FILES that can not be patched (missing source): %d\n", m_catalog->UnpatchableCount());
    Work();
    // Work can return on a stop before it publishes, so the last counts are copied once more here.
    PublishCounters();
}

// A stage without bytes is complete as soon as the patcher is ready.
bool Patcher::StageComplete(int stage) const {
    if (stage < 0 || stage >= Catalog::Impl::kStages || !m_ready.load()) return false;
    return m_doneBytes[stage].load() >= m_totalBytes[stage].load();
}

// Appends one value per stage without clearing the vector; before the patcher is ready these are
// zeros.
void Patcher::GetStageWork(std::vector<double>& work) const {
    for (int stage = 0; stage < Catalog::Impl::kStages; ++stage)
        work.push_back(static_cast<double>(m_totalBytes[stage].load()) * kSecondsPerByte);
}

double Patcher::GetStageFiles(int stage) const {
    return m_ready.load() && stage >= 0 && stage < Catalog::Impl::kStages ? m_totalFiles[stage].load() : 0;
}

double Patcher::GetStageFilesDone(int stage) const {
    return m_ready.load() && stage >= 0 && stage < Catalog::Impl::kStages ? m_doneFiles[stage].load() : 0;
}

double Patcher::GetStageWorkDone(int stage) const {
    return m_ready.load() && stage >= 0 && stage < Catalog::Impl::kStages
               ? static_cast<double>(m_doneBytes[stage].load()) * kSecondsPerByte
               : 0;
}

}  // namespace Agent
