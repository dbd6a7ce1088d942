/*
 * Checks the mock engine that other tests rely on. Its calls queue their answers before they
 * return, so a test makes its calls, drains the queue and compares the results in call order.
 * Progress is posted by hand, and the settings made beforehand decide which errors it carries.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Launcher/App/Engine/MockEngine.h"
#include "Launcher/App/Product/ProductRegistry.h"

using namespace Aurelis;

namespace {

// A zero timeout ends the loop at the first empty poll, which is enough because the mock has
// queued its answers by then.
std::vector<ResultHandle> Drain(MockEngine& mock) {
    std::vector<ResultHandle> taken;
    ResultHandle handle;
    while (mock.GetNextResult(handle, 0)) taken.push_back(std::move(handle));
    return taken;
}

}  // namespace

TEST(MockEngine, OperationsAnswerAtOnceOrNotAtAll) {
    MockEngine mock;
    Game game;
    game.code = "roe";
    mock.SetInstalled(true);
    mock.CheckInstalled(game);
    mock.LaunchGame(game, true);
    mock.CancelTask(game);
    mock.StartInstallFromBlob(game);
    mock.GetDownloaderOptions();
    mock.WaitForQueue();
    std::vector<ResultHandle> results = Drain(mock);
    // Six calls give four results: LaunchGame and CancelTask queue nothing.
    ASSERT_EQ(results.size(), 4u);
    const GamePresentResult& present = results[0].Get<GamePresentResult>();
    EXPECT_TRUE(present.present);
    EXPECT_EQ(present.currentVersion, 6285);
    EXPECT_EQ(present.displayLocales.size(), 7u);
    const InstallResult& install = results[1].Get<InstallResult>();
    // The size does not fit in 32 bits, hence the LL suffix.
    EXPECT_EQ(install.gameDir.requiredSpace, 15100000000LL);
    EXPECT_EQ(install.language.list.size(), 18u);
    EXPECT_FALSE(install.finalized);
    EXPECT_EQ(results[2].Raw()->uid, "av");
    EXPECT_EQ(results[3].Raw()->type, CmdWaitForQueue);
}

TEST(MockEngine, PostedProgressSplitsItsStagesAndCarriesItsErrors) {
    MockEngine mock;
    mock.SetInstalling(true);
    // The two thresholds make two stages of 1000 each. A download share of 0.75 fills the first
    // and half of the second, and an update share of 0 leaves both update counts at 0.
    mock.PostProgress(1001, 0.5, 0.0, 0.75, true, 1000, 400, {0.0, 0.5});
    mock.PostProgress(1004, 1, 1, 1, true, 10, 10, {0.25});
    // Has to come before the post, since the error is attached when the progress is made.
    mock.SetErrorText("disk full");
    mock.PostProgress(1001, 0, 0, 0, false, 0, 0, {});
    mock.SetMinSpecValue("absent", "");  // nothing to remove: no change
    mock.SetMinSpecValue("os", "10.6");
    mock.PostProgress(1001, 0, 0, 0, false, 0, 0, {});
    std::vector<ResultHandle> results = Drain(mock);
    ASSERT_EQ(results.size(), 4u);
    const UpdateProgressResult& staged = results[0].Get<UpdateProgressResult>();
    EXPECT_EQ(staged.type, CmdInstallProgress);
    EXPECT_EQ(staged.downloadCurrent, (std::vector<double>{1000, 500}));  // stage 0..0.5 done, 0.5..1 half
    EXPECT_EQ(staged.updateCurrent, (std::vector<double>{0, 0}));
    const UpdateProgressResult& single = results[1].Get<UpdateProgressResult>();
    EXPECT_TRUE(single.complete);
    EXPECT_EQ(single.downloadCurrent, (std::vector<double>{10}));  // the only stage runs 0..1
    EXPECT_EQ(results[2].Raw()->errorCode, 2500);
    EXPECT_EQ(results[2].Raw()->message, "disk full");
    // An unmet requirement turns the posted state 1001 into 1200 and gives the code 2510, with the
    // requirement's name and value attached.
    const UpdateProgressResult& minSpec = results[3].Get<UpdateProgressResult>();
    EXPECT_EQ(minSpec.errorCode, 2510);
    EXPECT_EQ(minSpec.state, 1200);
    EXPECT_EQ(minSpec.systemRequirements.at("os"), "10.6");
}

// Two answers queued before the reader looks: the second is not held back.
TEST(MockEngine, QueuedAnswersAreTakenWithoutWaiting) {
    MockEngine mock;
    mock.CheckAgent();
    mock.UpdateLauncher();
    const auto start = std::chrono::steady_clock::now();
    ResultHandle first, second;
    ASSERT_TRUE(mock.GetNextResult(first, 3000));
    ASSERT_TRUE(mock.GetNextResult(second, 3000));
    EXPECT_EQ(second.Raw()->type, CmdUpdateLauncher);
    // The limit is half of one timeout, so the test fails if either call sits out its 3000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}
