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
constexpr char kShowWithMainWindow[] = "showWithMainWindow";
constexpr char kAlwaysEnabled[] = "alwaysEnabled";
constexpr char kMutedKey[] = "muted";
constexpr char kGamePreferenceForm[] = ":GamePreferenceDialog.ui";
enum Link { kPublicTestDownload = 8, kParentalControls = 9, kCommunity = 7, kForums = 6, kTechnicalSupport = 5 };

struct Texts {
    Q_DECLARE_TR_FUNCTIONS(Aurelis::MainWindow)
};

void Mark(QWidget* dialog, bool show) {
    if (dialog) dialog->setProperty(kShowWithMainWindow, show);
}

void DisableUnlessAlwaysEnabled(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (!action->property(kAlwaysEnabled).toBool()) action->setEnabled(false);
}

}  // namespace

MainWindow::MainWindow() : QMainWindow(nullptr, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint) {
    connectionInfoDialog_ = new ConnectionInfoDialog(this);
    downloaderPreferenceDialog_ = new DownloaderPreferenceDialog(this);
    setProperty("cssLocale", QLocale().name());
    LoadForm(this, QStringLiteral("MainWindow"), false);
    centralWidget_ = findChild<QWidget*>(QStringLiteral("centralWidget"));
    frameLogoImage_ = findChild<QWidget*>(QStringLiteral("frameLogoImage"));
    mainWindowContentWidget_ = findChild<QWidget*>(QStringLiteral("mainWindowContentWidget"));
    screenHolderWidget_ = findChild<QWidget*>(QStringLiteral("screenHolderWidget"));
    menuWidget_ = findChild<QWidget*>(QStringLiteral("menuWidget"));
    leftButtonTray_ = findChild<QWidget*>(QStringLiteral("leftButtonTray"));
    rightButtonTray_ = findChild<QWidget*>(QStringLiteral("rightButtonTray"));
    muteControl_ = findChild<QXPushButton*>(QStringLiteral("osxMuteButton"));
    if (!muteControl_) muteControl_ = findChild<QCheckBox*>(QStringLiteral("osxMuteCheckBox"));
    setAttribute(Qt::WA_TranslucentBackground, true);

    const UiContext& context = CurrentUiContext();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwell Entertainment"));
    QCoreApplication::setApplicationName(context.windowTitle);
    if (QSettings().value(kMutedKey, false).toBool()) {
        SoundPlayer::Mute();
        if (muteControl_) muteControl_->setChecked(false);
    }
    for (QWidget* passThrough : {frameLogoImage_, mainWindowContentWidget_})
        if (passThrough) passThrough->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    emit requestConnectionInfo();
    connect(&connectionPoll_, SIGNAL(timeout()), this, SLOT(needRequestConnectionInfo()));
    connectionPoll_.start(kConnectionPollMs);
    if (rightButtonTray_) rightButtonTray_->hide();
    Retranslate();
    hideFrameLogo();
    setFocusPolicy(Qt::StrongFocus);

    Mark(downloaderPreferenceDialog_, false);
    Mark(connectionInfoDialog_, false);
    connect(downloaderPreferenceDialog_, SIGNAL(accepted()), this, SLOT(onDownloaderPreferenceChanged()));
    connect(downloaderPreferenceDialog_, SIGNAL(rejected()), this, SLOT(onDownloaderPreferenceClosed()));
    connect(connectionInfoDialog_, SIGNAL(accepted()), this, SLOT(onConnectionInfoClosed()));
    connect(connectionInfoDialog_, SIGNAL(rejected()), this, SLOT(onConnectionInfoClosed()));

    if (muteControl_) {
        connect(muteControl_, SIGNAL(clicked()), this, SLOT(muteCheckBox_clicked()));
        if (!context.diskInstall && muteControl_->property("hideOnWeb").toBool()) muteControl_->hide();
    }
    if (centralWidget_) centralWidget_->setProperty("isDiskInstall", context.diskInstall);
    for (QWidget* widget : findChildren<QWidget*>()) widget->setFocusPolicy(Qt::NoFocus);
    connectionInfoDialog_->setFocusPolicy(Qt::StrongFocus);
    downloaderPreferenceDialog_->setFocusPolicy(Qt::StrongFocus);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

MainWindow::~MainWindow() {
    for (QObject* owned : std::initializer_list<QObject*>{relaunchDialog_, minSpecDialog_, downloaderPreferenceDialog_,
                                                          gamePreferenceDialog_, connectionInfoDialog_, menuBar_})
        if (owned) owned->deleteLater();
}

void MainWindow::setScreen(QWidget* screen) {
    if (!screen) return;
    setFocusProxy(screen);
    screen->setFocus(Qt::OtherFocusReason);
    screen->setParent(screenHolderWidget_);
    screen->move(0, 0);
    screen->show();
    SaveSnapshot(screen);
}

void MainWindow::showFrameLogo() {
    if (frameLogoImage_) frameLogoImage_->show();
}

void MainWindow::hideFrameLogo() {
    if (frameLogoImage_ && !frameLogoImage_->property("skipHidingLogo").toBool()) frameLogoImage_->hide();
}

void MainWindow::enableMenus() {
    for (QMenu* menu : {optionsMenu_, infoMenu_})
        if (menu)
            for (QAction* action : menu->actions()) action->setEnabled(true);
    if (downloadPublicTestAction_) downloadPublicTestAction_->setEnabled(false);
    if (playPublicTestAction_) playPublicTestAction_->setEnabled(false);
}

void MainWindow::setAllowClose(bool allow) { allowClose_ = allow; }

void MainWindow::Retranslate() {
    ApplyLocaleStyleSheetRecursive(this);
    BuildMenus();
    setWindowTitle(UiProductTitle());
    if (menuWidget_) menuWidget_->show();
    if (menuBar_) menuBar_->show();
}

QAction* MainWindow::AddAction(QMenu* menu, const char* text, const char* slot, bool alwaysEnabled) {
    QAction* action = menu->addAction(Texts::tr(text), this, slot);
    action->setProperty(kAlwaysEnabled, alwaysEnabled);
    return action;
}

void MainWindow::BuildMenus() {
    // The bar stays inside the skin's menu area: there is no global menu
    // bar to hand it to.
    if (!menuBar_) {
        menuBar_ = new QMenuBar(menuWidget_);
        if (menuWidget_ && menuWidget_->layout()) {
            menuWidget_->layout()->addWidget(menuBar_);
        } else if (menuWidget_) {
            menuBar_->resize(menuWidget_->size());
        }
    } else {
        menuBar_->clear();
    }
    optionsMenu_ = menuBar_->addMenu(Texts::tr("Options"));
    gamePreferencesAction_ = nullptr;
    if (!menuWidget_ || !menuWidget_->property("noGamePrefs").toBool()) {
        const char* entry = QFile::exists(QLatin1String(kGamePreferenceForm))
                                ? QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Game Preferences")
                                : QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Reset Game Preferences");
        gamePreferencesAction_ = AddAction(optionsMenu_, entry, SLOT(gamePreferences_triggered()), false);
    }
    downloaderPreferencesAction_ =
        AddAction(optionsMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Downloader Preferences"),
                  SLOT(downloaderPreferences_triggered()), false);
    AddAction(optionsMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Parental Controls"),
              SLOT(parentalControls_triggered()), true);
    optionsMenu_->addSeparator();
    downloadPublicTestAction_ =
        AddAction(optionsMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Download Public Test"),
                  SLOT(downloadPublicTest_triggered()), false);
    playPublicTestAction_ = AddAction(optionsMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Play Public Test"),
                                      SLOT(playPublicTest_triggered()), false);

    infoMenu_ = menuBar_->addMenu(Texts::tr("Info"));
    connectionInfoAction_ = AddAction(infoMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Connection Information"),
                                      SLOT(downloaderConnectionInfo_triggered()), false);
    AddAction(infoMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Community Website"),
              SLOT(communityWebsite_triggered()), true);
    AddAction(infoMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Forums"), SLOT(forums_triggered()), true);

    helpMenu_ = menuBar_->addMenu(Texts::tr("Help"));
    AddAction(helpMenu_, QT_TRANSLATE_NOOP("Aurelis::MainWindow", "Technical Support"),
              SLOT(technicalSupport_triggered()), true);

    DisableUnlessAlwaysEnabled(optionsMenu_);
    DisableUnlessAlwaysEnabled(infoMenu_);
}

void MainWindow::OpenLink(int index) {
    SoundPlayer::Play(QStringLiteral(":ExternalLink.wav"), kInterfaceVolume);
    UiOpenProductUrl(index);
}

void MainWindow::StoreMuted() { QSettings().setValue(kMutedKey, SoundPlayer::IsMuted()); }

// ---- window buttons, menus and dialogs

void MainWindow::on_osxExitButton_clicked() { emit userRequestedExit(); }
void MainWindow::on_winExitButton_clicked() { emit userRequestedExit(); }
void MainWindow::on_osxMinButton_clicked() { setWindowState(Qt::WindowMinimized); }
void MainWindow::on_winMinButton_clicked() { setWindowState(Qt::WindowMinimized); }

void MainWindow::muteCheckBox_clicked() {
    SoundPlayer::ToggleMute();
    StoreMuted();
}

void MainWindow::gamePreferences_triggered() {
    if (!QFile::exists(QLatin1String(kGamePreferenceForm))) {
        Prompt prompt(Texts::tr("Are you sure you want to reset all game preferences?"), Prompt::kYes | Prompt::kNo);
        if (prompt.exec() == QDialog::Accepted) emit requestResetGamePreferences();
        return;
    }
    if (gamePreferenceDialog_ && gamePreferenceDialog_->isVisible()) {
        gamePreferenceDialog_->activateWindow();
        return;
    }
    QPoint position;
    bool reopened = false;
    if (gamePreferenceDialog_) {
        position = gamePreferenceDialog_->frameGeometry().topLeft();
        reopened = true;
        gamePreferenceDialog_->deleteLater();
    }
    const UiContext& context = CurrentUiContext();
    gamePreferenceDialog_ = new GamePreferenceDialog(this, context.displayLocales, context.selectedLocaleCode);
    connect(gamePreferenceDialog_, SIGNAL(languageChanged(std::string)), this, SLOT(onLanguagePicked(std::string)));
    connect(gamePreferenceDialog_, SIGNAL(accepted()), this, SLOT(onGamePreferenceChanged()));
    connect(gamePreferenceDialog_, SIGNAL(rejected()), this, SLOT(onGamePreferenceCancel()));
    gamePreferenceDialog_->show();
    Mark(gamePreferenceDialog_, true);
    if (reopened) gamePreferenceDialog_->move(position);
}

void MainWindow::onGamePreferenceChanged() {
    gamePreferenceDialog_->hide();
    Mark(gamePreferenceDialog_, false);
}

void MainWindow::onGamePreferenceCancel() { onGamePreferenceChanged(); }
void MainWindow::onLanguagePicked(std::string locale) { emit requestLoadLocalization(locale); }

void MainWindow::downloaderPreferences_triggered() {
    if (downloaderPreferenceDialog_->isVisible()) {
        downloaderPreferenceDialog_->activateWindow();
        return;
    }
    emit requestDownloaderPreferences();
}

void MainWindow::onDownloaderPreferencesAcquired(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                                 bool backFillAfterQuitting) {
    downloaderPreferenceDialog_->SetValues(p2pEnabled, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting);
    downloaderPreferenceDialog_->show();
    Mark(downloaderPreferenceDialog_, true);
}

void MainWindow::onDownloaderPreferenceChanged() {
    DownloaderPreferenceDialog* d = downloaderPreferenceDialog_;
    if (d->HasChanges())
        emit setDownloaderPreferences(d->IsEnablePeerChecked(), d->IsIgnoreSpeedTestChecked(),
                                      d->IsBackFillWhilePlayingChecked(), d->IsBackFillAfterQuittingChecked());
    onDownloaderPreferenceClosed();
}

void MainWindow::onDownloaderPreferenceClosed() { Mark(downloaderPreferenceDialog_, false); }

void MainWindow::parentalControls_triggered() { OpenLink(kParentalControls); }
void MainWindow::downloadPublicTest_triggered() { OpenLink(kPublicTestDownload); }
void MainWindow::playPublicTest_triggered() {}
void MainWindow::communityWebsite_triggered() { OpenLink(kCommunity); }
void MainWindow::forums_triggered() { OpenLink(kForums); }
void MainWindow::technicalSupport_triggered() { OpenLink(kTechnicalSupport); }

void MainWindow::downloaderConnectionInfo_triggered() {
    connectionInfoDialog_->show();
    connectionInfoDialog_->activateWindow();
    Mark(connectionInfoDialog_, true);
}

void MainWindow::needRequestConnectionInfo() {
    if (connectionInfoDialog_->isVisible()) emit requestConnectionInfo();
}

void MainWindow::onConnectionInfo(ConnectionInfo info) { connectionInfoDialog_->SetInfo(info); }
void MainWindow::onConnectionInfoClosed() { Mark(connectionInfoDialog_, false); }

void MainWindow::onRelaunchNeeded(bool critical) {
    if (!relaunchDialog_) {
        relaunchDialog_ = new RelaunchDialog(this);
        Mark(relaunchDialog_, true);
        connect(relaunchDialog_, SIGNAL(accepted()), this, SLOT(onRelaunchPressed()));
        connect(relaunchDialog_, SIGNAL(rejected()), this, SLOT(onRelaunchSkipped()));
    }
    relaunchDialog_->setCritical(critical);
    if (critical) {
        relaunchDialog_->exec();
    } else {
        relaunchDialog_->show();
    }
}

void MainWindow::onRelaunchPressed() {
    if (CurrentUiContext().setRelaunchRequested) CurrentUiContext().setRelaunchRequested(true);
    emit userRequestedExit();
}

void MainWindow::onRelaunchSkipped() { Mark(relaunchDialog_, false); }

void MainWindow::onMinSpecError(std::map<std::string, std::string> specs, bool playable) {
    if (minSpecDialog_) return;
    minSpecDialog_ = new MinimumSpecificationsDialog(playable);
    Mark(minSpecDialog_, true);
    for (const auto& entry : specs) minSpecDialog_->addSpecification(QString::fromStdString(entry.second));
    if (!playable) connect(minSpecDialog_, SIGNAL(accepted()), this, SLOT(onMinSpecClosed()));
    minSpecDialog_->show();
}

void MainWindow::onMinSpecClosed() {
    minSpecDialog_->deleteLater();
    minSpecDialog_ = nullptr;
}

// ---- events

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragOffset_ = event->globalPos() - frameGeometry().topLeft();
        dragging_ = true;
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && dragging_ && isActiveWindow()) move(event->globalPos() - dragOffset_);
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        KeepWidgetOnScreen(this);
        dragging_ = false;
    }
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (HasMetaModifier(event) && (event->key() == Qt::Key_M || event->key() == Qt::Key_S)) {
        if (muteControl_) {
            muteControl_->click();
        } else {
            muteCheckBox_clicked();
        }
        return;
    }
    if (event->key() == Qt::Key_Tab) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// The UI controller decides whether the launcher exits.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!allowClose_) event->ignore();
    emit userRequestedExit();
}

void MainWindow::ForEachDialog(void (*apply)(QWidget*)) {
    for (QWidget* dialog : std::initializer_list<QWidget*>{relaunchDialog_, minSpecDialog_, connectionInfoDialog_,
                                                           downloaderPreferenceDialog_, gamePreferenceDialog_})
        if (dialog && dialog->property(kShowWithMainWindow).toBool()) apply(dialog);
}

void MainWindow::showEvent(QShowEvent* event) {
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    QMainWindow::showEvent(event);
    ForEachDialog([](QWidget* dialog) { dialog->show(); });
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    ForEachDialog([](QWidget* dialog) { dialog->hide(); });
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        if (menuWidget_) {
            menuWidget_->hide();
            menuWidget_->show();
        }
        if (screenHolderWidget_) screenHolderWidget_->setVisible(windowState() != Qt::WindowMinimized);
    } else if (event->type() == QEvent::LanguageChange) {
        Retranslate();
        enableMenus();
    }
}

}  // namespace Aurelis
