// The UI controller over the mock engine: the screens the states open, the
// player's play request through the hardware check to the game, the message
// when another game's launcher runs, and the catalogues a locale loads.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/App/Engine/MockEngine.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Program/Controller/UIController.h"
#include "Launcher/Program/Controller/UIControllerPrivate.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Screens/ProgressScreen.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Windows/MainWindow.h"

using namespace Aurelis;

namespace {

// The mock's answers its stand-ins never post: the launcher is current, the
// update completes, a cancel ends and the game starts.
class ScriptedMock : public MockEngine {
public:
    bool UpdateLauncher() override {
        MockEngine::UpdateLauncher();
        PostLauncherUpdateProgress(false, false);
        return true;
    }
    bool StartUpdate(Game& ctx) override {
        ++updates;
        MockEngine::StartUpdate(ctx);
        PostProgress(1004, 1.0, 1.0, 1.0, true, 1000, 1000, {0, 0.3, 0.6});
        return true;
    }
    bool CancelTask(Game&) override {
        PostInstallCancelled();
        return true;
    }
    bool LaunchGame(Game&, bool) override {
        ++launches;
        PostGameLaunched();
        return true;
    }
    int launches = 0;
    int updates = 0;
};

class UIControllerTest : public testing::Test {
protected:
    void SetUp() override {
        // The driver table stays on the loopback, where nothing serves it.
        setenv("TARNWELL_VERSION_HOST", "http://127.0.0.1:9", 1);
        setenv("TARNWELL_LINK_HOST", "http://127.0.0.1:9", 1);
        RunningInstanceGame().clear();
    }
    void TearDown() override { RunningInstanceGame().clear(); }
};

}  // namespace

TEST_F(UIControllerTest, AnInstalledGameGoesFromTheProgressScreenToPlayAndTheLoopEnds) {
    ScriptedMock* mock = nullptr;
    FlowController* flow = nullptr;
    auto controller = std::make_unique<UIController>([&] {
        auto made = std::make_unique<ScriptedMock>();
        made->SetInstalled(true);
        mock = made.get();
        flow = new FlowController(std::move(made));
        return flow;
    });
    ASSERT_NE(flow, nullptr);
    int upToDateMode = 0;
    // The player presses Play once the game is up to date.
    for (auto entered : {&FlowController::enteredUpdateSkippedState, &FlowController::enteredUpdateCompleteState}) {
        QObject::connect(flow, entered, controller.get(), [&] {
            if (auto* screen = controller->GetMainWindow()->findChild<ProgressScreen*>()) upToDateMode = screen->mode();
            QTimer::singleShot(0, controller.get(), &UIController::onPlayRequested);
        });
    }
    QTimer::singleShot(20000, controller.get(), [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(upToDateMode == 9 || upToDateMode == 10) << upToDateMode;
    EXPECT_EQ(mock->launches, 1);
    EXPECT_STREQ(flow->GetCurrentStateName(), "Exit");
    EXPECT_FALSE(controller->GetMainWindow()->isVisible());
    controller.reset();
}

// The optimisation question: no ends the run without an update, yes runs
// the update and then the game.
TEST_F(UIControllerTest, TheOptimisationQuestionDecidesBetweenUpdateAndExit) {
    const struct {
        const char* button;
        int updates;
        int launches;
    } kCases[] = {{"noButton", 0, 0}, {"yesButton", 1, 1}};
    for (const auto& entry : kCases) {
        ScriptedMock* mock = nullptr;
        FlowController* flow = nullptr;
        auto controller = std::make_unique<UIController>([&] {
            auto made = std::make_unique<ScriptedMock>();
            made->SetInstalled(true);
            made->SetNeedsRebase(true);
            mock = made.get();
            flow = new FlowController(std::move(made));
            return flow;
        });
        QString question;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* prompt = qobject_cast<Prompt*>(QApplication::activeModalWidget());
            if (!prompt) return;
            answer.stop();
            if (auto* text = prompt->findChild<QLabel*>(QStringLiteral("textBrowser"))) question = text->text();
            if (auto* button = prompt->findChild<QXPushButton*>(QLatin1String(entry.button))) button->click();
        });
        answer.start(50);
        for (auto entered : {&FlowController::enteredUpdateSkippedState, &FlowController::enteredUpdateCompleteState})
            QObject::connect(flow, entered, controller.get(), &UIController::onPlayRequested, Qt::QueuedConnection);
        QTimer::singleShot(20000, controller.get(), [] { QCoreApplication::exit(2); });
        EXPECT_EQ(QCoreApplication::exec(), 0) << entry.button;
        EXPECT_TRUE(question.startsWith("Your installation of Realm of Embers must be optimized before you can play."))
            << question.toStdString();
        EXPECT_EQ(mock->updates, entry.updates) << entry.button;
        EXPECT_EQ(mock->launches, entry.launches) << entry.button;
        EXPECT_STREQ(flow->GetCurrentStateName(), "Exit");
        controller.reset();
    }
}

TEST_F(UIControllerTest, AnotherGamesLauncherIsNamedAndNothingElseStarts) {
    RunningInstanceGame() = QStringLiteral("ashvale");
    QString title, text;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    bool flowMade = false;
    UIController controller([&]() -> FlowController* {
        flowMade = true;
        return nullptr;
    });
    EXPECT_FALSE(flowMade);
    EXPECT_EQ(controller.GetMainWindow(), nullptr);
    EXPECT_EQ(title, QStringLiteral("Tarnwell Launcher"));
    EXPECT_EQ(text, QStringLiteral("The Ashen Vale launcher is already running. Please close it before running the "
                                   "Realm of Embers launcher."));
}

TEST_F(UIControllerTest, ALocaleLoadsItsCataloguesOrFallsBackToEnglish) {
    ProductRegistry::SetCurrentCode("ashvale");
    UIControllerPrivate localisation(nullptr);
    Game& game = ProductRegistry::GetCurrent();
    ASSERT_TRUE(localisation.LoadLocalization("deDE"));
    EXPECT_EQ(QCoreApplication::translate("Aurelis::MainWindow", "Options"), QStringLiteral("Optionen"));
    // Qt's own texts follow from qttranslations.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("de_DE"));

    ASSERT_TRUE(localisation.LoadLocalization("enCN"));
    EXPECT_EQ(game.gameLocale, "enCN");
    EXPECT_EQ(game.uiLocale, "zhCN");
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    // No Chinese launcher catalogue ships: the English one stands in, newest first.
    EXPECT_EQ(QCoreApplication::translate("Aurelis::MainWindow", "Options"), QStringLiteral("Options"));

    ASSERT_TRUE(localisation.LoadLocalization("enUS"));
    EXPECT_EQ(game.uiLocale, "enUS");
}
