/*
 * Drives the main window as a user or the launcher's flow would, through key presses, close events
 * and direct slot calls, and checks the menus, stored settings, signals and dialogs that result.
 * The fixture gives each test a fresh UI context and empty settings, because both outlive a single
 * window. Dialogs opened by the window are found among the application's top-level widgets, so
 * what earlier tests left for deletion is flushed first.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Launcher/Ui/Dialogs/ConnectionInfoDialog.h"
#include "Launcher/Ui/Dialogs/PreferenceDialogs.h"
#include "Launcher/Ui/Dialogs/RelaunchDialog.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"
#include "Launcher/Ui/Windows/MainWindow.h"
#include "Support/TestSupport.h"

namespace {

// Holds the state shared by the tests and the helpers that read menus, send keys, find dialogs and
// let time pass.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Aurelis::UiContext& context = Aurelis::CurrentUiContext();
        context.productTitle = QStringLiteral("Realm of Embers");
        context.windowTitle = QStringLiteral("Realm of Embers Launcher");
        // The callback captures the fixture, so TearDown has to replace the context before the
        // fixture is destroyed.
        context.setRelaunchRequested = [this](bool on) { m_relaunch = on; };
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // earlier windows' dialogs
        // Uses the organisation and title that make up the path in SettingsFile, and clears them
        // so that no mute setting carries over from an earlier test.
        QSettings settings(QStringLiteral("Tarnwell Entertainment"), context.windowTitle);
        settings.clear();
    }
    void TearDown() override {
        Aurelis::CurrentUiContext() = Aurelis::UiContext();
        // The mute state belongs to the whole process, so a test that ends muted would otherwise
        // affect the next one.
        if (Aurelis::SoundPlayer::IsMuted()) Aurelis::SoundPlayer::Unmute();
    }

    static std::string SettingsFile() {
        // XDG_CONFIG_HOME must be set, since a std::string cannot be built from a null pointer.
        // The rest is where QSettings keeps its native file on Linux: organisation, then
        // application name with .conf.
        return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Tarnwell Entertainment/Realm of Embers Launcher.conf";
    }
    static QStringList Enabled(QMenu* menu) {
        // Keeps the menu's order, so comparing the list checks the order of the entries as well as
        // their state.
        QStringList names;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled()) names << action->text();
        return names;
    }
    static void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
        // Sent straight to the widget and handled before the call returns, so no focus or visible
        // window is needed. No release follows the press.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
    }
    // Dialogs shown without blocking become windows of their own.
    template <typename T>
    static QList<T*> Windows() {
        // Hidden dialogs are top-level widgets too, so the list counts dialogs that are closed but
        // not yet deleted; visibility has to be checked separately.
        QList<T*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (T* typed = qobject_cast<T*>(widget)) found << typed;
        return found;
    }
    static void Spin(int ms) {
        // Keeps handling events until the time is up, so timers fire, which a plain sleep would
        // prevent.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    bool m_relaunch = false;
};

}  // namespace

TEST_F(MainWindowTest, OnlyAlwaysEnabledEntriesWorkUntilTheMenusAreEnabled) {
    Aurelis::MainWindow window;
    EXPECT_EQ(Enabled(window.OptionsMenu()), QStringList{QStringLiteral("Parental Controls")});
    EXPECT_EQ(Enabled(window.InfoMenu()), (QStringList{QStringLiteral("Community Website"), QStringLiteral("Forums")}));
    EXPECT_EQ(Enabled(window.HelpMenu()), QStringList{QStringLiteral("Technical Support")});
    window.enableMenus();
    EXPECT_EQ(Enabled(window.OptionsMenu()),
              (QStringList{QStringLiteral("Game Preferences"), QStringLiteral("Downloader Preferences"),
                           QStringLiteral("Parental Controls")}));
    EXPECT_EQ(Enabled(window.InfoMenu()).size(), 3);
    QEvent change(QEvent::LanguageChange);  // a rebuilt menu stays usable
    QApplication::sendEvent(&window, &change);
    EXPECT_EQ(Enabled(window.OptionsMenu()).size(), 3);
}

TEST_F(MainWindowTest, TheMuteShortcutTogglesAndStoresTheSetting) {
    {
        // The window is destroyed at the end of this block, before the file is read, because
        // QSettings may hold back writes until it is synced or destroyed.
        Aurelis::MainWindow window;
        QXPushButton* mute = window.findChild<QXPushButton*>(QStringLiteral("osxMuteButton"));
        ASSERT_TRUE(mute);
        Key(&window, Qt::Key_M, Qt::ControlModifier);
        EXPECT_TRUE(Aurelis::SoundPlayer::IsMuted());
        // The button is unchecked while the sound is muted, here and again in the window that
        // starts muted.
        EXPECT_FALSE(mute->isChecked());
    }
    EXPECT_NE(TestSupport::ReadText(SettingsFile()).find("muted=true"), std::string::npos);
    // Undoes the mute in the player, so that only the stored setting can make the next window
    // start muted.
    Aurelis::SoundPlayer::Unmute();
    {
        Aurelis::MainWindow window;  // the next run starts muted
        EXPECT_TRUE(Aurelis::SoundPlayer::IsMuted());
        EXPECT_FALSE(window.findChild<QXPushButton*>(QStringLiteral("osxMuteButton"))->isChecked());
        // Ctrl+S lifts the mute just as a second Ctrl+M would, while M without Ctrl, sent next,
        // changes nothing.
        Key(&window, Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(Aurelis::SoundPlayer::IsMuted());
        Key(&window, Qt::Key_M, Qt::NoModifier);
        EXPECT_FALSE(Aurelis::SoundPlayer::IsMuted());
    }
    EXPECT_NE(TestSupport::ReadText(SettingsFile()).find("muted=false"), std::string::npos);
}

TEST_F(MainWindowTest, ACloseRequestOnlyAsksUntilClosingIsAllowed) {
    Aurelis::MainWindow window;
    QSignalSpy exits(&window, SIGNAL(userRequestedExit()));
    QCloseEvent refused;
    QApplication::sendEvent(&window, &refused);
    EXPECT_FALSE(refused.isAccepted());
    window.setAllowClose(true);
    QCloseEvent allowed;
    QApplication::sendEvent(&window, &allowed);
    EXPECT_TRUE(allowed.isAccepted());
    // Both attempts announce the exit, the accepted one as well as the refused one.
    EXPECT_EQ(exits.count(), 2);
}

TEST_F(MainWindowTest, ConnectionFiguresArePolledOnlyWhileTheDialogShows) {
    Aurelis::MainWindow window;
    QSignalSpy requests(&window, SIGNAL(requestConnectionInfo()));
    Spin(700);
    EXPECT_EQ(requests.count(), 0);
    // Calls the slot by name, which works whatever its access level; in the same thread it runs at
    // once.
    QMetaObject::invokeMethod(&window, "downloaderConnectionInfo_triggered");
    Spin(1100);
    // A range instead of an exact count, because timers may fire late on a loaded machine.
    EXPECT_GE(requests.count(), 2);
    EXPECT_LE(requests.count(), 3);
}

TEST_F(MainWindowTest, DownloaderChoicesGoBackOnlyWhenChanged) {
    Aurelis::MainWindow window;
    QSignalSpy sent(&window, SIGNAL(setDownloaderPreferences(bool, bool, bool, bool)));
    window.onDownloaderPreferencesAcquired(true, false, true, false);
    ASSERT_EQ(Windows<DownloaderPreferenceDialog>().size(), 1);
    DownloaderPreferenceDialog* dialog = Windows<DownloaderPreferenceDialog>().first();
    EXPECT_TRUE(dialog->isVisible());
    dialog->accept();
    EXPECT_EQ(sent.count(), 0);
    // The same dialog object is filled again after accept(), so the pointer taken above stays
    // valid.
    window.onDownloaderPreferencesAcquired(true, false, true, false);
    dialog->findChild<QCheckBox*>(QStringLiteral("ignoreSpeedTestCheckbox"))->setChecked(true);
    dialog->accept();
    ASSERT_EQ(sent.count(), 1);
    // Index 1 is the choice just ticked, false when it was handed in; index 0 comes back
    // unchanged.
    EXPECT_EQ(sent.at(0).at(1).toBool(), true);
    EXPECT_EQ(sent.at(0).at(0).toBool(), true);
}

TEST_F(MainWindowTest, RelaunchRequestsReuseOneDialog) {
    Aurelis::MainWindow window;
    QSignalSpy exits(&window, SIGNAL(userRequestedExit()));
    window.onRelaunchNeeded(false);  // optional: returns at once
    ASSERT_EQ(Windows<RelaunchDialog>().size(), 1);
    RelaunchDialog* dialog = Windows<RelaunchDialog>().first();
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    // Has to be scheduled before the critical request, which blocks in its own event loop: the
    // timer fires inside that loop and clicks the button that ends it.
    QTimer::singleShot(50, dialog,
                       [dialog] { dialog->findChild<QXPushButton*>(QStringLiteral("relaunchButton"))->click(); });
    window.onRelaunchNeeded(true);  // critical: modal until answered
    EXPECT_EQ(Windows<RelaunchDialog>().size(), 1);
    EXPECT_TRUE(m_relaunch);
    // Only the click asks for an exit; rejecting the optional dialog earlier did not.
    EXPECT_EQ(exits.count(), 1);
}

TEST_F(MainWindowTest, MinimumSpecificationReportsShowOnceUnlessDismissable) {
    Aurelis::MainWindow window;
    const std::map<std::string, std::string> specs = {{"cpu", "MacOSXRequiredCPU"}, {"memory", "MacOSXRequiredMemory"}};
    window.onMinSpecError(specs, false);
    Aurelis::CurrentUiContext().mainWindow = &window;
    auto dialogs = [] { return Windows<MinimumSpecificationsDialog>(); };
    ASSERT_EQ(dialogs().size(), 1);
    window.onMinSpecError(specs, false);  // dropped while one is open
    EXPECT_EQ(dialogs().size(), 1);
    dialogs().first()->accept();
    // Carries out the pending deletion of the accepted dialog now, so that the next report starts
    // without it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.onMinSpecError(specs, true);
    ASSERT_EQ(dialogs().size(), 1);
    dialogs().first()->accept();
    window.onMinSpecError(specs, true);  // a playable report stays for the run
    // The accepted dialog still exists but is hidden, so the repeated report neither adds a second
    // one nor brings it back.
    EXPECT_EQ(dialogs().size(), 1);
    EXPECT_FALSE(dialogs().first()->isVisible());
}
