#include "Agent/Installer/Pipeline/InstallerJobController.h"

#include <malloc.h>

#include <chrono>
#include <cstdlib>

#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/Pipeline/PieceStream.h"
#include "Agent/Installer/Pipeline/ReadJobs.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Agent {
namespace Installer {

std::uint64_t CompletionSignal::Count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_count;
}

// The wake comes after the lock is let go, so the woken drain does not at
// once sleep again on the lock this thread still holds.
void CompletionSignal::Notify() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_count;
    }
    m_moved.notify_all();
}

bool CompletionSignal::WaitPast(std::uint64_t seen, std::chrono::microseconds bound) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_moved.wait_for(hold, bound, [&] { return m_count != seen; });
}

namespace {

// A pool whose finished jobs wake the drain. The signal is shared, so a
// worker that ends after its controller is gone still has it.
class SignallingPool : public Tarnwell::Jobs::WorkerPool {
public:
    SignallingPool(std::int32_t threads, std::shared_ptr<CompletionSignal> signal,
                   const std::atomic<std::int32_t>& lowMark)
        : WorkerPool(threads), m_signal(std::move(signal)), m_lowMark(lowMark) {}

    bool Run(Tarnwell::Thread::Entry function, void* argument) override {
        auto* item = new Item{function, argument, m_signal};
        if (WorkerPool::Run(&Trampoline, item)) return true;
        delete item;
        return false;
    }

private:
    struct Item {
        Tarnwell::Thread::Entry function;
        void* argument;
        std::shared_ptr<CompletionSignal> signal;
    };

    static std::int32_t Trampoline(void* argument) {
        std::unique_ptr<Item> item(static_cast<Item*>(argument));
        return item->function(item->argument);
    }

    // A thread that only goes on with its pool's next job leaves the drain
    // asleep, unless the drain may be waiting for the queue's low water.
    void JobEnded(bool ownerNeeded, std::size_t waiting) override {
        if (ownerNeeded || waiting <= std::size_t(m_lowMark.load(std::memory_order_relaxed))) m_signal->Notify();
    }

    std::shared_ptr<CompletionSignal> m_signal;
    const std::atomic<std::int32_t>& m_lowMark;  // the controller's, which outlives its pools
};

// How long the drain sleeps at most between looks at the stop flag; and the
// short wait while a pool thread that just ended its job is on its way back
// to idle (the job that waits for it could not start yet).
constexpr std::chrono::microseconds kDrainWait(20000);
constexpr std::chrono::microseconds kIdleWait(100);

}  // namespace

InstallerJobController::InstallerJobController() : m_signal(std::make_shared<CompletionSignal>()) {}

InstallerJobController::~InstallerJobController() { WaitAll(); }

Tarnwell::Jobs::WorkerPool* InstallerJobController::CreateWorkerPool(std::int32_t threadCount) {
    return new SignallingPool(threadCount, m_signal, m_low);
}

std::int32_t InstallerJobController::ComputeThreadsFor(std::int32_t processors) {
    return processors - 2 < 1 ? 1 : processors - 2;
}

void InstallerJobController::Setup(std::int32_t processors) {
    if (m_setUp) {
        ReopenAll();
        return;
    }
    if (processors <= 0) processors = Tarnwell::System::GetCpuCount();
    m_readPool = AddWorkerPool(1);
    m_computePool = AddWorkerPool(ComputeThreadsFor(processors));
    m_writePool = AddWorkerPool(1);
    m_piecePool = AddWorkerPool(std::int32_t(PieceStream::kWindow));
    // MayStart holds back only the reader: the others may start their next
    // job themselves (the writer, one thread, in the order jobs came).
    GetPool(m_computePool)->SetFeedsItself(true);
    GetPool(m_writePool)->SetFeedsItself(true);
    AssignPool(JobType::kPieceRead, m_piecePool);
    AssignPool(JobType::kRead, m_readPool);
    for (std::uint32_t code : {JobType::kDecompress, JobType::kCompress, JobType::kPatchSetup, JobType::kPatch,
                               JobType::kOggToWav, JobType::kBlockEntry}) {
        AssignPool(code, m_computePool);
    }
    // The copy-patch job writes into the target itself: on the one writer
    // thread, so that no target is ever written from two threads.
    for (std::uint32_t code : {JobType::kMigrationRead, JobType::kWrite, JobType::kZeroWrite, JobType::kPassThrough,
                               JobType::kLocalFile, JobType::kCopyPatch}) {
        AssignPool(code, m_writePool);
    }
    m_setUp = true;
}

bool InstallerJobController::SetWaterMarks(std::int32_t low, std::int32_t high) {
    if (low < 0 || high < 0 || low > high) return false;
    m_low = low;
    m_high = high;
    return true;
}

std::int32_t InstallerJobController::PoolThreads(std::int32_t pool) {
    Tarnwell::Jobs::WorkerPool* p = GetPool(pool);
    return p ? p->GetThreadCount() : 0;
}

std::size_t InstallerJobController::GetBusiestQueue() {
    std::size_t busiest = 0;
    for (std::int32_t pool : {m_readPool, m_computePool, m_writePool}) {
        std::size_t n = GetQueuedCount(pool);
        if (n > busiest) busiest = n;
    }
    return busiest;
}

bool InstallerJobController::IsAboveHighWater() { return GetBusiestQueue() > std::size_t(m_high); }

bool InstallerJobController::IsBelowLowWater() { return GetBusiestQueue() <= std::size_t(m_low); }

bool InstallerJobController::SubmitAndWake(const Tarnwell::Jobs::RefPtr<Tarnwell::Jobs::Job>& job) {
    bool submitted = Submit(job);
    m_signal->Notify();
    return submitted;
}

void InstallerJobController::StopAndWait() { WaitAll(); }

void InstallerJobController::Reopen() { ReopenAll(); }

bool InstallerJobController::HasStartableWork() {
    for (std::int32_t index = 0; index < GetPoolCount(); ++index) {
        Tarnwell::Jobs::WorkerPool* pool = GetPool(index);
        if (pool->GetPendingCount() > 0 && pool->GetInFlight() < pool->GetThreadCount() && !pool->IsClosed() &&
            MayStart(index)) {
            return true;
        }
    }
    return false;
}

bool InstallerJobController::LaterStagesQueued() {
    for (std::int32_t index : {m_computePool, m_writePool}) {
        Tarnwell::Jobs::WorkerPool* pool = GetPool(index);
        if (pool != nullptr && pool->GetPendingCount() > 0) return true;
    }
    return false;
}

// Reads run ahead of the compute threads; without this their buffers pile up
// by the size of the files, not the count of jobs. The reader is held only
// while a later stage has jobs queued: its threads are all busy then, so the
// wait costs no throughput, and a queued job always runs, so it never stalls.
bool InstallerJobController::MayStart(std::int32_t poolIndex) {
    return poolIndex != m_readPool || HeldBufferBytes() <= ReadBudget() || !LaterStagesQueued();
}

// The small budget while the next read is of a chain that holds at most a
// piece and no whole larger file is held; other chains (patches, archive
// targets) read ahead by the large one.
std::uint64_t InstallerJobController::ReadBudget() {
    Tarnwell::Jobs::RefPtr<Tarnwell::Jobs::Job> next = GetPool(m_readPool)->PeekPending();
    const auto* read = dynamic_cast<const ReadJob*>(next.get());
    return read != nullptr && read->IsPieceSized() && !LargeBuffersHeld() ? kPieceByteBudget : kByteBudget;
}

void InstallerJobController::WaitForProgress(std::uint64_t seen) {
    m_signal->WaitPast(seen, HasStartableWork() ? kIdleWait : kDrainWait);
}

InstallerJobController& GetInstallerJobController() {
    static auto* controller = new InstallerJobController;
    return *controller;
}

namespace {

// "SizeLimitForJob" as a decimal count of bytes; anything else keeps the limit.
void TakeJobSizeLimit() {
    InstallerProductData& data = GetInstallerProductData();
    if (!data.Has("SizeLimitForJob")) return;
    std::string text = data.Expand("{SizeLimitForJob}");
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || value > 0xFFFFFFFFull) return;
    GetInstallerState().jobSizeLimit = std::uint32_t(value);
}

}  // namespace

namespace {

// Job buffers run up to the job size limit and are freed on other threads
// than made them. Left to itself the C library raises its mmap threshold to
// the largest buffer freed and its trim threshold to twice that, so every
// thread's heap keeps tens of MiB it no longer uses. A fixed threshold above
// the job buffers keeps them in the heap (reused, no page faults) and keeps
// trimming at its default, so freed heap tops go back to the system.
constexpr int kSystemBufferThreshold = 32 << 20;

void KeepHeapsTrimmed() {
    static const bool set = mallopt(M_MMAP_THRESHOLD, kSystemBufferThreshold) == 1;
    (void)set;
}

}  // namespace

void BeginJobsForExecute() {
    KeepHeapsTrimmed();
    InstallerJobController& controller = GetInstallerJobController();
    controller.Setup();
    controller.SetWaterMarks(InstallerJobController::kLowWater, InstallerJobController::kHighWater);
    InstallerEngine& engine = GetInstallerEngine();
    engine.SetJobPipeline(&controller);
    TakeJobSizeLimit();
}

}  // namespace Installer
}  // namespace Agent
