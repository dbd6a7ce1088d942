/*
 * Checks how installer results are combined, printed and queued, and how the engine drains its
 * background jobs. A status keeps the worst code seen and the first detail given; the queue hands
 * over reports in order, and a drain folds them into one result. The drain tests put a scripted
 * pipeline in place of the real pools, so that each test decides how many passes the work lasts
 * and at which moment a job reports. The queue and the engine are process-wide and shared by these
 * tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

using namespace Agent::Installer;

namespace {

TEST(InstallerStatusFold, EveryPairOfCodesAndDetails) {
    const int details[] = {kDetailNone, kDetailOpen, kDetailGeneral};
    for (int keptCode = kSuccess; keptCode <= kCancel; ++keptCode) {
        for (int keptDetail : details) {
            for (int newCode = kSuccess; newCode <= kCancel; ++newCode) {
                for (int newDetail : details) {
                    InstallerStatus kept(keptCode, "kept", StatusDetail{keptDetail, "k"});
                    InstallerStatus next(newCode, "new", StatusDetail{newDetail, "n"});
                    kept.Fold(next);
                    // On equal codes the newer message wins, so of two errors the later one is
                    // shown.
                    bool replaced = newCode >= keptCode;
                    EXPECT_EQ(kept.Code(), replaced ? newCode : keptCode);
                    EXPECT_EQ(kept.Message(), replaced ? "new" : "kept");
                    // A detail is only taken into an empty place. A kept warning with kDetailOpen
                    // that meets an error with kDetailGeneral becomes an error but still says
                    // kDetailOpen, which points at the first cause.
                    bool takesDetail = replaced && keptDetail == kDetailNone;
                    EXPECT_EQ(kept.DetailCode(), takesDetail ? newDetail : keptDetail);
                    EXPECT_EQ(kept.Detail().text, takesDetail ? "n" : "k");
                }
            }
        }
    }
}

TEST(InstallerStatusFold, FirstDetailStaysThroughAssigns) {
    InstallerStatus s;
    s.Assign(InstallerStatus(kWarning, "w", StatusDetail{kDetailOpen, ""}));
    // Error() brings kDetailGeneral of its own, but the detail taken from the warning is already
    // in place and stays.
    s.Assign(InstallerStatus::Error("e"));
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "e");
    EXPECT_EQ(s.DetailCode(), kDetailOpen);
    EXPECT_EQ(InstallerStatus::Error("x").DetailCode(), kDetailGeneral);
    EXPECT_EQ(InstallerStatus::Cancel("x").DetailCode(), kDetailNone);
    EXPECT_EQ(InstallerStatus::Warning("x").Code(), kWarning);
}

TEST(InstallerStatusReport, LabelsAndSeparators) {
    StatusList list{InstallerStatus::Error("bad"), InstallerStatus(), InstallerStatus::Warning("careful")};
    // Labels are padded on the left to seven characters so that the colons line up. The success
    // without a message prints as nothing but still gets its separator, hence the two line breaks
    // in a row.
    EXPECT_EQ(StatusListText(list), "  ERROR: bad\r\n\r\nWARNING: careful");
    EXPECT_EQ(StatusListText({}), "");
    // Without a message the text is empty, whatever the code.
    EXPECT_EQ(StatusText(InstallerStatus(kCancel)), "");
    EXPECT_EQ(StatusText(InstallerStatus::Cancel("stop")), " CANCEL: stop");
    EXPECT_EQ(StatusText(InstallerStatus(kMessage, "m")), "MESSAGE: m");
    EXPECT_EQ(StatusText(InstallerStatus(kSuccess, "s")), "SUCCESS: s");
    EXPECT_TRUE(HasErrors(list));
    EXPECT_FALSE(HasErrors({InstallerStatus::Warning("w")}));
}

TEST(StatusQueue, PopIntoAssignsInOrder) {
    StatusQueue q;
    InstallerStatus r;
    EXPECT_FALSE(q.PopInto(r));
    q.Push(InstallerStatus(kWarning, "a", StatusDetail{kDetailOpen, ""}));
    q.Push(InstallerStatus::Error("b"));
    ASSERT_TRUE(q.PopInto(r));
    ASSERT_TRUE(q.PopInto(r));
    EXPECT_EQ(r.Message(), "b");
    // The result is assigned into, not overwritten: the detail of "a" outlives the arrival of "b".
    EXPECT_EQ(r.DetailCode(), kDetailOpen);
    EXPECT_FALSE(q.PopInto(r));
}

// A pipeline whose work lasts a given number of passes; `onLastPass` runs
// when it reports that no work remains (a job that ended just then).
class FakePipeline : public JobPipeline {
public:
    bool ProcessCompletedJobs() override {
        // With passes at 2, two calls report work and the third reports none, running the callback
        // just before it returns false.
        if (passes-- > 0) return true;
        if (onLastPass) onLastPass();
        // Cleared after use, so that further calls in the same or a later drain do not report the
        // job again.
        onLastPass = nullptr;
        return false;
    }
    bool IsBelowLowWater() override { return belowLowWater; }
    void StopAndWait() override {
        ++stops;
        // Samples the abort flag in the middle of the stop, because it is lowered again by the
        // time the drain returns.
        abortSeen = GetInstallerEngine().IsJobAbortRaised();
        if (onStop) onStop();
    }
    void Reopen() override { ++reopens; }
    std::uint64_t ProgressCount() override { return 0; }
    // Returns at once, so a drain that waits for progress cannot block on this pipeline.
    void WaitForProgress(std::uint64_t) override {}
    int passes = 0;
    bool belowLowWater = false;
    int stops = 0;
    int reopens = 0;
    bool abortSeen = false;
    std::function<void()> onLastPass;
    std::function<void()> onStop;
};

class DrainJobs : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        // The engine is given the address of a fixture member and does not own it.
        GetInstallerEngine().SetJobPipeline(&m_pipeline);
    }
    void TearDown() override {
        // Must come before the fixture goes away, or the engine would be left with a pointer to a
        // destroyed pipeline.
        GetInstallerEngine().SetJobPipeline(nullptr);
        CleanInstaller::TearDown();
    }
    StatusQueue& Queue() { return GetInstallerState().statusQueue; }
    FakePipeline m_pipeline;
};

TEST_F(DrainJobs, WithoutPipelineTheQueueIsStillFoldedAndResetClearsIt) {
    GetInstallerEngine().SetJobPipeline(nullptr);
    Queue().Push(InstallerStatus::Error("left"));
    EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kError);
    EXPECT_EQ(Queue().Size(), 0u);
    Queue().Push(InstallerStatus::Error("left"));
    // Resetting the jobs drops queued reports without folding them into a result.
    GetInstallerEngine().ResetJobs();
    EXPECT_EQ(Queue().Size(), 0u);
}

TEST_F(DrainJobs, TheLastFailureOfAPhaseIsFoldedByThatPhasesDrain) {
    m_pipeline.passes = 2;
    // The report arrives in the very call that says no work remains. A drain that looked at the
    // queue only before that call would leave the error behind for the next phase.
    m_pipeline.onLastPass = [this] { Queue().Push(InstallerStatus::Error("last job")); };
    InstallerStatus s = GetInstallerEngine().DrainJobs(false);
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "last job");
    EXPECT_EQ(Queue().Size(), 0u) << "nothing is left for a later drain or run";
}

TEST_F(DrainJobs, AfterAnErrorWhatJobsInFlightReportIsFoldedAndThePoolsReopen) {
    m_pipeline.passes = 3;
    Queue().Push(InstallerStatus::Error("first"));
    // Stands for a job that was still running when the first error stopped the pools and fails
    // while they wind down. Both are errors, so the later message replaces "first".
    m_pipeline.onStop = [this] { Queue().Push(InstallerStatus::Error("in flight")); };
    InstallerStatus s = GetInstallerEngine().DrainJobs(false);
    EXPECT_EQ(s.Message(), "in flight");
    EXPECT_EQ(Queue().Size(), 0u);
    EXPECT_TRUE(m_pipeline.abortSeen) << "waits inside jobs give up while the pools stop";
    EXPECT_EQ(m_pipeline.reopens, 1);
    EXPECT_FALSE(GetInstallerEngine().IsJobAbortRaised());

    // Second half: the run is stopped from outside instead of by a failed job, with the reopen
    // count still at 1 from before.
    GetInstallerEngine().RequestStop();
    m_pipeline.passes = 3;
    m_pipeline.onStop = nullptr;
    EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kCancel);
    EXPECT_EQ(m_pipeline.reopens, 1) << "a stopped run keeps its pools closed";
    EXPECT_FALSE(GetInstallerEngine().IsJobAbortRaised()) << "the pools are at rest";
}

TEST_F(DrainJobs, WorstStatusWinsAndAnErrorStopsThePools) {
    m_pipeline.passes = 3;
    Queue().Push(InstallerStatus::Warning("w"));
    Queue().Push(InstallerStatus(kMessage, "m"));
    InstallerStatus s = GetInstallerEngine().DrainJobs(false);
    // The message came later but has the lower code, so the warning stays, and a warning does not
    // stop the pools.
    EXPECT_EQ(s.Code(), kWarning);
    EXPECT_EQ(m_pipeline.stops, 0);

    // passes is set again because the previous drain used it up.
    m_pipeline.passes = 3;
    Queue().Push(InstallerStatus(kError, "e", StatusDetail{kDetailWrite, ""}));
    s = GetInstallerEngine().DrainJobs(false);
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.DetailCode(), kDetailWrite);
    EXPECT_EQ(m_pipeline.stops, 1);
}

TEST_F(DrainJobs, LowWaterReturnsAtOnceAndAStopGivesCancel) {
    m_pipeline.passes = 5;
    m_pipeline.belowLowWater = true;
    Queue().Push(InstallerStatus::Error("queued"));
    // With true, the drain returns as soon as the pipeline is below low water, before it looks at
    // the queue: the error stays queued for a later drain.
    EXPECT_EQ(GetInstallerEngine().DrainJobs(true).Code(), kSuccess);
    EXPECT_EQ(Queue().Size(), 1u);

    m_pipeline.belowLowWater = false;
    m_pipeline.passes = 5;
    // Empties the queue so that the result below can come only from the stop request.
    Queue().Clear();
    GetInstallerEngine().RequestStop();
    EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kCancel);
    EXPECT_EQ(m_pipeline.stops, 1);
}

TEST_F(DrainJobs, BlockedStopIsIgnored) {
    InstallerEngine& engine = GetInstallerEngine();
    // While stops are blocked, a request does not raise the flag; once the block is lifted, a new
    // request does.
    engine.SetStopBlocked(true);
    engine.RequestStop();
    EXPECT_FALSE(engine.IsStopRequested());
    engine.SetStopBlocked(false);
    engine.RequestStop();
    EXPECT_TRUE(engine.IsStopRequested());
}

}  // namespace
