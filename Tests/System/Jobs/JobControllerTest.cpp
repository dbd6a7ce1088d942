/*
 * Checks how jobs travel from submission to completion. A job is ready once its input slots are
 * filled; ready jobs queue in a pool, run on its threads, and are collected when the owner calls
 * ProcessCompletedJobs, which also passes outputs to linked jobs and starts more work. AddJob is
 * the observable job used nearly throughout, and RunToIdle plays the owner. The running and
 * maxRunning counters are shared by all AddJobs in the process, so they carry over from one test
 * to the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Support/TestSupport.h"
#include "System/Lock/NamedSemaphores.h"
#include "Tarnwell/Sys/Jobs/JobController.h"
#include "Tarnwell/Sys/Thread/Thread.h"

using namespace Tarnwell;
using Jobs::RefPtr;

namespace {

using TestSupport::Eventually;

::testing::Environment* const gNoLeftovers =
    ::testing::AddGlobalTestEnvironment(new TarnwellTest::NoSemaphoreLeftEnvironment);

// The value handed between jobs: an output of one becomes an input of the next.
struct Number : Jobs::JobData {
    explicit Number(int v) : value(v) {}
    int value;
};

// Sums its inputs plus its own addend; fails when told to; may block on a gate.
class AddJob : public Jobs::Job {
public:
    AddJob(int inputs, int addend, bool fail = false) : Job(inputs), m_addend(addend), m_fail(fail) {}

    // Runs on a pool thread while the test looks on, so the counters and flags the test may read
    // meanwhile are atomic.
    bool Execute() override {
        const int now = ++running;
        // Raises the maximum to now without a lock. A failed exchange reloads seen, and the loop
        // ends once the stored maximum is at least now, so a higher value from another thread is
        // never lowered.
        for (int seen = maxRunning.load(); now > seen && !maxRunning.compare_exchange_weak(seen, now);) {}
        while (gate && !gate->load()) Thread::Sleep(1);
        ++executed;
        int sum = m_addend;
        for (int i = 0; i < GetInputCount(); ++i) sum += static_cast<Number*>(GetInput(i))->value;
        if (!m_fail) SetOutput(new Number(sum));
        --running;
        // Set after running has dropped, so whoever sees finished knows this job is no longer
        // counted as running.
        finished = true;
        return !m_fail;
    }
    std::uint32_t GetTypeCode() const override { return type; }

    // Decides which pool takes the job, so a test that changes it does so before Submit.
    std::uint32_t type = Jobs::MakeTypeCode("dcmp");
    // When set, Execute waits until the flag turns true. The flag belongs to the test and must
    // outlive the run; null means no waiting.
    std::atomic<bool>* gate = nullptr;
    std::atomic<int> executed{0};
    std::atomic<bool> finished{false};
    static std::atomic<int> running;
    static std::atomic<int> maxRunning;

private:
    int m_addend;
    bool m_fail;
};

std::atomic<int> AddJob::running{0};
std::atomic<int> AddJob::maxRunning{0};

class Controller : public Jobs::JobController {
public:
    // Reports the queue of pool 0 only.
    std::size_t GetBacklog() override { return GetQueuedCount(0); }
    using JobController::GetPool;
};

// Generous, so that a loaded machine still finishes in time.
constexpr auto kPatience = std::chrono::seconds(10);

// Drives the controller until it is idle.
bool RunToIdle(Controller& controller) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    // A true result means work is still queued, running or uncollected. The deadline turns a job
    // that never ends into a failed assertion instead of a hung test.
    while (controller.ProcessCompletedJobs()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Thread::Sleep(1);
    }
    return true;
}

}  // namespace

TEST(JobController, OutputFlowsDownAChainAndOnlyReadyJobsAreSubmitted) {
    Controller controller;
    controller.AddWorkerPool(2);
    // The test keeps its own references so that it can inspect the jobs after the controller has
    // let go of them.
    RefPtr<AddJob> a = new AddJob(0, 5);
    RefPtr<AddJob> b = new AddJob(1, 10);
    std::unique_ptr<Jobs::JobList> list;
    list.reset(new Jobs::JobList);
    EXPECT_EQ(list->AddJob(a.get()), 0);
    EXPECT_EQ(list->AddJob(b.get()), 1);
    // Sends the output of job 0 into input slot 0 of job 1.
    ASSERT_TRUE(list->Connect(0, 1, 0));
    ASSERT_TRUE(controller.SubmitJobList(list.get()));
    EXPECT_EQ(controller.GetQueuedCount(0), 1u);  // only A is ready
    ASSERT_TRUE(RunToIdle(controller));
    EXPECT_TRUE(b->Succeeded());
    EXPECT_EQ(static_cast<Number*>(b->GetInput(0))->value, 5);
    // 5 from A plus B's own addend of 10.
    EXPECT_EQ(static_cast<Number*>(b->GetOutput())->value, 15);
    EXPECT_EQ(a->GetOutput(), nullptr);  // handed on
}

TEST(JobController, AFailedJobSkipsEveryJobBehindIt) {
    Controller controller;
    controller.AddWorkerPool(1);
    RefPtr<AddJob> a = new AddJob(0, 1, true);
    RefPtr<AddJob> b = new AddJob(1, 1);
    RefPtr<AddJob> c = new AddJob(1, 1);
    std::unique_ptr<Jobs::JobList> list;
    list.reset(new Jobs::JobList);
    // The indexes follow the order of adding: a is 0, b is 1, c is 2. The failure of a must reach
    // c through b, which has no result of its own to pass on.
    for (auto* job : {a.get(), b.get(), c.get()}) list->AddJob(job);
    ASSERT_TRUE(list->Connect(0, 1, 0));
    ASSERT_TRUE(list->Connect(1, 2, 0));
    ASSERT_TRUE(controller.SubmitJobList(list.get()));
    ASSERT_TRUE(RunToIdle(controller));
    EXPECT_TRUE(a->Failed());
    for (AddJob* skipped : {b.get(), c.get()}) {
        EXPECT_TRUE(skipped->IsSkipped());
        EXPECT_TRUE(skipped->Failed());
        EXPECT_EQ(skipped->executed, 0);           // never run
        ASSERT_NE(skipped->GetInput(0), nullptr);  // the empty stand-in
    }
}

TEST(JobList, RefusesBadLinksAndInvalidOrders) {
    RefPtr<AddJob> a = new AddJob(0, 0);
    RefPtr<AddJob> b = new AddJob(2, 0);
    RefPtr<AddJob> filled = new AddJob(1, 0);
    // Fills the only slot by hand, which makes the job ready and also closes that slot to links.
    filled->SetInput(0, new Number(1));
    std::unique_ptr<Jobs::JobList> list;
    list.reset(new Jobs::JobList);
    list->AddJob(a.get());
    list->AddJob(b.get());
    list->AddJob(filled.get());
    struct Case {
        int source, target, slot;
        bool ok;
    };
    // The order of the cases matters. The first link stays in place, and it is what makes the
    // second fail (job 0 already has its output linked) and the third (slot 0 of job 1 is already
    // fed).
    for (const Case& c : {Case{0, 1, 0, true}, Case{0, 1, 1, false} /* second output link */,
                          Case{2, 1, 0, false} /* slot fed twice */, Case{2, 1, 2, false} /* beyond inputs */,
                          Case{2, 1, -1, false}, Case{2, 5, 0, false}, Case{1, 2, 0, false} /* holds an input */}) {
        EXPECT_EQ(list->Connect(c.source, c.target, c.slot), c.ok) << c.source << "->" << c.target << ":" << c.slot;
    }
    EXPECT_EQ(list->GetJob(7).get(), nullptr);

    Controller controller;
    controller.AddWorkerPool(1);
    EXPECT_FALSE(controller.SubmitJobList(list.get()));  // b's slot 1 is neither filled nor fed
    // Two jobs in the list were ready by themselves, so an empty queue shows that a refused list
    // leaves nothing behind.
    EXPECT_EQ(controller.GetQueuedCount(0), 0u);

    std::unique_ptr<Jobs::JobList> cycle;
    cycle.reset(new Jobs::JobList);
    RefPtr<AddJob> x = new AddJob(1, 0);
    RefPtr<AddJob> y = new AddJob(1, 0);
    cycle->AddJob(x.get());
    cycle->AddJob(y.get());
    ASSERT_TRUE(cycle->Connect(0, 1, 0));
    // Both links are accepted, since each slot is fed once and each output used once. Only
    // submission finds that neither job could ever go first.
    ASSERT_TRUE(cycle->Connect(1, 0, 0));
    EXPECT_FALSE(controller.SubmitJobList(cycle.get()));
    EXPECT_EQ(controller.GetQueuedCount(0), 0u);
}

TEST(JobController, OneThreadPoolRunsReadyJobsOneAfterTheOther) {
    Controller controller;
    controller.AddWorkerPool(1);
    // Clears what earlier tests left in the shared counters; no AddJob may be running at this
    // point.
    AddJob::running = 0;
    AddJob::maxRunning = 0;
    RefPtr<AddJob> jobs[3] = {new AddJob(0, 1), new AddJob(0, 2), new AddJob(0, 3)};
    for (auto& job : jobs) ASSERT_TRUE(controller.Submit(job.get()));
    // Submit only queues. Nothing starts until the owner calls ProcessCompletedJobs, so the count
    // is exact here.
    EXPECT_EQ(controller.GetQueuedCount(0), 3u);
    controller.ProcessCompletedJobs();
    EXPECT_LE(controller.GetQueuedCount(0), 2u);
    ASSERT_TRUE(RunToIdle(controller));
    for (auto& job : jobs) EXPECT_EQ(job->executed, 1);
    // Had two jobs overlapped, the second would have raised this to 2.
    EXPECT_EQ(AddJob::maxRunning, 1);
}

TEST(JobController, APoolThatFeedsItselfStartsItsWaitingJobsInOrderWithoutTheOwner) {
    for (bool feeds : {true, false}) {
        SCOPED_TRACE(feeds ? "feeds itself" : "fed by the owner");
        Controller controller;
        controller.AddWorkerPool(1);
        controller.GetPool(0)->SetFeedsItself(feeds);
        std::atomic<bool> open{false};
        RefPtr<AddJob> jobs[4] = {new AddJob(0, 1), new AddJob(0, 2), new AddJob(0, 3), new AddJob(0, 4)};
        // Holds the first job until the flag opens, so the other three are surely still waiting
        // when its thread becomes free.
        jobs[0]->gate = &open;
        for (auto& job : jobs) ASSERT_TRUE(controller.Submit(job.get()));
        controller.ProcessCompletedJobs();  // the owner's one start
        open = true;
        // The owner never looks again: only a thread that feeds itself runs the rest.
        const std::size_t expected = feeds ? 4 : 1;
        // Fed by the owner, the pool stops at one finished job, because the owner makes no further
        // call before this check.
        ASSERT_TRUE(Eventually([&] { return controller.GetPool(0)->GetDoneCount() == expected; }));
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(jobs[i]->executed, i < expected ? 1 : 0) << i;
        for (std::size_t i = 0; i < expected; ++i) {
            // Takes finished jobs straight from the pool, oldest first, which shows the order in
            // which they ended.
            RefPtr<Jobs::Job> done = controller.GetPool(0)->PopDone();
            EXPECT_EQ(done.get(), jobs[i].get()) << "in the order they came";
        }
        ASSERT_TRUE(RunToIdle(controller));
    }
}

TEST(JobController, TypeCodesChoosePoolsAndInlineJobsRunOnTheCaller) {
    Controller controller;
    EXPECT_FALSE(controller.ProcessCompletedJobs());  // no pools
    RefPtr<AddJob> early = new AddJob(0, 0);
    // Without a pool there is nowhere to queue the job, so it is refused.
    EXPECT_FALSE(controller.Submit(early.get()));
    controller.AddWorkerPool(1);
    controller.AddWorkerPool(1);
    // Codes are matched by value, so the writer job below must carry the same four letters. A code
    // without an assignment falls back to pool 0.
    controller.AssignPool(Jobs::MakeTypeCode("writ"), 1);
    RefPtr<AddJob> writer = new AddJob(0, 0);
    writer->type = Jobs::MakeTypeCode("writ");
    RefPtr<AddJob> other = new AddJob(0, 0);
    other->type = Jobs::MakeTypeCode("zzzz");
    RefPtr<AddJob> notReady = new AddJob(1, 0);
    // A single job has no link that could fill its slot later, so Submit takes it only when it is
    // ready.
    EXPECT_FALSE(controller.Submit(notReady.get()));
    ASSERT_TRUE(controller.Submit(writer.get()));
    ASSERT_TRUE(controller.Submit(other.get()));
    EXPECT_EQ(controller.GetQueuedCount(1), 1u);
    EXPECT_EQ(controller.GetQueuedCount(0), 1u);  // unmapped: pool 0
    ASSERT_TRUE(RunToIdle(controller));

    std::thread::id ranOn;
    struct InlineJob : Jobs::Job {
        // An inline job runs on the thread that drives the controller, so ranOn needs no lock.
        explicit InlineJob(std::thread::id* where) : Job(0), m_where(where) { SetRunInline(true); }
        bool Execute() override {
            *m_where = std::this_thread::get_id();
            return true;
        }
        std::uint32_t GetTypeCode() const override { return 0; }
        std::thread::id* m_where;
    };
    RefPtr<InlineJob> inlineJob = new InlineJob(&ranOn);
    ASSERT_TRUE(controller.Submit(inlineJob.get()));
    ASSERT_TRUE(RunToIdle(controller));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Asking for 7 inputs gives 4, the most a job can have.
    EXPECT_EQ(RefPtr<AddJob>(new AddJob(7, 0))->GetInputCount(), 4);
}

TEST(JobController, WaitAllLetsRunningJobsEndAndDropsTheRest) {
    Controller controller;
    controller.AddWorkerPool(1);
    std::atomic<bool> gate{false};
    RefPtr<AddJob> running = new AddJob(0, 0);
    running->gate = &gate;
    RefPtr<AddJob> pending = new AddJob(0, 0);
    controller.Submit(running.get());
    controller.Submit(pending.get());
    // Starts the gated job on the only thread; the second stays queued behind it.
    controller.ProcessCompletedJobs();
    EXPECT_TRUE(Eventually([] { return AddJob::running != 0; }));  // no early return: the gate must open
    // WaitAll blocks this thread, so another one has to open the gate. The delay gives WaitAll
    // time to start waiting while the job still runs.
    std::thread opener([&] {
        Thread::Sleep(50);
        gate = true;
    });
    controller.WaitAll();
    EXPECT_TRUE(running->finished);
    opener.join();
    EXPECT_EQ(pending->executed, 0);
    EXPECT_FALSE(controller.ProcessCompletedJobs());  // closed and empty

    // WaitAll leaves the pools closed. Once they are reopened, the dropped job can be submitted
    // again, as it never ran.
    controller.ReopenAll();
    ASSERT_TRUE(controller.Submit(pending.get()));
    ASSERT_TRUE(RunToIdle(controller));
    EXPECT_EQ(pending->executed, 1);
}

TEST(JobController, AClosedPoolRefusesJobsAndListsInsteadOfKeepingThemForever) {
    Controller controller;
    controller.AddWorkerPool(1);
    // Even with no work, WaitAll closes the pool, which is the state this test needs.
    controller.WaitAll();
    RefPtr<AddJob> refused = new AddJob(0, 0);
    EXPECT_FALSE(controller.Submit(refused.get()));
    Jobs::JobList list;
    list.AddJob(RefPtr<Jobs::Job>(new AddJob(0, 0)));
    EXPECT_FALSE(controller.SubmitJobList(&list));
    EXPECT_FALSE(controller.ProcessCompletedJobs()) << "no work is left that could never start";
    controller.ReopenAll();
    EXPECT_TRUE(controller.Submit(refused.get()));
    ASSERT_TRUE(RunToIdle(controller));
    EXPECT_EQ(refused->executed, 1);
}

TEST(JobController, WaitAllReturnsWhenFinishedJobsAreStillUncollected) {
    Controller controller;
    controller.AddWorkerPool(2);
    RefPtr<AddJob> jobs[2] = {new AddJob(0, 0), new AddJob(0, 0)};
    for (auto& job : jobs) controller.Submit(job.get());
    controller.ProcessCompletedJobs();
    Jobs::WorkerPool* pool = controller.GetPool(0);
    // Both jobs have ended but nobody has collected them. The owner is about to block in WaitAll,
    // so waiting for a collection there would never end.
    ASSERT_TRUE(Eventually([&] { return pool->GetDoneCount() == 2; }));
    controller.WaitAll();  // drops the finished jobs
    EXPECT_EQ(pool->GetInFlight(), 0);
    EXPECT_EQ(jobs[0]->GetRefCount(), 1);  // only ours is left
}

TEST(ThreadSafeQueue, ClearReleasesTheReferencesItHolds) {
    Util::ThreadSafeQueue<RefPtr<AddJob>> queue;
    RefPtr<AddJob> job = new AddJob(0, 0);
    queue.Push(job);
    queue.Push(job);
    // One reference is ours and two are the queue's, since pushing the same job twice stores it
    // twice.
    EXPECT_EQ(job->GetRefCount(), 3);
    EXPECT_EQ(queue.Front()->get(), job.get());
    RefPtr<AddJob> out;
    EXPECT_TRUE(queue.TryPop(&out));
    EXPECT_EQ(queue.Size(), 1u);
    queue.Clear();
    // TryPop moved one reference into out. It has to go as well before the count can fall to 1.
    out = nullptr;
    EXPECT_EQ(job->GetRefCount(), 1);
    EXPECT_FALSE(queue.Pop());
    EXPECT_FALSE(queue.TryPop(&out));
}
