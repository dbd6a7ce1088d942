// The launcher's one top-level window: frameless and translucent, its look
// from the skin's ":MainWindow.ui". It holds the current screen, the menus,
// the mute control and the long-lived dialogs, and turns the player's
// choices into signals for the UI controller.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QTimer>

#include <map>
#include <string>

#include "Launcher/App/Progress/ConnectionInfo.h"
#include "Launcher/App/Progress/MetaTypes.h"

class ConnectionInfoDialog;
class DownloaderPreferenceDialog;
class GamePreferenceDialog;
class MinimumSpecificationsDialog;
class QAbstractButton;
class QAction;
class QMenu;
class QMenuBar;
class RelaunchDialog;

namespace Aurelis {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Reparents the screen to the holder widget, which then owns it under Qt's rules.
    void setScreen(QWidget* screen);
    void showFrameLogo();
    void hideFrameLogo();
    // Needed before most entries of Options and Info can be chosen.
    void enableMenus();
    // Off by default: a close is then refused, but still reported through userRequestedExit.
    void setAllowClose(bool allow);

    // These three pointers change whenever the menus are rebuilt, so fetch them again after a
    // language change and do not keep them.
    QMenu* OptionsMenu() const { return m_optionsMenu; }
    QMenu* InfoMenu() const { return m_infoMenu; }
    QMenu* HelpMenu() const { return m_helpMenu; }

signals:
    // Comes from the exit buttons, from an attempt to close the window and from an accepted
    // relaunch. It may be emitted more than once.
    void userRequestedExit();
    void requestResetGamePreferences();
    // Repeated on each timer tick while the connection dialog is visible; the answer is expected
    // in onConnectionInfo.
    void requestConnectionInfo();
    // Answered through onDownloaderPreferencesAcquired, which opens the dialog.
    void requestDownloaderPreferences();
    void requestLoadLocalization(std::string locale);
    // Carries all four values even if only one was changed.
    void setDownloaderPreferences(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                  bool backFillAfterQuitting);

public slots:
    void onRelaunchNeeded(bool critical);
    void onConnectionInfo(ConnectionInfo info);
    void onDownloaderPreferencesAcquired(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                         bool backFillAfterQuitting);
    void onMinSpecError(std::map<std::string, std::string> specs, bool playable);

private slots:
    // These names follow Qt's pattern for connecting slots by name, so they have to match the
    // object names in the skin.
    void on_osxExitButton_clicked();
    void on_osxMinButton_clicked();
    void on_winExitButton_clicked();
    void on_winMinButton_clicked();
    void muteCheckBox_clicked();
    void gamePreferences_triggered();
    void downloaderPreferences_triggered();
    void parentalControls_triggered();
    void downloadPublicTest_triggered();
    void playPublicTest_triggered();
    void downloaderConnectionInfo_triggered();
    void communityWebsite_triggered();
    void forums_triggered();
    void technicalSupport_triggered();
    void onGamePreferenceChanged();
    void onGamePreferenceCancel();
    void onLanguagePicked(std::string locale);
    void onConnectionInfoClosed();
    void onDownloaderPreferenceChanged();
    void onDownloaderPreferenceClosed();
    void onMinSpecClosed();
    void needRequestConnectionInfo();
    void onRelaunchPressed();
    void onRelaunchSkipped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Retranslate();
    void BuildMenus();
    QAction* AddAction(QMenu* menu, const char* text, const char* slot, bool alwaysEnabled);
    void OpenLink(int index);
    void StoreMuted();
    void ForEachDialog(void (*apply)(QWidget*));

    // Meaningful only while m_dragging is true.
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_allowClose = false;
    // This and the widgets below come from the skin's form and belong to its widget tree. They are
    // looked up once, in the constructor, and may be null.
    QWidget* m_centralWidget = nullptr;
    QWidget* m_frameLogoImage = nullptr;
    QWidget* m_mainWindowContentWidget = nullptr;
    QWidget* m_screenHolderWidget = nullptr;
    QWidget* m_menuWidget = nullptr;
    QWidget* m_leftButtonTray = nullptr;
    QWidget* m_rightButtonTray = nullptr;
    QAbstractButton* m_muteControl = nullptr;
    QMenu* m_optionsMenu = nullptr;
    QMenu* m_infoMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    // Null when the skin leaves the entry out.
    QAction* m_gamePreferencesAction = nullptr;
    QAction* m_downloaderPreferencesAction = nullptr;
    QAction* m_connectionInfoAction = nullptr;
    QAction* m_downloadPublicTestAction = nullptr;
    QAction* m_playPublicTestAction = nullptr;
    // Null until the first relaunch notice, then kept for later ones.
    RelaunchDialog* m_relaunchDialog = nullptr;
    // While this is set, further reports are ignored.
    MinimumSpecificationsDialog* m_minSpecDialog = nullptr;
    ConnectionInfoDialog* m_connectionInfoDialog = nullptr;
    DownloaderPreferenceDialog* m_downloaderPreferenceDialog = nullptr;
    // Kept after closing, so the next opening can take over its position before replacing it.
    GamePreferenceDialog* m_gamePreferenceDialog = nullptr;
    QMenuBar* m_menuBar = nullptr;
    // Started in the constructor and left running, also while the connection dialog is closed.
    QTimer m_connectionPoll;
};

}  // namespace Aurelis
