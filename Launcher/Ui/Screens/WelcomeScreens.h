// The welcome screens: a game that is not installed (install, manual,
// exit) and an installed one (play, manual, exit).
#pragma once

#include "Launcher/Ui/Screens/Screen.h"

class QXPushButton;

class InstallScreen : public Screen {
    Q_OBJECT
public:
    InstallScreen();

signals:
    void userRequestedInstall();
    void userRequestedExit();

public slots:
    // Enables the install button again after a click disabled it; without this call the screen
    // takes no second install request.
    void onInstallSetupError();

private slots:
    void on_installButton_clicked();
    void on_manualButton_clicked();
    void on_exitButton_clicked();

private:
    // Found in the loaded form by object name, so null if the form has no such button; the form's
    // widget tree owns it.
    QXPushButton* m_installButton = nullptr;
    QXPushButton* m_manualButton = nullptr;
};

class ReinstallScreen : public Screen {
    Q_OBJECT
public:
    ReinstallScreen();

signals:
    void userRequestedPlay();
    void userRequestedInstall();
    void userRequestedUninstall();
    void userRequestedExit();

private slots:
    void on_manualButton_clicked();
    void on_installButton_clicked();
    void on_exitButton_clicked();
    void on_playButton_clicked();

private:
    // Hidden by the constructor, although its slot stays in place.
    QXPushButton* m_installButton = nullptr;
    QXPushButton* m_playButton = nullptr;
    QXPushButton* m_manualButton = nullptr;
};
