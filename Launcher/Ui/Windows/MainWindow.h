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

    void setScreen(QWidget* screen);
    void showFrameLogo();
    void hideFrameLogo();
    void enableMenus();
    void setAllowClose(bool allow);

    QMenu* OptionsMenu() const { return optionsMenu_; }
    QMenu* InfoMenu() const { return infoMenu_; }
    QMenu* HelpMenu() const { return helpMenu_; }

signals:
    void userRequestedExit();
    void requestResetGamePreferences();
    void requestConnectionInfo();
    void requestDownloaderPreferences();
    void requestLoadLocalization(std::string locale);
    void setDownloaderPreferences(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                  bool backFillAfterQuitting);

public slots:
    void onRelaunchNeeded(bool critical);
    void onConnectionInfo(ConnectionInfo info);
    void onDownloaderPreferencesAcquired(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                         bool backFillAfterQuitting);
    void onMinSpecError(std::map<std::string, std::string> specs, bool playable);

private slots:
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

    QPoint dragOffset_;
    bool dragging_ = false;
    bool allowClose_ = false;
    QWidget* centralWidget_ = nullptr;
    QWidget* frameLogoImage_ = nullptr;
    QWidget* mainWindowContentWidget_ = nullptr;
    QWidget* screenHolderWidget_ = nullptr;
    QWidget* menuWidget_ = nullptr;
    QWidget* leftButtonTray_ = nullptr;
    QWidget* rightButtonTray_ = nullptr;
    QAbstractButton* muteControl_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    QMenu* infoMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* gamePreferencesAction_ = nullptr;
    QAction* downloaderPreferencesAction_ = nullptr;
    QAction* connectionInfoAction_ = nullptr;
    QAction* downloadPublicTestAction_ = nullptr;
    QAction* playPublicTestAction_ = nullptr;
    RelaunchDialog* relaunchDialog_ = nullptr;
    MinimumSpecificationsDialog* minSpecDialog_ = nullptr;
    ConnectionInfoDialog* connectionInfoDialog_ = nullptr;
    DownloaderPreferenceDialog* downloaderPreferenceDialog_ = nullptr;
    GamePreferenceDialog* gamePreferenceDialog_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QTimer connectionPoll_;
};

}  // namespace Aurelis
