/*
 * Drives FileOperationList through single phases and whole runs with Probe operations, which
 * answer a preset status and log each call as "name.step". The tests compare that log, the
 * collected statuses, the install log and the progress board to pin down when a phase goes on,
 * stops or softens an error. The engine, the state and the tracker are shared objects, so tests
 * that loop over cases reset them between rounds. Job waits are played by a FakePipeline, which
 * has to be detached from the engine before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/PassOperations.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/FileOperation.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

using namespace Agent::Installer;

namespace {

// An operation whose steps answer what the test gives and record the calls.
class Probe : public FileOperation {
public:
    // The duration is a relative weight, not a time: the calculate phase scales the weights of a
    // list so that they add up to one. The calls vector is held by reference and must outlive
    // every step of the probe.
    Probe(std::vector<std::string>& calls, std::string name, float duration = 1.0f, std::uint64_t space = 0)
        : m_calls(calls), m_name(std::move(name)), m_duration(duration), m_space(space) {}
    InstallerStatus Validate() override { return Answer("validate", validate); }
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override {
        installDuration = m_duration;
        diskSpace = m_space;
        return Answer("calculate", InstallerStatus());
    }
    InstallerStatus ConflictCheck() override { return Answer("conflictcheck", InstallerStatus()); }
    InstallerStatus Preflight() override { return Answer("preflight", InstallerStatus()); }
    InstallerStatus Preload() override { return Answer("preload", InstallerStatus()); }
    InstallerStatus Execute() override {
        // The hook runs before the call is recorded and before the answer is given, so a stop or a
        // progress report made in it happens while the operation is still executing.
        if (onExecute) onExecute();
        return Answer("execute", execute);
    }
    InstallerStatus Postflight() override { return Answer("postflight", InstallerStatus()); }
    int GetFlags() override { return flags; }
    const char* ClassName() const override { return "Probe"; }

    InstallerStatus validate, execute;
    std::function<void()> onExecute;
    // By default a probe makes the runner wait for jobs before it executes; tests that want no
    // wait of its own set this to 0.
    int flags = FlagWaitForJobsBefore;

private:
    InstallerStatus Answer(const char* step, const InstallerStatus& s) {
        m_calls.push_back(m_name + "." + step);
        return s;
    }
    std::vector<std::string>& m_calls;
    std::string m_name;
    float m_duration;
    std::uint64_t m_space;
};

class FakePipeline : public JobPipeline {
public:
    // Answers true as many times as passes was set and false from then on. With passes at 1 the
    // first call is true and the second false; the counter then runs below zero, which still reads
    // as false.
    bool ProcessCompletedJobs() override { return passes-- > 0; }
    bool IsBelowLowWater() override { return false; }
    void StopAndWait() override { ++stops; }
    void Reopen() override {}
    std::uint64_t ProgressCount() override { return 0; }
    void WaitForProgress(std::uint64_t) override {}
    int passes = 0;
    int stops = 0;
};

class PhaseRunner : public InstallerTest::CleanInstaller {
protected:
    // The returned reference stays valid while the list grows, because the list holds the probe
    // through a pointer. Tests use it to change answers, flags and the hook after appending.
    Probe& Add(const std::string& name, float duration = 1.0f, std::uint64_t space = 0) {
        auto op = std::make_unique<Probe>(m_calls, name, duration, space);
        Probe& ref = *op;
        m_list.Append(std::move(op));
        return ref;
    }
    // The engine's own list, for a whole run, holding probes "a" and "b".
    FileOperationList& EngineList(const std::function<void()>& onExecute = {}) {
        // InstallerRunPhases takes no list and works on the engine's, so a whole run has to be set
        // up here. What an earlier test left in it is deleted first.
        FileOperationList& list = GetInstallerEngine().operations;
        list.DeleteAll();
        for (const char* name : {"a", "b"}) {
            auto probe = std::make_unique<Probe>(m_calls, name);
            probe->flags = 0;
            probe->onExecute = onExecute;
            list.Append(std::move(probe));
        }
        return list;
    }
    FileOperationList m_list;
    std::vector<std::string> m_calls;
    StatusList m_statuses;
};

TEST_F(PhaseRunner, EmptyListDrainsAndPasses) {
    EXPECT_TRUE(m_list.Validate(m_statuses));
    EXPECT_TRUE(m_list.CalculateDiskSpaceAndInstallDuration(m_statuses));
    EXPECT_EQ(m_list.GetTotalDiskSpace(), 0u);
    EXPECT_TRUE(m_list.Execute(m_statuses));
    EXPECT_TRUE(m_statuses.empty());
}

TEST_F(PhaseRunner, WeightsAddUpToOneAndDiskSpaceSums) {
    // The sum of the weights is 4, so 1 becomes 0.25 and 3 becomes 0.75; disk space is simply
    // added, 100 + 4096 = 4196.
    Add("a", 1.0f, 100);
    Add("b", 3.0f, 4096);
    ASSERT_TRUE(m_list.CalculateDiskSpaceAndInstallDuration(m_statuses));
    EXPECT_EQ(m_list.GetTotalDiskSpace(), 4196u);
    EXPECT_FLOAT_EQ(m_list.At(0)->installDuration, 0.25f);
    EXPECT_FLOAT_EQ(m_list.At(1)->installDuration, 0.75f);
    // Weights that sum to zero cannot be divided by their sum; each operation then gets an equal
    // share, here 1/2.
    FileOperationList zero;
    zero.Append(std::make_unique<Probe>(m_calls, "z", 0.0f));
    zero.Append(std::make_unique<Probe>(m_calls, "y", 0.0f));
    ASSERT_TRUE(zero.CalculateDiskSpaceAndInstallDuration(m_statuses));
    EXPECT_EQ(zero.At(0)->installDuration, 0.5f);
    EXPECT_EQ(zero.At(1)->installDuration, 0.5f);
}

TEST_F(PhaseRunner, WarningGoesOnErrorStops) {
    Add("a").validate = InstallerStatus::Warning("w");
    Add("b").validate = InstallerStatus::Error("e");
    Add("c");
    EXPECT_FALSE(m_list.Validate(m_statuses));
    // The warning of "a" lets the phase reach "b", whose error ends it before "c" is asked. Both
    // statuses are kept, and the error also raises the engine's stop request.
    EXPECT_EQ(m_calls, (std::vector<std::string>{"a.validate", "b.validate"}));
    ASSERT_EQ(m_statuses.size(), 2u);
    EXPECT_EQ(m_statuses[1].Message(), "e");
    EXPECT_TRUE(GetInstallerEngine().IsStopRequested());
    // The log holds its entries with angle brackets escaped, so the search text has to be written
    // in that form.
    EXPECT_NE(GetInstallLog().Entries().find("&lt;Warning&gt;: w\r\n&lt;Error&gt;: e\r\n"), std::string::npos);
}

TEST_F(PhaseRunner, NonfatalTurnsExecuteErrorsIntoMessagesOnly) {
    GetInstallerState().BeginNonfatal();
    Add("a").execute = InstallerStatus::Error("soft");
    Add("b");
    // The softened error leaves a trace in the log only: the phase passes, nothing is reported,
    // and "b" is executed as usual.
    EXPECT_TRUE(m_list.Execute(m_statuses));
    EXPECT_TRUE(m_statuses.empty());
    EXPECT_NE(GetInstallLog().Entries().find("soft\r\n"), std::string::npos);
    EXPECT_EQ(m_calls.size(), 2u);
    GetInstallerState().EndNonfatal();
    EXPECT_FALSE(GetInstallerState().IsNonfatal());
}

TEST_F(PhaseRunner, CancelDuringAnOperationEndsThePhase) {
    Add("a");
    Add("b");
    Add("c").onExecute = [] { GetInstallerEngine().RequestStop(); };
    Add("d");
    EXPECT_FALSE(m_list.Execute(m_statuses));
    // The stop is noticed once "c" has returned, so its call is still recorded and only "d" is
    // left out.
    EXPECT_EQ(m_calls, (std::vector<std::string>{"a.execute", "b.execute", "c.execute"}));
    EXPECT_TRUE(m_statuses.empty());
    EXPECT_NE(GetInstallLog().Entries().find("&lt;InstallCanceled&gt;"), std::string::npos);
}

// A cancel is no error a nonfatal block may soften: whether the operation
// itself answers it or the user's stop is noticed after it, the phase ends
// there, and the cancel is logged but not reported.
TEST_F(PhaseRunner, ACancelInsideANonfatalBlockEndsThePhase) {
    for (bool ownCancel : {true, false}) {
        // The round before has raised the stop request, which would otherwise end this one before
        // it shows anything.
        ResetInstallerObjects();
        FileOperationList list;
        std::vector<std::string> calls;
        StatusList statuses;
        FileOperation* op = nullptr;
        // Create hands back a raw pointer that the list takes over at once, so op can be used
        // again for the end of the block.
        ASSERT_TRUE(BeginNonfatal::Create(op, nullptr).IsOk());
        list.Append(std::unique_ptr<FileOperation>(op));
        auto inside = std::make_unique<Probe>(calls, "inside");
        inside->flags = 0;
        if (ownCancel) inside->execute = InstallerStatus(kCancel, "stopped by the operation");
        else inside->onExecute = [] { GetInstallerEngine().RequestStop(); };
        list.Append(std::move(inside));
        auto later = std::make_unique<Probe>(calls, "later");
        later->flags = 0;
        list.Append(std::move(later));
        ASSERT_TRUE(EndNonfatal::Create(op, nullptr).IsOk());
        list.Append(std::unique_ptr<FileOperation>(op));
        EXPECT_FALSE(list.Execute(statuses)) << ownCancel;
        EXPECT_EQ(calls, std::vector<std::string>{"inside.execute"}) << ownCancel;
        EXPECT_TRUE(statuses.empty()) << ownCancel;
        // A cancel answered by the operation itself must raise the stop request too, not just the
        // one the hook asks for.
        EXPECT_TRUE(GetInstallerEngine().IsStopRequested()) << ownCancel;
        const std::string log = GetInstallLog().Entries();
        EXPECT_NE(log.find(ownCancel ? "stopped by the operation" : "&lt;InstallCanceled&gt;"), std::string::npos)
            << log;
    }
}

// A whole run calls the phases in their order, each on every operation in
// list order before the next phase begins; the commit lies between execute
// and postflight.
TEST_F(PhaseRunner, AWholeRunGoesThroughThePhasesInOrder) {
    FileOperationList& list = EngineList();
    // The callback is called with the phase name before the phase's operations, so its entries and
    // those of the probes fall into one log in their true order.
    ASSERT_TRUE(InstallerRunPhases(m_statuses, [this](const char* phase) {
        m_calls.push_back(std::string("phase ") + phase);
        return true;
    }));
    // The engine's list outlives the test, while its probes refer to m_calls, so they are deleted
    // before the fixture goes.
    list.DeleteAll();
    std::vector<std::string> expected;
    for (const char* phase :
         {"validate", "calculate", "conflictcheck", "preflight", "preload", "execute", "commit", "postflight"}) {
        // The callback names the second phase "diskspace" while the probes record the step as
        // "calculate". The commit has a callback but no step on the operations, which makes 8
        // callbacks and 7 * 2 steps, 22 entries in all.
        const std::string gate = std::string("phase ") + (std::string(phase) == "calculate" ? "diskspace" : phase);
        expected.push_back(gate);
        if (std::string(phase) == "commit") continue;
        for (const char* name : {"a", "b"}) expected.push_back(std::string(name) + "." + phase);
    }
    EXPECT_EQ(m_calls, expected);
}

// The stages of a run follow one another: preparing up to 0.02, execute to
// 0.98, the commit to 0.99, postflight to the end. Each phase's operations
// start at their stage, so the board never falls back from one to the next.
TEST_F(PhaseRunner, AWholeRunsProgressNeverFallsBack) {
    // Each probe reports its own share as fully done, so execute fills its whole stage and a wrong
    // start of the next stage would show as a step back.
    FileOperationList& list = EngineList([] { GetProgressTracker().Report(1.0f); });
    std::vector<std::pair<std::string, float>> seen;
    ASSERT_TRUE(InstallerRunPhases(m_statuses, [&seen](const char* phase) {
        seen.emplace_back(phase, GetStatusBoard().GetProgress());
        return true;
    }));
    seen.emplace_back("end", GetStatusBoard().GetProgress());
    list.DeleteAll();
    // Eight callbacks and the end value: index 5 is taken before execute, 6 before the commit, 7
    // before postflight and 8 after the run.
    ASSERT_EQ(seen.size(), 9u);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1].second, seen[i].second) << seen[i - 1].first << " then " << seen[i].first;
    // The board shows the position plus 0.001, so the stage limits 0.02, 0.98 and 0.99 are read as
    // 0.021, 0.981 and 0.991.
    EXPECT_LE(seen[5].second, 0.021f + 1e-6f) << "before execute";
    EXPECT_NEAR(seen[6].second, 0.981f, 1e-6f) << "before the commit";
    EXPECT_NEAR(seen[7].second, 0.991f, 1e-6f) << "before postflight";
    EXPECT_GE(seen[8].second, 0.991f - 1e-6f);
    // With no stage open, a report of 0.5 covers the full range and reads 0.501; inside a leftover
    // stage it would be squeezed into that stage's limits.
    GetProgressTracker().Report(0.5f);
    EXPECT_NEAR(GetStatusBoard().GetProgress(), 0.501f, 1e-6f) << "a stage's range was left open";
}

TEST_F(PhaseRunner, StopAtPercent) {
    // Each pair holds the argument and the number of operations executed. Four equal weights make
    // each one 25 percent, so "50" stops after the second. The limit is checked after an
    // operation, which is why "0" still lets one run; "x" behaves like "0".
    const std::pair<const char*, std::size_t> cases[] = {{"50", 2}, {"0", 1}, {"x", 1}, {"100", 4}, {"", 4}};
    for (const auto& c : cases) {
        ResetInstallerObjects();
        FileOperationList list;
        std::vector<std::string> calls;
        for (int i = 0; i < 4; ++i) list.Append(std::make_unique<Probe>(calls, "op"));
        // The limit is measured in the scaled weights, so they have to be calculated before
        // execute.
        ASSERT_TRUE(list.CalculateDiskSpaceAndInstallDuration(m_statuses));
        InstallerSetArgument(c.first, ArgStopAtPercent);
        bool passed = list.Execute(m_statuses);
        EXPECT_EQ(calls.size() - 4, c.second) << c.first;  // after the four calculate calls
        // Reaching "100" counts as a stop as well: all four operations run, yet the phase does not
        // pass.
        EXPECT_EQ(passed, c.second == 4 && std::string(c.first) != "100") << c.first;
    }
}

TEST_F(PhaseRunner, JobWaitsAroundExecute) {
    FakePipeline pipeline;
    GetInstallerEngine().SetJobPipeline(&pipeline);
    Probe& both = Add("both");
    both.flags = FileOperation::FlagWaitForJobsBefore | FileOperation::FlagWaitForJobsAfter;
    // The pipeline reports one round of finished jobs, and the queued error stands for the result
    // of such a job. The wait collects it before the operation gets its turn.
    pipeline.passes = 1;
    GetInstallerState().statusQueue.Push(InstallerStatus::Error("job failed"));
    EXPECT_FALSE(m_list.Execute(m_statuses));
    EXPECT_TRUE(m_calls.empty());  // the wait before failed: not executed
    ASSERT_EQ(m_statuses.size(), 1u);
    EXPECT_EQ(m_statuses[0].Message(), "job failed");
    // The pipeline is a local object, so the engine must let go of it before the test returns.
    GetInstallerEngine().SetJobPipeline(nullptr);
}

TEST_F(PhaseRunner, FailedWaitAtTheEndOfANonfatalBlockStillEndsIt) {
    FakePipeline pipeline;
    GetInstallerEngine().SetJobPipeline(&pipeline);
    FileOperation* op = nullptr;
    ASSERT_TRUE(BeginNonfatal::Create(op, nullptr).IsOk());
    m_list.Append(std::unique_ptr<FileOperation>(op));
    Probe& inside = Add("inside");
    inside.flags = 0;
    // The block's job fails while its end waits for it; a job built inside
    // the block reports its ERROR as a MESSAGE.
    inside.onExecute = [&pipeline] {
        // Set only now, so that the failure turns up in the wait of the block's end and not in an
        // earlier one.
        pipeline.passes = 1;
        GetInstallerState().statusQueue.Push(InstallerStatus(kMessage, "job inside"));
    };
    ASSERT_TRUE(EndNonfatal::Create(op, nullptr).IsOk());
    m_list.Append(std::unique_ptr<FileOperation>(op));
    Probe& after = Add("after");
    after.flags = 0;
    after.execute = InstallerStatus::Error("after the block");
    // The error of "after" is the proof that the block was closed: if the end had been skipped
    // because of the failed wait, this error would be softened and the phase would pass.
    EXPECT_FALSE(m_list.Execute(m_statuses));
    EXPECT_FALSE(GetInstallerState().IsNonfatal());
    ASSERT_EQ(m_statuses.size(), 1u);  // the job's error was inside: a message only
    EXPECT_EQ(m_statuses[0].Message(), "after the block");
    EXPECT_NE(GetInstallLog().Entries().find("job inside\r\n"), std::string::npos);
    GetInstallerEngine().SetJobPipeline(nullptr);
}

TEST_F(PhaseRunner, ProgressSlicesFollowTheWeights) {
    Add("a", 1.0f);
    Add("b", 1.0f).onExecute = [] { GetProgressTracker().Report(0.5f); };
    ASSERT_TRUE(m_list.CalculateDiskSpaceAndInstallDuration(m_statuses));
    EXPECT_TRUE(m_list.Execute(m_statuses));
    // The slice of "b" runs from 0.5 to 1.0; half of it lies at 0.5 + 0.5 * 0.5 = 0.75, shown as
    // 0.751. The tracker's position moves on to 1.0 when the operation ends, without the board
    // following.
    EXPECT_NEAR(GetStatusBoard().GetProgress(), 0.751f, 1e-6);
    EXPECT_FLOAT_EQ(GetProgressTracker().GetPosition(), 1.0f);
    GetProgressTracker().Report(0.5f);
    EXPECT_NEAR(GetStatusBoard().GetProgress(), 0.501f, 1e-6f) << "a range was left open";
}

}  // namespace
