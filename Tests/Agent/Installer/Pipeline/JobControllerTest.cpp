// The installer's three pools: sizes, the type map, the water marks, and
// the drain over real pools (a submit to a closed pool fails, statuses of
// the last jobs are folded, the pools come back after an error, the bytes
// the buffers hold stay within the budget).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/Pipeline/PieceStream.h"
#include "Agent/Installer/Pipeline/ReadJobs.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace {

using namespace Agent::Installer;
using Tarnwell::Jobs::RefPtr;

// A job of any type code that reports a status when told to.
class TypedJob : public InstallerJob {
public:
    // With no inputs the job is ready as soon as it is submitted. The type code alone decides
    // which pool it goes to.
    TypedJob(std::uint32_t code, int status = kSuccess) : InstallerJob(0, 7), m_code(code), m_status(status) {}
    bool Execute() override {
        ran = true;
        if (m_status == kSuccess) return true;
        // The status is reported before Execute returns false, because the return value only says
        // that the job failed and carries neither code nor message.
        ReportStatus(InstallerStatus(m_status, "job failed", StatusDetail{kDetailOpen, {}}));
        return false;
    }
    std::uint32_t GetTypeCode() const override { return m_code; }
    // Set on a pool thread and read by the test thread, hence atomic.
    std::atomic<bool> ran{false};

private:
    std::uint32_t m_code;
    int m_status;
};

TEST(InstallerJobController, ComputeThreadsAreProcessorsLessTwoButAtLeastOne) {
    // Two processors are left to the other work and the result is raised to at least 1: 8 gives 6
    // and 4 gives 2, while 1, 2 and 3 all end at 1.
    const std::pair<int, int> table[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}};
    for (auto [processors, threads] : table) {
        EXPECT_EQ(InstallerJobController::ComputeThreadsFor(processors), threads) << processors;
    }
}

TEST(InstallerJobController, PoolsAreMadeOnceAndTypesGoToTheirPools) {
    InstallerJobController controller;
    controller.Setup(8);
    EXPECT_EQ(controller.ReadPool(), 0);
    EXPECT_EQ(controller.PoolThreads(controller.ReadPool()), 1);
    EXPECT_EQ(controller.PoolThreads(controller.ComputePool()), 6);
    EXPECT_EQ(controller.PoolThreads(controller.WritePool()), 1);
    EXPECT_EQ(controller.PoolThreads(controller.PiecePool()), std::int32_t(PieceStream::kWindow));
    controller.Setup(8);
    // The pools are numbered 0 to 3, so index 4 would exist only if the second Setup had added
    // pools. An unknown index answers 0 threads.
    EXPECT_EQ(controller.PoolThreads(4), 0) << "a second run keeps four pools";

    // Nothing is pumped, so every job stays waiting where it was queued.
    const std::pair<const char*, int> table[] = {
        {"read", controller.ReadPool()},    {"mird", controller.WritePool()},   {"psst", controller.WritePool()},
        {"writ", controller.WritePool()},   {"zwrt", controller.WritePool()},   {"locf", controller.WritePool()},
        {"dcmp", controller.ComputePool()}, {"cmpr", controller.ComputePool()}, {"blke", controller.ComputePool()},
        {"ptch", controller.ComputePool()}, {"psup", controller.ComputePool()}, {"ogwa", controller.ComputePool()},
        {"rmex", controller.ReadPool()},    {"cppt", controller.WritePool()},   {"pcrd", controller.PiecePool()},
    };
    for (auto [code, pool] : table) {
        // The four characters are packed with the first in the highest byte, so "read" becomes
        // 0x72656164. Going through uint8_t keeps a negative char from spreading its sign over the
        // upper bytes.
        std::uint32_t type = std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
                             std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint8_t(code[3]);
        // Many codes share a pool and earlier jobs are still queued there, so the test looks at
        // the growth by one and not at an absolute count.
        std::size_t before = controller.GetQueuedCount(pool);
        ASSERT_TRUE(controller.Submit(RefPtr<Tarnwell::Jobs::Job>(new TypedJob(type))));
        EXPECT_EQ(controller.GetQueuedCount(pool), before + 1) << code;
    }
    controller.WaitAll();
}

TEST(InstallerJobController, WaterMarksAreCheckedAndBoundTheBusiestQueue) {
    InstallerJobController controller;
    EXPECT_EQ(controller.LowMark(), 0);
    controller.Setup(4);
    EXPECT_TRUE(controller.SetWaterMarks(25, 100));
    // A low mark above the high one and a negative mark are both refused, and a refused call
    // leaves the earlier pair of 25 and 100 in place.
    EXPECT_FALSE(controller.SetWaterMarks(100, 25));
    EXPECT_FALSE(controller.SetWaterMarks(-1, 100));
    EXPECT_EQ(controller.LowMark(), 25);
    EXPECT_EQ(controller.HighMark(), 100);
    // Leaves exactly n jobs in the read queue. WaitAll clears what the last round queued but also
    // closes the pools, so without ReopenAll the submits would be refused and the queue would stay
    // empty.
    auto fill = [&](int n) {
        controller.WaitAll();
        controller.ReopenAll();
        for (int i = 0; i < n; ++i) controller.Submit(RefPtr<Tarnwell::Jobs::Job>(new TypedJob(JobType::kRead)));
    };
    // The marks are not symmetric: above high water needs more than the mark, so 101 counts and
    // 100 does not, while below low water includes the mark, so 25 counts and 26 does not.
    fill(101);
    EXPECT_TRUE(controller.IsAboveHighWater());
    EXPECT_FALSE(controller.IsBelowLowWater());
    fill(25);
    EXPECT_TRUE(controller.IsBelowLowWater());
    fill(26);
    EXPECT_FALSE(controller.IsBelowLowWater());
    EXPECT_FALSE(controller.IsAboveHighWater());
    fill(100);
    EXPECT_FALSE(controller.IsAboveHighWater());
    controller.WaitAll();
}

// Works on the global controller and engine, which outlive each test, so jobs are begun afresh in
// SetUp and reset in TearDown before the base class clears the remaining state.
class JobDrain : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        BeginJobsForExecute();
    }
    void TearDown() override {
        GetInstallerEngine().ResetJobs();
        CleanInstaller::TearDown();
    }
    InstallerJobController& m_controller = GetInstallerJobController();
};

TEST_F(JobDrain, ASubmitToAStoppedPoolFailsInsteadOfWaitingForever) {
    GetInstallerEngine().RequestStop();
    // Resetting after a stop request leaves the pools closed, unlike the reset after an ordinary
    // error, so both ways of submitting must answer false.
    GetInstallerEngine().ResetJobs();
    EXPECT_FALSE(m_controller.Submit(RefPtr<Tarnwell::Jobs::Job>(new TypedJob(JobType::kWrite))));
    Tarnwell::Jobs::JobList list;
    list.AddJob(RefPtr<Tarnwell::Jobs::Job>(new TypedJob(JobType::kRead)));
    EXPECT_FALSE(m_controller.SubmitJobList(&list));
    EXPECT_FALSE(m_controller.ProcessCompletedJobs()) << "nothing waits that could never start";
}

TEST_F(JobDrain, AFailedLastJobIsFoldedAndThePoolsReopenAfterTheError) {
    // The write pool has one thread, so the failing job submitted last also runs after the twenty
    // good ones. Its status must still be picked up although no later job follows it.
    for (int i = 0; i < 20; ++i) m_controller.Submit(RefPtr<Tarnwell::Jobs::Job>(new TypedJob(JobType::kWrite)));
    m_controller.Submit(RefPtr<Tarnwell::Jobs::Job>(new TypedJob(JobType::kWrite, kError)));
    InstallerStatus s = GetInstallerEngine().DrainJobs(false);
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.DetailCode(), kDetailOpen);
    // The fold takes the status out of the queue. One left behind would be counted again by the
    // next drain.
    EXPECT_EQ(GetInstallerState().statusQueue.Size(), 0u);
    RefPtr<TypedJob> after(new TypedJob(JobType::kRead));
    ASSERT_TRUE(m_controller.Submit(RefPtr<Tarnwell::Jobs::Job>(after.get()))) << "the pools were reopened";
    EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kSuccess);
    EXPECT_TRUE(after->ran);
}

TEST_F(JobDrain, AJobBuiltInsideANonfatalBlockIsJudgedThere) {
    GetInstallerState().BeginNonfatal();
    // The job notes whether it is inside a nonfatal block when it is constructed, so the
    // construction must stand between Begin and End. The moment of submission or drain does not
    // matter.
    RefPtr<Tarnwell::Jobs::Job> inside(new TypedJob(JobType::kWrite, kError));
    GetInstallerState().EndNonfatal();
    RefPtr<Tarnwell::Jobs::Job> outside(new TypedJob(JobType::kWrite, kError));
    m_controller.Submit(inside);
    InstallerStatus s = GetInstallerEngine().DrainJobs(false);
    EXPECT_EQ(s.Code(), kMessage) << "drained outside the block, still nonfatal";
    EXPECT_EQ(s.Message(), "job failed");

    // The reverse case: this job was built outside the block, so it stays fatal even though it is
    // both submitted and drained inside one.
    GetInstallerState().BeginNonfatal();
    m_controller.Submit(outside);
    EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kError) << "drained inside, still fatal";
    GetInstallerState().EndNonfatal();
}

// A reader of one big buffer and a slow consumer of it: the shape of an
// install whose compute threads are behind its reader.
class BigReadJob : public ReadJob {
public:
    BigReadJob(std::uint32_t size, bool pieceSized) : ReadJob(7), m_size(size) {
        // An empty source fills the read job's input so that it can start. Execute is overridden
        // and never reads from it.
        SetInput(0, new HKFileJobData);
        // The mark makes the job count against the small piece budget instead of the one for whole
        // files.
        if (pieceSized) MarkPieceSized();
    }
    bool Execute() override {
        // Only the allocation matters here: the buffer counts towards the held bytes from now
        // until the consumer and the job lists let go of it.
        SetOutput(RefPtr<ByteBuffer>(new ByteBuffer(m_size)).get());
        return true;
    }

private:
    std::uint32_t m_size;
};

// Its single input is the reader's buffer, so the buffer stays held while the job sleeps. The type
// code puts it on the compute pool, away from the reader, and the counter it refers to must
// outlive the drain.
class SlowConsumeJob : public InstallerJob {
public:
    SlowConsumeJob(std::atomic<int>& done, int milliseconds) : InstallerJob(1, 7), m_done(done), m_ms(milliseconds) {}
    bool Execute() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_ms));
        ++m_done;
        return true;
    }
    std::uint32_t GetTypeCode() const override { return JobType::kDecompress; }

private:
    std::atomic<int>& m_done;
    int m_ms;
};

// Whole files get the large budget, reads of chains that hold at most a
// piece the small one.
TEST_F(JobDrain, BuffersOfJobsNeverHoldMoreThanTheBudgetOfTheirSize) {
    const struct {
        std::uint32_t job;
        std::uint64_t budget;
        int consumeMs;  // slow enough for the reader to run far ahead
    } cases[] = {
        {8u << 20, InstallerJobController::kByteBudget, 5},  // 480 MiB in all, well below the job-count marks
        {kLargeBuffer, InstallerJobController::kPieceByteBudget, 50},
    };
    constexpr int kChains = 60;
    for (const auto& c : cases) {
        std::atomic<int> done{0};
        // The peak is reset for each case, and the bytes already held are noted as a baseline, so
        // the first case cannot affect the second.
        ResetPeakBufferBytes();
        const std::uint64_t before = HeldBufferBytes();
        for (int i = 0; i < kChains; ++i) {
            Tarnwell::Jobs::JobList list;
            std::int32_t read = list.AddJob(RefPtr<Tarnwell::Jobs::Job>(
                new BigReadJob(c.job, c.budget == InstallerJobController::kPieceByteBudget)));
            std::int32_t use = list.AddJob(RefPtr<Tarnwell::Jobs::Job>(new SlowConsumeJob(done, c.consumeMs)));
            ASSERT_TRUE(list.Connect(read, use, 0));
            ASSERT_TRUE(m_controller.SubmitJobList(&list));
        }
        EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kSuccess);
        // All 60 consumers must have run. A reader that was held back for the budget and never
        // released would leave this count short or the drain waiting.
        EXPECT_EQ(done.load(), kChains) << "the held reader never stalls the pipeline";
        // Beyond the budget: the jobs the compute threads run and the one read.
        const std::uint64_t running = std::uint64_t(m_controller.PoolThreads(m_controller.ComputePool()) + 1) * c.job;
        EXPECT_LE(PeakBufferBytes() - before, c.budget + running) << c.job;
        // Back at the baseline, so no finished job or list still holds a buffer.
        EXPECT_EQ(HeldBufferBytes(), before);
    }
}

}  // namespace
