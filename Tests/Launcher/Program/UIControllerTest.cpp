// The UI controller over the mock engine: the screens the states open, the
// player's play request through the hardware check to the game, the message
// when another game's launcher runs, and the catalogues a locale loads.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QWebFrame>
#include <QWebView>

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
#include "Launcher/Ui/Screens/OptionsScreen.h"
#include "Launcher/Ui/Screens/ProgressScreen.h"
#include "Launcher/Ui/Support/UiContext.h"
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

// A game not installed yet, as the Agent would first report it.
void ForgetInstall() {
    ProductRegistry::SetCurrentCode("roe_enus");
    Game& game = ProductRegistry::GetCurrent();
    game.installed = false;
    game.playable = false;
    game.installDir.clear();
    game.installedLocales.clear();
    game.displayLocales.clear();
    game.requiredSpace = 0;
}

// A controller over a mock of a game not installed, whose install the
// player starts from the welcome screen.
struct InstallRun {
    InstallRun() {
        ForgetInstall();
        controller = std::make_unique<UIController>([this] {
            auto made = std::make_unique<ScriptedMock>();
            made->SetInstalling(true);
            mock = made.get();
            flow = new FlowController(std::move(made));
            return flow;
        });
        QObject::connect(flow, &FlowController::enteredInstallWelcomeState, controller.get(),
                         &UIController::onInstallRequested, Qt::QueuedConnection);
    }
    // Runs the event loop until the flow ends (0) or the time runs out (2).
    int Run() {
        QTimer::singleShot(20000, controller.get(), [] { QCoreApplication::exit(2); });
        return QCoreApplication::exec();
    }
    template <typename S>
    S* Screen() const {
        return controller->GetMainWindow()->findChild<S*>();
    }
    ScriptedMock* mock = nullptr;
    FlowController* flow = nullptr;
    std::unique_ptr<UIController> controller;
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
    // German left before leaves nothing behind.
    EXPECT_EQ(QCoreApplication::translate("OptionsScreen", "Install to:"), QStringLiteral("Install to:"));
}

// The options screen shows the folder, languages and size the Agent's form
// gave, as they stand when the screen is shown.
TEST_F(UIControllerTest, TheOptionsScreenShowsTheInstallSetUpItIsOpenedFor) {
    InstallRun run;
    QString folder, languages, size;
    bool changeLanguages = false;
    QObject::connect(run.flow, &FlowController::installSetupAcquired, run.controller.get(), [&] {
        auto* screen = run.Screen<OptionsScreen>();
        ASSERT_NE(screen, nullptr);
        folder = screen->findChild<QLineEdit*>(QStringLiteral("installLocationLineEdit"))->text();
        languages = screen->findChild<QLineEdit*>(QStringLiteral("installLanguagesLineEdit"))->text();
        size = screen->findChild<QLabel*>(QStringLiteral("spaceRequiredLabel"))->text();
        changeLanguages = !screen->findChild<QWidget*>(QStringLiteral("changeLanguagesButton"))->isHidden();
        QDir().mkpath(QStringLiteral(TARNWELL_BINARY_DIR "/test-artefacts/launcher"));
        run.controller->GetMainWindow()->grab().save(
            QStringLiteral(TARNWELL_BINARY_DIR "/test-artefacts/launcher/options_screen_offscreen.png"));
        run.controller->onExitRequested();
    });
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(folder, QStringLiteral("C:\\Program Files\\roe_enus"));
    EXPECT_EQ(languages, QStringLiteral("English (United States)"));
    EXPECT_EQ(size, QStringLiteral("15.1GB required"));
    EXPECT_TRUE(changeLanguages);  // the form offers eighteen
}

// Once the Agent reports the game installed, leaving the progress screen
// asks nothing, even while its first update still runs.
TEST_F(UIControllerTest, LeavingAnInstalledGamesProgressAsksNothing) {
    InstallRun run;
    QObject::connect(run.flow, &FlowController::installSetupAcquired, run.controller.get(), [&] {
        run.controller->onInstallTicketSubmitted(new InstallTicket{QStringLiteral("roe_enus"), QStringLiteral("/g")});
    });
    bool asked = false;
    QObject::connect(
        run.flow, &FlowController::installCompleted, run.controller.get(),
        [&] {
            run.controller->onExitRequested();
            for (QWidget* window : QApplication::topLevelWidgets())
                if (qobject_cast<Prompt*>(window) && window->isVisible()) asked = true;
            // A question would hold the run until the time runs out.
            if (asked) QCoreApplication::exit(3);
        },
        Qt::QueuedConnection);
    QObject::connect(
        run.flow, &FlowController::enteredInstallingState, run.controller.get(),
        [&] {
            run.mock->PostProgress(1003, 0.9, 0, 1.0, false, 100, 100, {0, 0.3, 0.6});
        },
        Qt::QueuedConnection);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(asked);
    EXPECT_STREQ(run.flow->GetCurrentStateName(), "Exit");
}

// Play follows the Agent: not before it says the game plays, and once its
// last answer says the install is complete and playable the screen says so,
// also when that answer has no bytes left to count (a first update with
// nothing to fetch).
TEST_F(UIControllerTest, TheInstallEndsOnInstallCompleteWithPlayOnceTheAgentSaysSo) {
    InstallRun run;
    QObject::connect(run.flow, &FlowController::installSetupAcquired, run.controller.get(), [&] {
        run.controller->onInstallTicketSubmitted(new InstallTicket{QStringLiteral("roe_enus"), QStringLiteral("/g")});
    });
    const auto play = [&run] {
        auto* screen = run.Screen<ProgressScreen>();
        auto* button = screen ? screen->findChild<QXPushButton*>(QStringLiteral("playButton")) : nullptr;
        return button && button->isEnabled();
    };
    bool playWhileInstalling = true;
    bool playWhileUpdating = true;
    QObject::connect(
        run.flow, &FlowController::enteredInstallingState, run.controller.get(),
        [&] {
            playWhileInstalling = play();
            run.mock->PostProgress(1003, 0.9, 0, 1.0, false, 100, 100, {0, 0.3, 0.6});
        },
        Qt::QueuedConnection);
    QObject::connect(
        run.flow, &FlowController::installCompleted, run.controller.get(),
        [&] {
            playWhileUpdating = play();
            run.mock->PostProgress(1004, 1.0, 1.0, 1.0, true, 0, 0, {0, 0.3, 0.6});
        },
        Qt::QueuedConnection);
    int mode = 0;
    bool playAtTheEnd = false;
    QObject::connect(
        run.flow, &FlowController::enteredInstallCompleteState, run.controller.get(),
        [&] {
            mode = run.Screen<ProgressScreen>()->mode();
            playAtTheEnd = play();
            QDir().mkpath(QStringLiteral(TARNWELL_BINARY_DIR "/test-artefacts/launcher"));
            run.controller->GetMainWindow()->grab().save(
                QStringLiteral(TARNWELL_BINARY_DIR "/test-artefacts/launcher/install_complete_offscreen.png"));
            run.controller->onExitRequested();
        },
        Qt::QueuedConnection);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(playWhileInstalling);
    EXPECT_FALSE(playWhileUpdating);
    EXPECT_EQ(mode, 2);
    EXPECT_TRUE(playAtTheEnd);
}

// A screen shows the game as it is when its mode changes, not as it was
// when the screen was made: the patch notes of the update name the build the
// game is at by then.
TEST_F(UIControllerTest, AModeChangeShowsTheGameAsItIsThen) {
    ForgetInstall();
    const UiContext before = CurrentUiContext();
    Game& game = ProductRegistry::GetCurrent();
    game.currentVersion = 5;
    UIControllerPrivate d(nullptr);
    d.SyncWindowContext();
    auto screen = std::make_unique<ProgressScreen>(4);
    d.currentScreen = screen.get();
    game.installed = true;
    game.currentVersion = 42;
    d.SetScreenMode(7);
    QStringList asked;
    for (QWebView* view : screen->findChildren<QWebView*>())
        asked << view->page()->mainFrame()->requestedUrl().toString();
    EXPECT_TRUE(asked.join(QStringLiteral(" ")).contains(QStringLiteral("?version=42")))
        << asked.join(QStringLiteral(" ")).toStdString();
    d.currentScreen = nullptr;
    CurrentUiContext() = before;
}
