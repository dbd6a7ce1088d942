/*
 * Runs two screens, one for a game still to be installed and one for an installed game. Each
 * constructor loads a form, finds its buttons by object name and picks the button that Enter
 * presses. Clicks arrive in slots that emit request signals for others to act on, except that the
 * manual button plays a sound and opens the manual itself.
 */
#include "Launcher/Ui/Screens/WelcomeScreens.h"

#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Support/UiText.h"
#include "Launcher/Ui/Widgets/FormLoader.h"
#include "Launcher/Ui/Widgets/QXPushButton.h"

namespace {
constexpr int kManualUrl = 4;
constexpr int kInterfaceVolume = 100;

void OpenManual(QXPushButton* button) {
    Aurelis::SoundPlayer::Play(QStringLiteral(":ExternalLink.wav"), kInterfaceVolume);
    // The browser takes the focus; the button must not stay highlighted.
    if (button) button->setAttribute(Qt::WA_UnderMouse, false);
    Aurelis::UiOpenProductUrl(kManualUrl);
}

// OpenManual plays its own sound, so on the manual button a click sound would be heard on top of
// it.
void NoClickSound(QXPushButton* button) {
    if (button) button->DisableClickSound();
}
}  // namespace

InstallScreen::InstallScreen() : Screen(0) {
    // The form has to be loaded first: findChild returns null for buttons that do not exist yet.
    Aurelis::LoadForm(this, QStringLiteral("InstallScreen"), false);
    m_installButton = findChild<QXPushButton*>(QStringLiteral("installButton"));
    m_manualButton = findChild<QXPushButton*>(QStringLiteral("manualButton"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    NoClickSound(m_installButton);
    NoClickSound(m_manualButton);
    setDefaultButton(m_installButton);
}

void InstallScreen::on_installButton_clicked() {
    // Stays disabled until onInstallSetupError, so neither a second click nor Enter, which Screen
    // checks against isEnabled, can send the request twice.
    if (m_installButton) m_installButton->setEnabled(false);
    emit userRequestedInstall();
}

void InstallScreen::onInstallSetupError() {
    if (m_installButton) m_installButton->setEnabled(true);
}

void InstallScreen::on_manualButton_clicked() { OpenManual(m_manualButton); }
void InstallScreen::on_exitButton_clicked() { emit userRequestedExit(); }

ReinstallScreen::ReinstallScreen() : Screen(0) {
    Aurelis::LoadForm(this, QStringLiteral("ReinstallScreen"), false);
    m_installButton = findChild<QXPushButton*>(QStringLiteral("installButton"));
    m_manualButton = findChild<QXPushButton*>(QStringLiteral("manualButton"));
    m_playButton = findChild<QXPushButton*>(QStringLiteral("playButton"));
    Aurelis::ApplyLocaleStyleSheetRecursive(this);
    NoClickSound(m_installButton);
    NoClickSound(m_manualButton);
    setDefaultButton(m_playButton);
    if (m_installButton) m_installButton->hide();
}

void ReinstallScreen::on_playButton_clicked() {
    if (m_playButton) m_playButton->setEnabled(false);
    emit userRequestedPlay();
}

void ReinstallScreen::on_installButton_clicked() { emit userRequestedInstall(); }
void ReinstallScreen::on_exitButton_clicked() { emit userRequestedExit(); }
void ReinstallScreen::on_manualButton_clicked() { OpenManual(m_manualButton); }
