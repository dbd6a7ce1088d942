// A model of many runs over the real pools: chains of read, compute and
// write jobs that fail at random, readers that are slow, and stops that come
// from another thread, each run seeded. Every run must end (a watchdog ends
// the program on a hang), every failure is reported once and folded, a job
// behind a failure never runs, and nothing is left in any queue. Also built
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace {

using namespace Agent::Installer;
using Tarnwell::Jobs::RefPtr;

// Shared by all jobs of one run, whose threads report at the same time, so the counter is atomic.
// It must outlive the jobs that refer to it.
struct RunCounts {
    std::atomic<int> reported{0};
};

// Stands for any stage of a chain. Whether it fails is fixed when it is built, so the test can
// later compare what ran with what should have run.
class ModelJob : public InstallerJob {
public:
    ModelJob(std::uint32_t code, int inputs, bool fails, int sleepMs, RunCounts& counts)
        : InstallerJob(inputs, 1), m_code(code), m_fails(fails), m_sleepMs(sleepMs), m_counts(counts) {}
    bool Execute() override {
        executed = true;
        if (m_sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_sleepMs));
        if (m_fails) {
            // Reported once: a second report would be a fault of the job.
            if (m_reports.fetch_add(1) == 0) m_counts.reported++;
            ReportStatus(InstallerStatus(kError, "model failure", StatusDetail{kDetailOpen, {}}));
            return false;
        }
        // An empty result is enough: it fills the input of the next job, which could not start
        // without it. A failing job sets none.
        SetOutput(new Tarnwell::Jobs::JobData);
        return true;
    }
    std::uint32_t GetTypeCode() const override { return m_code; }
    bool Fails() const { return m_fails; }
    std::atomic<bool> executed{false};

private:
    std::uint32_t m_code;
    bool m_fails;
    int m_sleepMs;
    RunCounts& m_counts;
    std::atomic<int> m_reports{0};
};

// Ends the program when a run takes longer than it may.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> hold(m_mutex);
              // The predicate covers wake-ups without cause and a done flag set before the wait
              // began. The wait gives false only when the time is up and the flag is still unset.
              if (!done_cv_.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "pipeline model: run %d did not end\n", m_run.load());
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            // The flag changes under the mutex so that the thread cannot miss it between its check
            // and its wait. The join must come last, as the thread uses the members.
            std::lock_guard<std::mutex> hold(m_mutex);
            m_done = true;
        }
        done_cv_.notify_all();
        m_thread.join();
    }
    void SetRun(int run) { m_run = run; }

private:
    std::mutex m_mutex;
    std::condition_variable done_cv_;
    bool m_done = false;
    std::atomic<int> m_run{0};
    // Declared last, so the mutex, the condition variable and the flags are constructed before the
    // thread starts to use them.
    std::thread m_thread;
};

class PipelineModel : public InstallerTest::CleanInstaller {};

TEST_F(PipelineModel, SeededRunsEndCleanlyWithEveryFailureFoldedOnce) {
    InstallerJobController& controller = GetInstallerJobController();
    // One watchdog spans the whole loop: the 120 seconds are for all 60 runs together, and the run
    // number only tells which one was going on.
    Watchdog watchdog(120);
    for (int seed = 0; seed < 60; ++seed) {
        watchdog.SetRun(seed);
        std::mt19937 rng{std::uint32_t(seed)};
        // The generator is captured by reference, so each call moves it on. Adding or reordering a
        // draw changes every later choice of that seed. At 0 percent the answer is never true.
        auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
        ResetInstallerObjects();
        BeginJobsForExecute();
        InstallerEngine& engine = GetInstallerEngine();
        RunCounts counts;
        // Every third seed, 20 of the 60, has no failures at all. The others draw 0 to 5 percent
        // per job, so clean runs and failing ones are both covered.
        const int failPercent = seed % 3 == 0 ? 0 : int(rng() % 6);
        const bool stopLater = chance(25);
        const int chains = 40 + int(rng() % 80);
        std::thread stopper;
        if (stopLater) {
            int after = int(rng() % 40);
            // The cancel comes from another thread after 0 to 39 ms, so it can fall into the
            // building, a drain, or the time after both.
            stopper = std::thread([after] {
                std::this_thread::sleep_for(std::chrono::milliseconds(after));
                GetInstallerEngine().MarkCanceled();
            });
        }
        InstallerStatus result;
        // Holds a reference to every job, so the executed flags can still be read once the lists
        // and pools have let the jobs go.
        std::vector<std::vector<RefPtr<ModelJob>>> built;
        for (int c = 0; c < chains && result.IsOk(); ++c) {
            built.emplace_back();
            Tarnwell::Jobs::JobList list;
            const std::uint32_t codes[] = {JobType::kRead, JobType::kDecompress, JobType::kWrite};
            for (int j = 0; j < 3; ++j) {
                // Only readers are slowed, about one in ten, by 0 to 3 ms. For the other stages
                // the test on j ends the expression before a number is drawn.
                int sleepMs = j == 0 && chance(10) ? int(rng() % 4) : 0;
                RefPtr<ModelJob> job(new ModelJob(codes[j], j == 0 ? 0 : 1, chance(failPercent), sleepMs, counts));
                built.back().push_back(job);
                list.AddJob(RefPtr<Tarnwell::Jobs::Job>(job.get()));
                if (j > 0) {
                    // The output of each job feeds input 0 of the next, so the write job can run
                    // only after both jobs before it succeeded.
                    ASSERT_TRUE(list.Connect(j - 1, j, 0));
                }
            }
            if (!controller.SubmitJobList(&list)) {
                result.Fold(WiringError("Failed to assign work order", kDetailGeneral));
                break;
            }
            // A partial drain keeps the queues bounded while chains are still being added. Any
            // status it brings back ends the loop through its condition.
            if (controller.IsAboveHighWater()) result.Fold(engine.DrainJobs(true));
        }
        result.Fold(engine.DrainJobs(false));
        if (result.IsError()) {
            engine.RequestStop();
            engine.ResetJobs();
        }
        // Joined before the checks, so the cancel can no longer arrive between two of them.
        // Destroying a thread that is still joinable would also end the program.
        if (stopper.joinable()) stopper.join();
        // A stop that came after the last drain is seen by the next one.
        if (engine.IsStopRequested()) {
            EXPECT_EQ(engine.DrainJobs(false).Code(), kCancel) << seed;
            engine.ResetJobs();
        }
        for (const auto& chain : built) {
            for (std::size_t j = 0; j + 1 < chain.size(); ++j) {
                // A job that did not run counts like one that failed, which carries the rule down
                // the chain: a failed reader stops the decompress job, and that in turn stops the
                // write job.
                if (chain[j]->Fails() || !chain[j]->executed) {
                    EXPECT_FALSE(chain[j + 1]->executed) << "a job behind a failure ran, run " << seed;
                }
            }
        }
        // A stop can take the place of the error in the result, so the two checks on the outcome
        // hold only for runs without a pending stop.
        if (counts.reported > 0 && !engine.IsStopRequested()) {
            EXPECT_EQ(result.Code(), kError) << seed;
        }
        if (!engine.IsStopRequested() && counts.reported == 0) {
            EXPECT_TRUE(result.IsOk()) << seed;
        }
        // However the run ended, no status, completed job or queued job may remain, or it would
        // leak into the next seed.
        EXPECT_EQ(GetInstallerState().statusQueue.Size(), 0u) << seed;
        EXPECT_FALSE(controller.ProcessCompletedJobs()) << seed;
        for (std::int32_t pool : {controller.ReadPool(), controller.ComputePool(), controller.WritePool()}) {
            EXPECT_EQ(controller.GetQueuedCount(pool), 0u) << seed;
        }
    }
}

}  // namespace
