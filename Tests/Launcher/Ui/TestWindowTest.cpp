/*
 * Drives the launcher's tester window through its own widgets and slots and checks what comes out:
 * signals, widget states and the results waiting in the mock engine. Window and tests meet at the
 * one shared MockEngine, where an action on the window queues a result and Drain takes the queue
 * out again. As that engine outlives the fixture, its queue is emptied before and after each test
 * and its settings are put back.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Launcher/App/Engine/MockEngine.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Backend/Engine/CommandResult.h"
#include "Launcher/Ui/Windows/TestWindow.h"

namespace {

using Aurelis::MockEngine;
using Aurelis::ResultHandle;
using Aurelis::UpdateProgressResult;

// Everything the mock has posted since the last call.
std::vector<ResultHandle> Drain() {
    std::vector<ResultHandle> out;
    ResultHandle handle;
    while (MockEngine::Instance().GetNextResult(handle, 0)) out.push_back(std::move(handle));
    return out;
}

class TestWindowTest : public ::testing::Test {
protected:
    // The window is a member and so is built before SetUp runs; this also throws away anything
    // posted while it was constructed.
    void SetUp() override { Drain(); }
    void TearDown() override {
        // The mock is shared by the whole program, so a setting left here would reach later tests.
        MockEngine::Instance().SetMinSpecPlayable(false);
        MockEngine::Instance().SetErrorCode(0);
        Drain();
    }
    // Both the object name and T must match a child, otherwise findChild gives null.
    template <typename T>
    T* Find(const char* name) {
        return window.findChild<T*>(QLatin1String(name));
    }
    QString State() { return Find<QLineEdit>("progressStateLineEdit")->text(); }
    void Start(bool installed, bool installerMode) {
        // The installer box is disabled until the installed box is ticked, so the installed box is
        // set first.
        Find<QCheckBox>("gameInstalledCheckBox")->setChecked(installed);
        Find<QCheckBox>("installerModeCheckBox")->setChecked(installerMode);
        window.on_advStartButton_clicked();
    }
    // Moves a slider as the player would: the action reports the position.
    void Drag(const char* name, int to) {
        QSlider* slider = Find<QSlider>(name);
        // Qt emits sliderMoved only while the slider is held down, and setSliderPosition does
        // nothing when the position is unchanged.
        slider->setSliderDown(true);
        slider->setSliderPosition(to);
        slider->setSliderDown(false);
    }
    // Empties the whole queue and keeps the newest result, so earlier reports cannot be checked
    // after this call.
    UpdateProgressResult Last() {
        std::vector<ResultHandle> posted = Drain();
        EXPECT_FALSE(posted.empty());
        if (posted.empty()) return UpdateProgressResult(Aurelis::BackendCommand());
        return posted.back().Get<UpdateProgressResult>();
    }

    Aurelis::TestWindow window;
};

// An installed game starts at 1003 with the thresholds ready, a missing one at 1002 without them.
// Installer mode reports install progress even for an installed game.
TEST_F(TestWindowTest, StartChoosesModeStateAndKindOfProgress) {
    struct Case {
        bool installed, installerMode;
        const char* state;
        bool thresholdsReady;
        ApplicationMode mode;
        int progressType;
    };
    const Case cases[] = {
        {false, false, "1002", false, Launcher, Aurelis::CmdInstallProgress},
        {true, false, "1003", true, Launcher, Aurelis::CmdUpdateProgress},
        {true, true, "1003", true, Installer, Aurelis::CmdInstallProgress},
    };
    for (const Case& c : cases) {
        // Two cases share state 1003, so the suffix tells them apart in a failure message.
        SCOPED_TRACE(c.state + std::string(c.installerMode ? " installer" : ""));
        // Starting disables the pre-launch group, so each case gets a fresh window.
        Aurelis::TestWindow tester;
        // Starts as Installer so that the two Launcher cases cannot pass without the signal; the
        // installer case relies on the emission count.
        ApplicationMode emitted = Installer;
        int emissions = 0;
        QObject::connect(&tester, &Aurelis::TestWindow::startTestExecution, [&](ApplicationMode mode) {
            emitted = mode;
            ++emissions;
        });
        tester.findChild<QCheckBox*>(QStringLiteral("gameInstalledCheckBox"))->setChecked(c.installed);
        tester.findChild<QCheckBox*>(QStringLiteral("installerModeCheckBox"))->setChecked(c.installerMode);
        tester.on_advStartButton_clicked();
        EXPECT_EQ(emissions, 1);
        EXPECT_EQ(emitted, c.mode);
        EXPECT_EQ(tester.findChild<QLineEdit*>(QStringLiteral("progressStateLineEdit"))->text(), c.state);
        EXPECT_EQ(tester.findChild<QCheckBox*>(QStringLiteral("thresholdCheckBox"))->isChecked(), c.thresholdsReady);
        EXPECT_TRUE(tester.findChild<QWidget*>(QStringLiteral("postLaunchGroup"))->isEnabled());
        EXPECT_FALSE(tester.findChild<QWidget*>(QStringLiteral("preLaunchGroup"))->isEnabled());
        tester.on_reportErrorButton_clicked();
        std::vector<ResultHandle> posted = Drain();
        // Starting and reporting together post exactly one result, since the previous round
        // drained its own.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].Raw()->type, c.progressType);
    }
}

// The box must follow in both directions: unticking the installed box disables installer mode
// again.
TEST_F(TestWindowTest, InstallerModeIsOfferedOnlyForAnInstalledGame) {
    QCheckBox* installed = Find<QCheckBox>("gameInstalledCheckBox");
    QCheckBox* installer = Find<QCheckBox>("installerModeCheckBox");
    EXPECT_FALSE(installer->isEnabled());
    installed->setChecked(true);
    EXPECT_TRUE(installer->isEnabled());
    installed->setChecked(false);
    EXPECT_FALSE(installer->isEnabled());
}

// The order kept is red <= yellow <= green: raising red to 8000 pushes the other two up, and
// lowering green to 2000 pulls them down.
TEST_F(TestWindowTest, ColourSlidersStayOrdered) {
    Start(true, false);
    Find<QSlider>("redSlider")->setValue(8000);
    EXPECT_EQ(Find<QSlider>("yellowSlider")->value(), 8000);
    EXPECT_EQ(Find<QSlider>("greenSlider")->value(), 8000);
    Find<QSlider>("greenSlider")->setValue(2000);
    EXPECT_EQ(Find<QSlider>("yellowSlider")->value(), 2000);
    EXPECT_EQ(Find<QSlider>("redSlider")->value(), 2000);
}

TEST_F(TestWindowTest, ProgressDragsTheOtherSlidersAndDownloadMayFallBack) {
    Start(false, false);
    // Clears what the start may have posted, so the count below belongs to the drag alone.
    Drain();
    Drag("progressSlider", 5000);
    EXPECT_EQ(Find<QSlider>("downloadSlider")->sliderPosition(), 5000);
    EXPECT_EQ(Find<QSlider>("updateSlider")->sliderPosition(), 5000);
    // One move, one report: the dragged sliders report nothing of their own.
    std::vector<ResultHandle> moved = Drain();
    ASSERT_EQ(moved.size(), 1u);
    const UpdateProgressResult& forward = moved[0].Get<UpdateProgressResult>();
    // Slider positions run in ten-thousandths: 5000 is reported as 0.5.
    EXPECT_DOUBLE_EQ(forward.progress, 0.5);
    // The download passed the red mark: thresholds are reported from now on.
    EXPECT_EQ(State(), "1003");
    EXPECT_EQ(forward.state, 1003);
    EXPECT_EQ(forward.thresholds, (std::vector<double>{0.1, 0.33, 0.67}));
    EXPECT_EQ(forward.type, Aurelis::CmdInstallProgress);

    // Progress pulls the download forward, but the download going back to 0.2 leaves progress at
    // 0.5.
    Drag("downloadSlider", 2000);
    EXPECT_EQ(Find<QSlider>("progressSlider")->sliderPosition(), 5000);
    UpdateProgressResult back = Last();
    EXPECT_DOUBLE_EQ(back.progress, 0.5);
    ASSERT_EQ(back.downloadCurrent.size(), 3u);
    // 2000000000 bytes, 0.2 downloaded: the first stage (to 0.33) is 0.2/0.33 done.
    EXPECT_NEAR(back.downloadCurrent[0] / back.downloadTotal[0], 0.2 / 0.33, 1e-3);
    // The second stage begins at 0.33, beyond the 0.2 downloaded, so it has nothing yet.
    EXPECT_DOUBLE_EQ(back.downloadCurrent[1], 0.0);

    Drag("progressSlider", 10000);
    EXPECT_EQ(State(), "1004");
    EXPECT_TRUE(Last().complete);
}

TEST_F(TestWindowTest, ErrorCodeTurnsTheStateToError) {
    Start(false, false);
    QLineEdit* code = Find<QLineEdit>("errorCodeLineEdit");
    code->setFocus();
    code->setText(QString());
    // setText does not emit textEdited, so typing is imitated by emitting it by hand. The box was
    // just cleared, which leaves the signal's argument as the source of 2500.
    code->textEdited(QStringLiteral("2500"));
    EXPECT_EQ(State(), "1200");
    window.on_reportErrorButton_clicked();
    UpdateProgressResult report = Last();
    EXPECT_EQ(report.state, 1200);
    EXPECT_EQ(report.errorCode, 2500);
}

TEST_F(TestWindowTest, StateAcceptsWholeNumbersUpToTwoThousand) {
    QLineEdit* state = Find<QLineEdit>("progressStateLineEdit");
    const std::pair<const char*, bool> cases[] = {{"0", true}, {"2000", true}, {"2001", false}, {"-1", false}};
    for (const auto& c : cases) {
        // setText bypasses the validator, so out-of-range text can be put in and judged by
        // hasAcceptableInput.
        state->setText(QLatin1String(c.first));
        EXPECT_EQ(state->hasAcceptableInput(), c.second) << c.first;
    }
}

TEST_F(TestWindowTest, ConnectionWindowGivesTheMockItsValuesAndToggles) {
    Aurelis::Game game;
    // Building the window is enough to give the mock these values; Start is not called.
    ASSERT_TRUE(MockEngine::Instance().RequestConnectionInfo(game));
    std::vector<ResultHandle> posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    const auto& info = posted[0].Get<Aurelis::ConnectionInfoResult>();
    // This total and the p2p figure below exceed 32 bits, hence the LL constants.
    EXPECT_EQ(info.total, 14500000000LL);
    EXPECT_DOUBLE_EQ(info.completed, 0.15);
    EXPECT_EQ(info.p2pDownload, 5000000000LL);
    EXPECT_EQ(info.uploadRate, 1000);

    // The connection window is a top-level widget, so it is looked up by name in the application's
    // list. The loop keeps the last match, which is unambiguous while one tester window is alive.
    QWidget* connection = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("test_window_connection")) connection = top;
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->isHidden());
    window.on_downloadInfoButton_clicked();
    EXPECT_TRUE(connection->isVisible());
    window.on_downloadInfoButton_clicked();
    EXPECT_TRUE(connection->isHidden());
}

TEST_F(TestWindowTest, LocaleButtonAsksForTheTypedLocale) {
    std::vector<std::string> asked;
    QObject::connect(&window, &Aurelis::TestWindow::requestLoadLocalization,
                     [&](const std::string& locale) { asked.push_back(locale); });
    Find<QLineEdit>("localeLineEdit")->setText(QStringLiteral("frFR"));
    window.on_localePushButton_clicked();
    // Comparing the whole list checks the number of requests as well as the locale.
    EXPECT_EQ(asked, (std::vector<std::string>{"frFR"}));
}

TEST_F(TestWindowTest, ClosingTheTesterEndsTheEventLoop) {
    window.show();
    // The zero timer fires once exec() is running, so the close happens inside the event loop.
    QTimer::singleShot(0, &window, &QWidget::close);
    // If the close does not end the loop, exec() returns 3 after five seconds and the test fails
    // instead of hanging.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
