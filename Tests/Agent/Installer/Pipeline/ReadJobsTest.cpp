// The read retry policy, the wait for a removed disc (which the job abort
// ends), and the pass-through of an empty file.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "Agent/Installer/Pipeline/JobsTestSupport.h"
#include "Agent/Installer/Pipeline/ReadJobs.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace {

using namespace Agent::Installer;

// Overrides a single answer and leaves the rest of BaseProductSpecific alone, so a change in the
// retries comes from IsStreamingPatch and nothing else.
class StreamingPatchProduct : public BaseProductSpecific {
public:
    bool IsStreamingPatch() override { return true; }
};

class ReadRetries : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        // The source is a bare pointer to a member of this fixture. Each test decides what is
        // mounted in it; with nothing mounted, a disc counts as missing.
        SetVolumeSource(&m_volumes);
    }
    void TearDown() override {
        // Cleared before the fixture, and m_volumes with it, is destroyed; otherwise the global
        // source would point at a dead object in the next test.
        SetVolumeSource(nullptr);
        CleanInstaller::TearDown();
    }
    InstallerTest::FakeVolumes m_volumes;
};

// One RetryState is carried through successive failures of the same read: the first answer is a
// silent retry, the second a logged one, and the third depends on how long ago the second failure
// was.
TEST_F(ReadRetries, ThePolicyRetriesOnceQuietlyThenLogsThenGivesUp) {
    GetInstallerProductData().Set("Web_Install", "1");
    RetryState state;
    bool reopen = false;
    const InstallerStatus status(kError, "bad sector");
    EXPECT_EQ(ReadRetryPolicy(state, status, false, reopen), kRetryRead);
    EXPECT_EQ(GetInstallLog().Entries().find("Retrying"), std::string::npos);
    EXPECT_EQ(ReadRetryPolicy(state, status, false, reopen), kRetryRead);
    EXPECT_NE(GetInstallLog().Entries().find("Error encountered. Retrying: bad sector"), std::string::npos);
    // Copied after the second failure, so that both outcomes of the third start from the same
    // state.
    RetryState late = state;
    EXPECT_EQ(ReadRetryPolicy(state, status, false, reopen), kRetryGiveUp) << "no disc came back";
    // Moves the second failure 61 into the past, so the policy sees an expired wait without the
    // test sleeping. The unshifted state gives up instead of timing out.
    late.secondFailureTime -= 61;
    EXPECT_EQ(ReadRetryPolicy(late, status, false, reopen), kRetryTimedOut);
    EXPECT_FALSE(reopen);
}

TEST_F(ReadRetries, AStopOrAStreamingPatchEndsTheRetriesAtTheSecondFailure) {
    RetryState state;
    bool reopen = false;
    GetInstallerEngine().SetProduct(std::make_unique<StreamingPatchProduct>());
    // The first failure only advances the state; what it returns is pinned by the test above.
    ReadRetryPolicy(state, InstallerStatus(), true, reopen);
    EXPECT_EQ(ReadRetryPolicy(state, InstallerStatus(), true, reopen), kRetryGiveUp);
    EXPECT_EQ(GetInstallLog().Entries().find("Retrying"), std::string::npos);
    // With the product gone and a fresh state, the second half can give up only because of the
    // stop request.
    GetInstallerEngine().SetProduct(nullptr);
    RetryState stopped;
    GetInstallerEngine().RequestStop();
    ReadRetryPolicy(stopped, InstallerStatus(), true, reopen);
    EXPECT_EQ(ReadRetryPolicy(stopped, InstallerStatus(), true, reopen), kRetryGiveUp);
}

// Waits for the jobs in flight as the engine does: the job that waits for
// the disc must end because the abort is up.
class WaitingPipeline : public JobPipeline {
public:
    bool ProcessCompletedJobs() override { return false; }
    bool IsBelowLowWater() override { return true; }
    // The wait is bounded, so a reader that ignores the abort shows up as ended == false and not
    // as a hung test.
    void StopAndWait() override { ended = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready; }
    void Reopen() override {}
    std::uint64_t ProgressCount() override { return 0; }
    void WaitForProgress(std::uint64_t) override {}
    // Must hold a running task before StopAndWait is called, since waiting on an empty future is
    // undefined.
    std::future<bool> reader;
    bool ended = false;
};

TEST_F(ReadRetries, AJobWaitingForARemovedDiscGivesUpWhenThePoolsStop) {
    // Fields are split by colons: the second is the volume name shown to the user, the third an
    // entry looked for on that volume.
    GetInstallerProductData().Set("MacOS_InstallerData", "x:GAMEDISC:Installer Data");
    WaitingPipeline pipeline;
    GetInstallerEngine().SetJobPipeline(&pipeline);
    // The async policy is needed: a deferred task would never start by itself, and wait_for would
    // report it as deferred, not ready.
    pipeline.reader = std::async(std::launch::async, [&] {
        RetryState state;
        bool reopen = false;
        return CheckInstallMedia(state, true, reopen);
    });
    // Holds the abort back until the reader has really asked for the disc. An earlier reset could
    // end the job before it ever waited.
    EXPECT_TRUE(TestSupport::Eventually([] { return GetStatusBoard().GetErrorCode() == 802; }))
        << "the disc is asked for";
    GetInstallerEngine().ResetJobs();
    EXPECT_TRUE(pipeline.ended) << "the disc wait watched the abort";
    // A stop request is the second way out of the wait. Without it, get() below would block on a
    // reader that missed the abort.
    if (!pipeline.ended) GetInstallerEngine().RequestStop();
    EXPECT_FALSE(pipeline.reader.get());
    // The pipeline is a local, so the engine must drop its pointer before the test returns.
    GetInstallerEngine().SetJobPipeline(nullptr);
}

TEST_F(ReadRetries, APresentDiscIsNoChangedDisc) {
    GetInstallerProductData().Set("MacOS_InstallerData", "x:GAMEDISC:");
    m_volumes.Mount({"GAMEDISC", m_home.Dir().Path()});
    RetryState state;
    bool reopen = false;
    // False means that nothing changed, not that the disc is missing: the volume is mounted, so
    // there is no wait and no reopen.
    EXPECT_FALSE(CheckInstallMedia(state, true, reopen));
    EXPECT_FALSE(reopen);
    EXPECT_FALSE(CheckInstallMedia(state, false, reopen)) << "not a disc installation";
}

TEST_F(ReadRetries, ADiscThatComesBackClearsItsNameAndAsksForAReopen) {
    GetInstallerProductData().Set("MacOS_InstallerData", "x:GAMEDISC:Installer Data");
    // Written into the folder that the inserter mounts, so the returning disc also holds the entry
    // named in the third field.
    InstallerTest::WriteText(m_home.Dir() / "Installer Data", "x");
    RetryState state;
    bool reopen = false;
    bool back = false;
    {
        InstallerTest::DiscInserter inserter(m_volumes, {"GAMEDISC", m_home.Dir().Path()});
        back = CheckInstallMedia(state, true, reopen);
        // Finish comes before askedCode and askedText are read, as they are filled in while the
        // check is waiting.
        inserter.Finish();
        EXPECT_EQ(inserter.askedCode, 802);
        EXPECT_EQ(inserter.askedText, "GAMEDISC");
    }
    EXPECT_TRUE(back);
    EXPECT_TRUE(reopen) << "the archive is opened again from the disc";
    EXPECT_EQ(GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage), "");
    // Only the disc name is cleared once the disc is back; the code 802 stays on the board.
    EXPECT_EQ(GetStatusBoard().GetErrorCode(), 802);
}

class PassThrough : public InstallerTest::ChainFixture {};

TEST_F(PassThrough, AnEmptyFilePassesWithOneEmptyReadAndAClosedFile) {
    // This setting is global, so the last line puts the default back for later tests.
    GetInstallerState().jobSizeLimit = 0;
    HKArchive a = MakeArchive(m_root + "/../e.kvr", {{"e", {}, true}, {"f", {1, 2, 3}, false}});
    ASSERT_TRUE(Prepare(*m_target, {"e", "f"}));
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("e"), Destination("e"), RepackJobInfo()).IsOk());
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("f"), Destination("f"), RepackJobInfo()).IsOk());
    // Both chains are queued before the drain, so the three bytes of "f" also show that the empty
    // file ahead of it did not stall or disturb its successor.
    ASSERT_TRUE(GetInstallerEngine().DrainJobs(false).IsOk());
    EXPECT_TRUE(InstallerTest::ReadBytes(Working("e")).empty());
    EXPECT_EQ(InstallerTest::ReadBytes(Working("f")), (KvrrefFixture::Bytes{1, 2, 3}));
    GetInstallerState().jobSizeLimit = InstallerState::kDefaultJobSizeLimit;
}

}  // namespace
