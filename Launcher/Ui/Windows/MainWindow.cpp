/*
 * Builds the launcher's window from a skin form and ties its buttons, menus and dialogs to
 * signals. A menu entry opens a dialog or a link, or emits a request; some answers come back
 * through public slots that fill or show the dialog. Retranslate rebuilds the menus at
 * construction and after each language change, which leaves most entries disabled until
 * enableMenus runs. Dialogs carry a property that tells showEvent and hideEvent whether they
 * follow the window. Exit is only asked for here, through userRequestedExit.
 */
#include "Launcher/Ui/Windows/MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>

#include "Launcher/Ui/Dialogs/ConnectionInfoDialog.h"
#include "Launcher/Ui/Dialogs/PreferenceDialogs.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Dialogs/RelaunchDialog.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/Snapshots.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace Aurelis {

namespace {

constexpr int kConnectionPollMs = 500;
constexpr int kInterfaceVolume = 100;
// Dynamic property on a dialog: true while the dialog should be shown and hidden along with the
// window. Mark writes it and ForEachDialog reads it.
constexpr char kShowWithMainWindow[] = "showWithMainWindow";
// Dynamic property on a menu action: true for entries that stay usable before enableMenus has run.
constexpr char kAlwaysEnabled[] = "alwaysEnabled";
constexpr char kMutedKey[] = "muted";
constexpr char kGamePreferenceForm[] = ":GamePreferenceDialog.ui";
// OpenLink passes these on as indexes to UiOpenProductUrl, so the values matter and not the order
// they stand in.
enum Link { kPublicTestDownload = 8, kParentalControls = 9, kCommunity = 7, kForums = 6, kTechnicalSupport = 5 };

// Gives tr() the context "Aurelis::MainWindow". The QT_TRANSLATE_NOOP marks below must name the
// same context, or the lookup finds no translation.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(Aurelis::MainWindow)
};

// Null is allowed, as some dialogs are created only when first needed.
void Mark(QWidget* dialog, bool show) {
    if (dialog) dialog->setProperty(kShowWithMainWindow, show);
}

void DisableUnlessAlwaysEnabled(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (!action->property(kAlwaysEnabled).toBool()) action->setEnabled(false);
}

}  // namespace

// The order matters: the form must be loaded before its widgets are looked up, and the menu area
// must be known before Retranslate builds the menu bar in it. The two dialogs made first live as
// long as the window, so the other methods use them without a null test.
MainWindow::MainWindow() : QMainWindow(nullptr, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint) {
    m_connectionInfoDialog = new ConnectionInfoDialog(this);
    m_downloaderPreferenceDialog = new DownloaderPreferenceDialog(this);
    setProperty("cssLocale", QLocale().name());
    LoadForm(this, QStringLiteral("MainWindow"), false);
    // findChild gives null where the skin has no such widget; a missing logo, menu area or button
    // tray is then simply passed over.
    m_centralWidget = findChild<QWidget*>(QStringLiteral("centralWidget"));
    m_frameLogoImage = findChild<QWidget*>(QStringLiteral("frameLogoImage"));
    m_mainWindowContentWidget = findChild<QWidget*>(QStringLiteral("mainWindowContentWidget"));
    m_screenHolderWidget = findChild<QWidget*>(QStringLiteral("screenHolderWidget"));
    m_menuWidget = findChild<QWidget*>(QStringLiteral("menuWidget"));
    m_leftButtonTray = findChild<QWidget*>(QStringLiteral("leftButtonTray"));
    m_rightButtonTray = findChild<QWidget*>(QStringLiteral("rightButtonTray"));
    m_muteControl = findChild<QXPushButton*>(QStringLiteral("osxMuteButton"));
    // A skin may offer the mute control as a push button or as a check box; the rest of the code
    // needs only their common base, QAbstractButton.
    if (!m_muteControl) m_muteControl = findChild<QCheckBox*>(QStringLiteral("osxMuteCheckBox"));
    setAttribute(Qt::WA_TranslucentBackground, true);

    const UiContext& context = CurrentUiContext();
    // A QSettings made without arguments finds its store through these two names, so they must be
    // set before the muted flag is read below.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwell Entertainment"));
    QCoreApplication::setApplicationName(context.windowTitle);
    if (QSettings().value(kMutedKey, false).toBool()) {
        SoundPlayer::Mute();
        // Checked means that sound is on. setChecked does not emit clicked, so this cannot toggle
        // the player back.
        if (m_muteControl) m_muteControl->setChecked(false);
    }
    // Mouse events pass through these two widgets and their children to what lies beneath, so a
    // drag of the window can start there.
    for (QWidget* passThrough : {m_frameLogoImage, m_mainWindowContentWidget})
        if (passThrough) passThrough->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    emit requestConnectionInfo();
    connect(&m_connectionPoll, SIGNAL(timeout()), this, SLOT(needRequestConnectionInfo()));
    m_connectionPoll.start(kConnectionPollMs);
    if (m_rightButtonTray) m_rightButtonTray->hide();
    Retranslate();
    hideFrameLogo();
    setFocusPolicy(Qt::StrongFocus);

    // Both dialogs exist from the start but have not been opened, so showing the window must not
    // bring them up.
    Mark(m_downloaderPreferenceDialog, false);
    Mark(m_connectionInfoDialog, false);
    connect(m_downloaderPreferenceDialog, SIGNAL(accepted()), this, SLOT(onDownloaderPreferenceChanged()));
    connect(m_downloaderPreferenceDialog, SIGNAL(rejected()), this, SLOT(onDownloaderPreferenceClosed()));
    connect(m_connectionInfoDialog, SIGNAL(accepted()), this, SLOT(onConnectionInfoClosed()));
    connect(m_connectionInfoDialog, SIGNAL(rejected()), this, SLOT(onConnectionInfoClosed()));

    if (m_muteControl) {
        connect(m_muteControl, SIGNAL(clicked()), this, SLOT(muteCheckBox_clicked()));
        // The skin can ask for the control to be hidden when the launcher does not run from a disk
        // install; the mute key still works then.
        if (!context.diskInstall && m_muteControl->property("hideOnWeb").toBool()) m_muteControl->hide();
    }
    if (m_centralWidget) m_centralWidget->setProperty("isDiskInstall", context.diskInstall);
    // The sweep takes keyboard focus from every child widget. It also reaches the two dialogs,
    // which are children of this window, so they get their policy back right after it.
    for (QWidget* widget : findChildren<QWidget*>()) widget->setFocusPolicy(Qt::NoFocus);
    m_connectionInfoDialog->setFocusPolicy(Qt::StrongFocus);
    m_downloaderPreferenceDialog->setFocusPolicy(Qt::StrongFocus);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// The window is not passed to the minimum specifications dialog as a parent, so that one depends
// on this deleteLater. Dialogs that are children go with the window itself, and Qt drops their
// pending deletion with them.
MainWindow::~MainWindow() {
    for (QObject* owned :
         std::initializer_list<QObject*>{m_relaunchDialog, m_minSpecDialog, m_downloaderPreferenceDialog,
                                         m_gamePreferenceDialog, m_connectionInfoDialog, m_menuBar})
        if (owned) owned->deleteLater();
}

// Puts a screen into the holder and makes it the window's focus proxy, so focus given to the
// window lands on the screen. A null screen changes nothing. The screen shown before is neither
// hidden nor deleted here.
void MainWindow::setScreen(QWidget* screen) {
    if (!screen) return;
    setFocusProxy(screen);
    screen->setFocus(Qt::OtherFocusReason);
    screen->setParent(m_screenHolderWidget);
    screen->move(0, 0);
    // setParent hides a widget even if it was visible, so show has to come after it.
    screen->show();
    SaveSnapshot(screen);
}

void MainWindow::showFrameLogo() {
    if (m_frameLogoImage) m_frameLogoImage->show();
}

void MainWindow::hideFrameLogo() {
    // A skin keeps its logo in view for good by setting skipHidingLogo on it.
    if (m_frameLogoImage && !m_frameLogoImage->property("skipHidingLogo").toBool()) m_frameLogoImage->hide();
}

// Enables the whole Options and Info menus, then takes the two public test entries back out. The
// pointers refer to the latest BuildMenus, so this has to run again after each rebuild.
void MainWindow::enableMenus() {
    for (QMenu* menu : {m_optionsMenu, m_infoMenu})
        if (menu)
            for (QAction* action : menu->actions()) action->setEnabled(true);
    if (m_downloadPublicTestAction) m_downloadPublicTestAction->setEnabled(false);
    if (m_playPublicTestAction) m_playPublicTestAction->setEnabled(false);
}

void MainWindow::setAllowClose(bool allow) { m_allowClose = allow; }

// Menu texts are looked up when an action is created, so a new language needs the menus built anew
// and not just repainted.
void MainWindow::Retranslate() {
    ApplyLocaleStyleSheetRecursive(this);
    BuildMenus();
    setWindowTitle(UiProductTitle());
    if (m_menuWidget) m_menuWidget->show();
    if (m_menuBar) m_menuBar->show();
}

// The text is the untranslated source string, marked with QT_TRANSLATE_NOOP by the caller and
// translated here. The slot must be a SLOT() string that names a slot of this class.
QAction* MainWindow::AddAction(QMenu* menu, const char* text, const char* slot, bool alwaysEnabled) {
    QAction* action = menu->addAction(Texts::tr(text), this, slot);
    action->setProperty(kAlwaysEnabled, alwaysEnabled);
    return action;
}

// The first call creates the bar, and later calls empty and refill it. Each call replaces the menu
// and action pointers, so copies kept elsewhere go out of date. At the end only the always enabled
// entries of Options and Info are usable.
void MainWindow::BuildMenus() {
    // The bar stays inside the skin's menu area: there is no global menu
    // bar to hand it to.
    if (!m_menuBar) {
        m_menuBar = new QMenuBar(m_menuWidget);
        if (m_menuWidget && m_menuWidget->layout()) {
            m_menuWidget->layout()->addWidget(m_menuBar);
        } else if (m_menuWidget) {
            // Without a layout nothing would size the bar, so it takes the size of the menu area
            // once, when it is created.
            m_menuBar->resize(m_menuWidget->size());
        }
    } else {
        m_menuBar->clear();
    }
    m_optionsMenu = m_menuBar->addMenu(Texts::tr("Options"));
    // Stays null when the skin sets noGamePrefs, as the entry is then left out.
    m_gamePreferencesAction = nullptr;
    if (!m_menuWidget || !m_menuWidget->property("noGamePrefs").toBool()) {
        // gamePreferences_triggered makes the same test, which keeps the entry's text in step with
        // what it does.
        const char* entry = QFile::exists(QLatin1String(kGamePreferenceForm))
                                ? QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Game Preferences")
                                : QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Reset Game Preferences");
        m_gamePreferencesAction = AddAction(m_optionsMenu, entry, SLOT(gamePreferences_triggered()), false);
    }
    m_downloaderPreferencesAction =
        AddAction(m_optionsMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Downloader Preferences"),
                  SLOT(downloaderPreferences_triggered()), false);
    AddAction(m_optionsMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Parental Controls"),
              SLOT(parentalControls_triggered()), true);
    m_optionsMenu->addSeparator();
    m_downloadPublicTestAction =
        AddAction(m_optionsMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Download Public Test"),
                  SLOT(downloadPublicTest_triggered()), false);
    m_playPublicTestAction = AddAction(m_optionsMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Play Public Test"),
                                       SLOT(playPublicTest_triggered()), false);

    m_infoMenu = m_menuBar->addMenu(Texts::tr("Info"));
    m_connectionInfoAction = AddAction(m_infoMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Connection Information"),
                                       SLOT(downloaderConnectionInfo_triggered()), false);
    AddAction(m_infoMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Community Website"),
              SLOT(communityWebsite_triggered()), true);
    AddAction(m_infoMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Forums"), SLOT(forums_triggered()), true);

    m_helpMenu = m_menuBar->addMenu(Texts::tr("Help"));
    AddAction(m_helpMenu, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Technical Support"),
              SLOT(technicalSupport_triggered()), true);

    // Help is not swept, as its one entry is always enabled.
    DisableUnlessAlwaysEnabled(m_optionsMenu);
    DisableUnlessAlwaysEnabled(m_infoMenu);
}

void MainWindow::OpenLink(int index) {
    SoundPlayer::Play(QStringLiteral(":ExternalLink.wav"), kInterfaceVolume);
    UiOpenProductUrl(index);
}

// The constructor reads this value back at the next start.
void MainWindow::StoreMuted() { QSettings().setValue(kMutedKey, SoundPlayer::IsMuted()); }

// ---- window buttons, menus and dialogs

void MainWindow::on_osxExitButton_clicked() { emit userRequestedExit(); }
void MainWindow::on_winExitButton_clicked() { emit userRequestedExit(); }
void MainWindow::on_osxMinButton_clicked() { setWindowState(Qt::WindowMinimized); }
void MainWindow::on_winMinButton_clicked() { setWindowState(Qt::WindowMinimized); }

// The player's state is flipped, not copied from the button. The two stay in step only as long as
// each change of the button comes from a click.
void MainWindow::muteCheckBox_clicked() {
    SoundPlayer::ToggleMute();
    StoreMuted();
}

// Without a preference form in the resources the entry offers a reset, after a yes or no question.
// With one, a visible dialog is brought to the front, and otherwise a new dialog is made in place
// of the old.
void MainWindow::gamePreferences_triggered() {
    if (!QFile::exists(QLatin1String(kGamePreferenceForm))) {
        Prompt prompt(Texts::tr("Are you sure you want to reset all game preferences?"), Prompt::kYes | Prompt::kNo);
        if (prompt.exec() == QDialog::Accepted) emit requestResetGamePreferences();
        return;
    }
    if (m_gamePreferenceDialog && m_gamePreferenceDialog->isVisible()) {
        m_gamePreferenceDialog->activateWindow();
        return;
    }
    QPoint position;
    bool reopened = false;
    if (m_gamePreferenceDialog) {
        position = m_gamePreferenceDialog->frameGeometry().topLeft();
        reopened = true;
        // The dialog is replaced and not reused, so it is built with the current locale list and
        // selection. Its last position is carried over.
        m_gamePreferenceDialog->deleteLater();
    }
    const UiContext& context = CurrentUiContext();
    m_gamePreferenceDialog = new GamePreferenceDialog(this, context.displayLocales, context.selectedLocaleCode);
    connect(m_gamePreferenceDialog, SIGNAL(languageChanged(std::string)), this, SLOT(onLanguagePicked(std::string)));
    connect(m_gamePreferenceDialog, SIGNAL(accepted()), this, SLOT(onGamePreferenceChanged()));
    connect(m_gamePreferenceDialog, SIGNAL(rejected()), this, SLOT(onGamePreferenceCancel()));
    m_gamePreferenceDialog->show();
    Mark(m_gamePreferenceDialog, true);
    if (reopened) m_gamePreferenceDialog->move(position);
}

// Also the end of a cancelled dialog. Hiding is not enough: with the mark left on, the next
// showEvent would open the dialog again.
void MainWindow::onGamePreferenceChanged() {
    m_gamePreferenceDialog->hide();
    Mark(m_gamePreferenceDialog, false);
}

void MainWindow::onGamePreferenceCancel() { onGamePreferenceChanged(); }
void MainWindow::onLanguagePicked(std::string locale) { emit requestLoadLocalization(locale); }

void MainWindow::downloaderPreferences_triggered() {
    if (m_downloaderPreferenceDialog->isVisible()) {
        m_downloaderPreferenceDialog->activateWindow();
        return;
    }
    // The dialog is not opened here. It appears when the current values arrive in
    // onDownloaderPreferencesAcquired.
    emit requestDownloaderPreferences();
}

void MainWindow::onDownloaderPreferencesAcquired(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                                 bool backFillAfterQuitting) {
    m_downloaderPreferenceDialog->SetValues(p2pEnabled, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting);
    m_downloaderPreferenceDialog->show();
    Mark(m_downloaderPreferenceDialog, true);
}

void MainWindow::onDownloaderPreferenceChanged() {
    DownloaderPreferenceDialog* d = m_downloaderPreferenceDialog;
    // Unchanged values are not sent; the dialog is unmarked in either case.
    if (d->HasChanges())
        emit setDownloaderPreferences(d->IsEnablePeerChecked(), d->IsIgnoreSpeedTestChecked(),
                                      d->IsBackFillWhilePlayingChecked(), d->IsBackFillAfterQuittingChecked());
    onDownloaderPreferenceClosed();
}

void MainWindow::onDownloaderPreferenceClosed() { Mark(m_downloaderPreferenceDialog, false); }

void MainWindow::parentalControls_triggered() { OpenLink(kParentalControls); }
void MainWindow::downloadPublicTest_triggered() { OpenLink(kPublicTestDownload); }
void MainWindow::playPublicTest_triggered() {}
void MainWindow::communityWebsite_triggered() { OpenLink(kCommunity); }
void MainWindow::forums_triggered() { OpenLink(kForums); }
void MainWindow::technicalSupport_triggered() { OpenLink(kTechnicalSupport); }

void MainWindow::downloaderConnectionInfo_triggered() {
    m_connectionInfoDialog->show();
    m_connectionInfoDialog->activateWindow();
    Mark(m_connectionInfoDialog, true);
}

void MainWindow::needRequestConnectionInfo() {
    // The timer runs all the time, so this test keeps requests to the time the dialog is open.
    if (m_connectionInfoDialog->isVisible()) emit requestConnectionInfo();
}

void MainWindow::onConnectionInfo(ConnectionInfo info) { m_connectionInfoDialog->SetInfo(info); }
void MainWindow::onConnectionInfoClosed() { Mark(m_connectionInfoDialog, false); }

// The dialog is created once and reused with the new critical flag. A critical relaunch blocks the
// caller in exec() until the dialog closes; otherwise show() returns at once.
void MainWindow::onRelaunchNeeded(bool critical) {
    if (!m_relaunchDialog) {
        m_relaunchDialog = new RelaunchDialog(this);
        Mark(m_relaunchDialog, true);
        connect(m_relaunchDialog, SIGNAL(accepted()), this, SLOT(onRelaunchPressed()));
        connect(m_relaunchDialog, SIGNAL(rejected()), this, SLOT(onRelaunchSkipped()));
    }
    m_relaunchDialog->setCritical(critical);
    if (critical) {
        m_relaunchDialog->exec();
    } else {
        m_relaunchDialog->show();
    }
}

void MainWindow::onRelaunchPressed() {
    // The callback may be unset. It runs before the exit signal, so whoever handles the exit
    // already finds the relaunch requested.
    if (CurrentUiContext().setRelaunchRequested) CurrentUiContext().setRelaunchRequested(true);
    emit userRequestedExit();
}

void MainWindow::onRelaunchSkipped() { Mark(m_relaunchDialog, false); }

void MainWindow::onMinSpecError(std::map<std::string, std::string> specs, bool playable) {
    // A report that arrives while a dialog exists is dropped.
    if (m_minSpecDialog) return;
    m_minSpecDialog = new MinimumSpecificationsDialog(playable);
    Mark(m_minSpecDialog, true);
    // Only the values are shown. The map sorts by key, so an entry under "cpu" comes before one
    // under "memory".
    for (const auto& entry : specs) m_minSpecDialog->addSpecification(QString::fromStdString(entry.second));
    if (!playable) connect(m_minSpecDialog, SIGNAL(accepted()), this, SLOT(onMinSpecClosed()));
    m_minSpecDialog->show();
}

void MainWindow::onMinSpecClosed() {
    // Runs from the dialog's own signal, so the deletion is deferred. Clearing the pointer lets a
    // later report open a new dialog.
    m_minSpecDialog->deleteLater();
    m_minSpecDialog = nullptr;
}

// ---- events

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The distance from the window's corner to the pointer. With the window at (100, 50) and a
        // press at (130, 60) it is (30, 10); moving the pointer to (200, 100) then puts the window
        // at (170, 90).
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
        m_dragging = true;
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && m_dragging && isActiveWindow()) move(event->globalPos() - m_dragOffset);
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The correction waits for the release, so the window moves freely during the drag.
        KeepWidgetOnScreen(this);
        m_dragging = false;
    }
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (HasMetaModifier(event) && (event->key() == Qt::Key_M || event->key() == Qt::Key_S)) {
        if (m_muteControl) {
            // Going through click() flips the button's checked state as well as the player;
            // without a button the slot is called directly.
            m_muteControl->click();
        } else {
            muteCheckBox_clicked();
        }
        return;
    }
    if (event->key() == Qt::Key_Tab) {
        // Tab is swallowed here and does not reach the base class.
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// The UI controller decides whether the launcher exits.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open. The exit request goes out whether or not closing
    // is allowed.
    if (!m_allowClose) event->ignore();
    emit userRequestedExit();
}

// Null and unmarked dialogs are skipped. The parameter is a plain function pointer, so only
// lambdas without captures fit.
void MainWindow::ForEachDialog(void (*apply)(QWidget*)) {
    for (QWidget* dialog : std::initializer_list<QWidget*>{m_relaunchDialog, m_minSpecDialog, m_connectionInfoDialog,
                                                           m_downloaderPreferenceDialog, m_gamePreferenceDialog})
        if (dialog && dialog->property(kShowWithMainWindow).toBool()) apply(dialog);
}

void MainWindow::showEvent(QShowEvent* event) {
    // Posted and not sent, with low priority, so the repaint comes after the show and after events
    // of normal priority.
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    QMainWindow::showEvent(event);
    ForEachDialog([](QWidget* dialog) { dialog->show(); });
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // The marks stay as they are, so the next showEvent brings the same dialogs back.
    ForEachDialog([](QWidget* dialog) { dialog->hide(); });
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        if (m_menuWidget) {
            m_menuWidget->hide();
            m_menuWidget->show();
        }
        if (m_screenHolderWidget) m_screenHolderWidget->setVisible(windowState() != Qt::WindowMinimized);
    } else if (event->type() == QEvent::LanguageChange) {
        Retranslate();
        // Retranslate has just rebuilt the menus with most entries disabled, so they have to be
        // enabled again.
        enableMenus();
    }
}

}  // namespace Aurelis
