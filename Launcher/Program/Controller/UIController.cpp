/*
 * Connects the install and update flow to the windows: the flow announces the state it has
 * entered, and the matching slot here prepares the screen and, in many states, calls back into the
 * flow to begin that state's work. Requests from the window and the screens travel the other way,
 * through slots that forward them to the flow. Progress is relayed through the controller's own
 * signals, so a state can cut a screen off from it. The current screen, splash, error prompt and
 * quitting flag are shared through m_d. The connections must be in place before the flow starts.
 */
#include "Launcher/Program/Controller/UIController.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QTimer>

#include "Launcher/App/Common/AgentErrors.h"
#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Driver/DriverCheck.h"
#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Program/Controller/DriverPrompt.h"
#include "Launcher/Program/Controller/UIControllerPrivate.h"
#include "Launcher/Ui/Dialogs/Prompt.h"
#include "Launcher/Ui/Screens/OptionsScreen.h"
#include "Launcher/Ui/Screens/ProgressScreen.h"
#include "Launcher/Ui/Screens/WelcomeScreens.h"
#include "Launcher/Ui/Sound/SoundPlayer.h"
#include "Launcher/Ui/Support/UiContext.h"
#include "Launcher/Ui/Widgets/Splash.h"
#include "Launcher/Ui/Windows/MainWindow.h"

namespace Aurelis {

namespace {

// The head start the first state gets before the splash appears; onShowSplash checks again at the
// end of it whether the splash is still wanted.
constexpr int kSplashDelayMs = 1000;
constexpr int kVolume = 100;
const char kInstallLoop[] = ":slideshow/InstallLoop.ogg";

// Gives the free functions and slots here a tr() in the context of MainWindow. Qt looks
// translations up by context and source text, so changing the context or the wording loses the
// translated text.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(Aurelis::MainWindow)
};

QString OptimiseQuestion() {
    return Texts::tr(
               "Your installation of %1 must be optimized before you can play. This process takes 15-60 minutes and "
               "should not be canceled once it begins. Do you wish to proceed?")
        .arg(ProductRegistry::GetCurrentSpecific().GetTitle());
}

// The flow over the Agent found for the launcher's bundle, in the player's locale.
FlowController* MakeAgentFlow() {
    // The values are taken once, when the flow is made, so the current product and its UI locale
    // must be settled before the controller is constructed.
    AgentClientSettings settings;
    settings.launcherPath = GetClientAppPath();
    settings.locale = ProductRegistry::GetCurrent().uiLocale;
    settings.mainLogPath = GetLogFilePath();
    return new FlowController(std::make_unique<Backend>(settings));
}

}  // namespace

// The normal start uses the Agent's flow; the other constructor accepts any maker, which allows a
// flow over a different backend.
UIController::UIController() : UIController(&MakeAgentFlow) {}

UIController::UIController(const FlowMaker& makeFlow) : QObject(nullptr), m_d(new UIControllerPrivate(this)) {
    m_d->DetectInstallSource();
    // Checked before any window, splash or flow is made. The return below therefore leaves the
    // object without them, and code that uses the controller after construction cannot count on
    // their existence.
    if (!RunningInstanceGame().isEmpty()) {
        QMessageBox box;
        box.setWindowTitle(AurelisCommon::LauncherName());
        box.setText(Texts::tr("The %1 launcher is already running. Please close it before running the %2 launcher.")
                        .arg(GetProductTitleForCodeText(RunningInstanceGame()), GetProductTitle()));
        box.exec();
        QCoreApplication::exit(0);
        return;
    }
    if (!m_d->RegisterProductFonts()) qDebug() << "Failed to load fonts";
    QCoreApplication::addLibraryPath(QStringLiteral("."));
    UiContext& context = CurrentUiContext();
    // The UI code reaches these launcher functions through hooks in the context. They are set
    // before the windows are made, so the windows can use them from their construction on.
    context.setRelaunchRequested = [](bool relaunch) { SetRelaunchFlag(relaunch ? 1 : 0); };
    context.minimumSpecText = [](const QString& key) { return GetMinimumSpecText(key); };
    context.productUrl = [](int index) { return GetProductUrl(index); };
    m_d->SyncWindowContext();
    m_d->mainWindow = new MainWindow();
    m_d->splash = new Splash();
    // The maker is called only now, after the check for a running instance, so a refused start
    // creates no flow.
    m_d->flowController = makeFlow();
    context.mainWindow = m_d->mainWindow;

    const ApplicationMode mode = GetRunMode();
    qDebug() << (mode == Installer ? "Running as Installer" : "Running as Launcher");
    // The flow has to know whether it installs or launches before Start sets it going.
    m_d->flowController->SetRunMode(mode);
    // Qt can carry a custom argument type over a queued connection only when the type is
    // registered, so this comes ahead of the connections and the start.
    RegisterUiMetaTypes();

    FlowController* flow = m_d->flowController;
    MainWindow* window = m_d->mainWindow;
    // The window's own slots are connected directly where nothing has to be decided here; the rest
    // passes through slots of the controller.
    connect(flow, &FlowController::relaunchNeeded, window, &MainWindow::onRelaunchNeeded);
    connect(flow, &FlowController::aurelisIsReady, this, &UIController::onAurelisIsReady);
    connect(flow, &FlowController::installSetupErrorOccurred, this, &UIController::onInstallSetupError);
    connect(window, &MainWindow::userRequestedExit, this, &UIController::onExitRequested);
    connect(flow, &FlowController::showConnectionInfo, window, &MainWindow::onConnectionInfo);
    connect(window, &MainWindow::requestConnectionInfo, this, &UIController::onConnectionInfoRequested);
    connect(window, &MainWindow::requestDownloaderPreferences, this, &UIController::onDownloaderPreferencesRequested);
    connect(flow, &FlowController::downloaderPreferencesAcquired, window, &MainWindow::onDownloaderPreferencesAcquired);
    connect(window, &MainWindow::setDownloaderPreferences, this, &UIController::onDownloaderPreferencesSet);
    connect(window, &MainWindow::requestResetGamePreferences, this, &UIController::onGamePreferencesResetRequested);
    connect(flow, &FlowController::requestLoadLocalization, this, &UIController::onLoadLocalizationRequested);
    connect(window, &MainWindow::requestLoadLocalization, this, &UIController::onSwitchLocalizationRequested);
    connect(flow, &FlowController::showUI, this, &UIController::onShowUI);
    // These three are sent on by the controller under its own signals. Screens connect to those,
    // which lets a state detach a screen's progress display while the flow keeps reporting.
    connect(flow, &FlowController::gameUpdateProgressed, this, &UIController::onGameUpdateProgressed);
    connect(flow, &FlowController::gameUninstallProgressed, this, &UIController::onGameUninstallProgressed);
    connect(flow, &FlowController::gameIsPlayable, this, &UIController::onGameIsPlayable);
    // From here on come the slots for the flow's states. A state whose slot is not connected would
    // be entered without its screen, and where the slot starts the work, the flow would wait for
    // an answer to a request that was not made.
    connect(flow, &FlowController::enteredConfigAgentState, this, &UIController::onEnteredConfigAgentState);
    connect(flow, &FlowController::enteredCheckInstalledState, this, &UIController::onEnteredCheckInstalledState);
    connect(flow, &FlowController::enteredCheckAgentState, this, &UIController::onEnteredCheckAgentState);
    connect(flow, &FlowController::enteredCheckClientState, this, &UIController::onEnteredCheckClientState);
    connect(flow, &FlowController::enteredCheckRebaseState, this, &UIController::onEnteredCheckRebaseState);
    connect(flow, &FlowController::enteredInstallWelcomeState, this, &UIController::onEnteredInstallWelcomeState);
    connect(flow, &FlowController::enteredGetInstallBlobURLState, this, &UIController::onEnteredGetInstallBlobURLState);
    connect(flow, &FlowController::enteredInstallOptionsState, this, &UIController::onEnteredInstallOptionsState);
    connect(flow, &FlowController::enteredInstallingState, this, &UIController::onEnteredInstallingState);
    connect(flow, &FlowController::enteredInstallCompleteState, this, &UIController::onEnteredInstallCompleteState);
    connect(flow, &FlowController::enteredCancelingState, this, &UIController::onEnteredCancelingState);
    connect(flow, &FlowController::enteredUpdatingInitState, this, &UIController::onEnteredUpdatingInitState);
    connect(flow, &FlowController::enteredUpdatingState, this, &UIController::onEnteredUpdatingState);
    connect(flow, &FlowController::enteredRebasingState, this, &UIController::onEnteredRebasingState);
    connect(flow, &FlowController::enteredUpdateCompleteState, this, &UIController::onEnteredUpdateCompleteState);
    connect(flow, &FlowController::enteredUpdateSkippedState, this, &UIController::onEnteredUpdateSkippedState);
    connect(flow, &FlowController::enteredLaunchingState, this, &UIController::onEnteredLaunchingState);
    connect(flow, &FlowController::enteredExitState, this, &UIController::onEnteredExitState);
    connect(flow, &FlowController::enteredPlayWelcomeState, this, &UIController::onEnteredPlayWelcomeState);
    connect(flow, &FlowController::enteredUninstallingState, this, &UIController::onEnteredUninstallingState);
    connect(flow, &FlowController::installSetupAcquired, this, &UIController::onInstallSetupAcquiredState);
    connect(flow, &FlowController::minSpecError, window, &MainWindow::onMinSpecError);
    connect(flow, &FlowController::errorOccurred, this, &UIController::onErrorOccurred);
    connect(flow, &FlowController::fatalErrorOccurred, this, &UIController::onFatalErrorOccurred);
    // The flow gets the sound as a function and so needs no knowledge of the player. The lambda
    // captures nothing and cannot outlive anything it uses.
    flow->SetFailureSound([] { SoundPlayer::Play(QStringLiteral(":InstallFailed.wav"), kVolume); });

    // Last on purpose: a signal emitted during Start reaches only the connections that already
    // exist.
    flow->Start();
}

UIController::~UIController() { delete m_d; }

QWidget* UIController::GetMainWindow() { return m_d->mainWindow; }

// ---- state slots

void UIController::onEnteredConfigAgentState() {
    // The timer runs beside the configuration and does not hold it up. Being tied to this object,
    // it is dropped if the controller is destroyed first.
    QTimer::singleShot(kSplashDelayMs, this, &UIController::onShowSplash);
    m_d->flowController->ConfigAgent(ProductRegistry::GetCurrent());
}

void UIController::onEnteredCheckInstalledState() { m_d->flowController->CheckInstalled(); }

void UIController::onEnteredCheckAgentState() {
    // The number is the screen's mode. The client and rebase checks that follow make no screen of
    // their own; they change the mode with SetScreenMode and go on with the current screen.
    auto* screen = m_d->MakeScreen<ProgressScreen>(4);
    m_d->OpenScreen(screen);
    FlowController* flow = m_d->flowController;
    connect(flow, &FlowController::toolsPatchText, screen, &ProgressScreen::onToolsPatchText);
    connect(flow, &FlowController::updateImpeded, screen, &ProgressScreen::onUpdateImpeded);
    connect(flow, &FlowController::updateNotImpeded, screen, &ProgressScreen::onUpdateNotImpeded);
    // Started after the connections above, so the screen gets the patch text and the impeded
    // notices from the beginning of the check.
    flow->CheckAgent();
}

void UIController::onEnteredCheckClientState() {
    m_d->SetScreenMode(5);
    m_d->flowController->UpdateLauncher();
}

void UIController::onEnteredCheckRebaseState() {
    m_d->SetScreenMode(6);
    // The cast gives null when the current screen is of another kind or there is none. The wiring
    // is then left out, but the rebase check below still runs.
    if (auto* screen = qobject_cast<ProgressScreen*>(m_d->currentScreen)) {
        // The tools' text belongs to the Agent check. From this state on the same screen serves
        // the game instead, with its progress, play and exit.
        disconnect(m_d->flowController, &FlowController::toolsPatchText, screen, &ProgressScreen::onToolsPatchText);
        connect(screen, &ProgressScreen::userRequestedExit, this, &UIController::onExitRequested);
        connect(screen, &ProgressScreen::userRequestedPlay, this, &UIController::onPlayRequested);
        connect(this, &UIController::gameIsPlayable, screen, &ProgressScreen::onGameIsPlayable);
        connect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
    }
    m_d->flowController->CheckRebase();
}

void UIController::onEnteredInstallWelcomeState() {
    auto* screen = m_d->MakeScreen<InstallScreen>();
    connect(screen, &InstallScreen::userRequestedInstall, this, &UIController::onInstallRequested);
    connect(screen, &InstallScreen::userRequestedExit, this, &UIController::onExitRequested);
    // The setup error comes by way of the controller's signal, which onInstallSetupError emits
    // when the flow reports one.
    connect(this, &UIController::installSetupErrorOccurred, screen, &InstallScreen::onInstallSetupError);
    m_d->OpenScreen(screen);
    m_d->mainWindow->hideFrameLogo();
    SoundPlayer::Play(QStringLiteral(":Startup.wav"), kVolume);
    // An unattended install presses the button itself and leaves the main window as it is;
    // otherwise the window is shown and the player decides.
    if (ProductRegistry::GetCurrent().silent) {
        onInstallRequested();
    } else {
        onShowUI();
    }
}

void UIController::onEnteredGetInstallBlobURLState() { m_d->flowController->RequestInstallDataUrl(); }

void UIController::onEnteredInstallOptionsState() {
    // No screen is opened here. The options screen follows in onInstallSetupAcquiredState, once
    // the flow has the setup data.
    m_d->flowController->StartInstallFromBlob();
    SoundPlayer::Play(QStringLiteral(":Eula.wav"), kVolume);
}

void UIController::onEnteredInstallingState() {
    // A fresh screen, unlike the states after it: completion and canceling take this same screen
    // from currentScreen and rewire it.
    auto* screen = m_d->MakeScreen<ProgressScreen>(1);
    FlowController* flow = m_d->flowController;
    // Connected to the controller's signal, not the flow's. The disconnect calls in the later
    // states name exactly this pair and would have no effect if the sender were changed here
    // alone.
    connect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
    connect(flow, &FlowController::installCompleted, screen, &ProgressScreen::onInstallCompleted);
    connect(flow, &FlowController::updateImpeded, screen, &ProgressScreen::onUpdateImpeded);
    connect(flow, &FlowController::updateNotImpeded, screen, &ProgressScreen::onUpdateNotImpeded);
    connect(flow, &FlowController::switchToUpdateUI, screen, &ProgressScreen::onSwitchToUpdateUI);
    connect(screen, &ProgressScreen::userRequestedCancelInstall, this, &UIController::onCancelInstallRequested);
    connect(this, &UIController::gameIsPlayable, screen, &ProgressScreen::onGameIsPlayable);
    connect(screen, &ProgressScreen::userRequestedPlay, this, &UIController::onPlayRequested);
    connect(screen, &ProgressScreen::enableMenuBar, this, &UIController::onEnableMenuBar);
    m_d->OpenScreen(screen);
    QStringList slides;
    // Without any slideshow images the screen simply shows its progress.
    if (UIControllerPrivate::CollectSlideshowImages(slides)) {
        screen->createSlideshow(slides);
        screen->startSlideshow();
    }
    // Loops until it is stopped by name, which the complete and canceling states do. Another way
    // out of installing needs the same Stop, or the music plays on.
    SoundPlayer::PlayEx(QString::fromLatin1(kInstallLoop), true, 0, 0, 0, 1000, 50, 50, 0);
    onShowUI();
}

void UIController::onEnteredInstallCompleteState() {
    m_d->SetScreenMode(2);
    SoundPlayer::Stop(QString::fromLatin1(kInstallLoop));
    if (auto* screen = qobject_cast<ProgressScreen*>(m_d->currentScreen)) {
        // A late progress report must not disturb the finished display, and there is nothing left
        // to cancel, so both links are cut and the exit link takes their place.
        disconnect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
        disconnect(screen, &ProgressScreen::userRequestedCancelInstall, this, &UIController::onCancelInstallRequested);
        connect(screen, &ProgressScreen::userRequestedExit, this, &UIController::onExitRequested);
    }
    // This kind of install needs no player to close it. It takes the same path as an exit asked
    // for by hand, through the current screen.
    if (ProductRegistry::GetCurrent().igr) onExitRequested();
}

void UIController::onEnteredCancelingState() {
    m_d->SetScreenMode(3);
    SoundPlayer::Stop(QString::fromLatin1(kInstallLoop));
    // Progress may still arrive while the cancel is under way; without this it would go on moving
    // the display.
    if (auto* screen = qobject_cast<ProgressScreen*>(m_d->currentScreen))
        disconnect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
}

void UIController::onEnteredUpdatingInitState() { m_d->flowController->StartUpdate(); }

void UIController::onEnteredUpdatingState() {
    m_d->SetScreenMode(7);
    // The menus become usable once the update is really running, not already in the preparing
    // state before it.
    m_d->mainWindow->enableMenus();
}

void UIController::onEnteredRebasingState() {
    // The window may still be hidden behind the splash at this point, so it is brought up before
    // the question.
    onShowUI();
    Prompt prompt(OptimiseQuestion(), Prompt::kYes | Prompt::kNo);
    // Only an accepted prompt starts the work. Closing it in another way counts as a refusal and
    // ends the launcher, since the game cannot be played without this step.
    if (prompt.exec() == QDialog::Accepted) {
        m_d->flowController->StartUpdate();
        m_d->SetScreenMode(8);
    } else {
        m_d->flowController->RequestExit();
    }
}

void UIController::onEnteredUpdateCompleteState() { m_d->SetScreenMode(9); }

void UIController::onEnteredUpdateSkippedState() {
    // With the window hidden there is nobody to press play, so the game is started directly, still
    // through the hardware check in onPlayRequested. With a visible window the player chooses the
    // moment.
    if (!m_d->mainWindow->isVisible()) return onPlayRequested();
    m_d->SetScreenMode(10);
    m_d->mainWindow->enableMenus();
}

void UIController::onEnteredLaunchingState() {
    m_d->SetScreenMode(11);
    // Keeps later progress reports from changing the launching display.
    if (auto* screen = qobject_cast<ProgressScreen*>(m_d->currentScreen))
        disconnect(this, &UIController::gameUpdateProgressed, screen, &ProgressScreen::onUpdateProgress);
}

void UIController::onEnteredExitState() {
    // The splash timer may still be pending. This flag makes onShowSplash do nothing, so no splash
    // appears after the windows are hidden.
    m_d->quitting = true;
    m_d->mainWindow->setAllowClose(true);
    m_d->HideAllWindows();
}

void UIController::onEnteredPlayWelcomeState() {
    // The game is already installed here, so the one screen offers play, reinstall, uninstall and
    // exit, each handled by the same slot as on other screens.
    auto* screen = m_d->MakeScreen<ReinstallScreen>();
    connect(screen, &ReinstallScreen::userRequestedInstall, this, &UIController::onInstallRequested);
    connect(screen, &ReinstallScreen::userRequestedPlay, this, &UIController::onPlayRequested);
    connect(screen, &ReinstallScreen::userRequestedUninstall, this, &UIController::onUninstallRequested);
    connect(screen, &ReinstallScreen::userRequestedExit, this, &UIController::onExitRequested);
    m_d->OpenScreen(screen);
}

// The flow does the uninstall's work itself.
void UIController::onEnteredUninstallingState() {}

// ---- the install options (an unattended run answers them itself)

void UIController::onInstallSetupAcquiredState() {
    auto* screen = m_d->MakeScreen<OptionsScreen>();
    FlowController* flow = m_d->flowController;
    // Qt::UniqueConnection refuses a second identical link. For the ticket this matters most,
    // since its slot deletes what it receives and a second delivery would use freed memory.
    connect(screen, &OptionsScreen::installTicketSubmitted, this, &UIController::onInstallTicketSubmitted,
            Qt::UniqueConnection);
    connect(screen, &OptionsScreen::installFolderUpdated, this, &UIController::onInstallFolderUpdated,
            Qt::UniqueConnection);
    connect(screen, &OptionsScreen::installLanguagesSelected, this, &UIController::onInstallLanguagesSelected,
            Qt::UniqueConnection);
    connect(flow, &FlowController::installTicketFailed, screen, &OptionsScreen::onInstallTicketFailed,
            Qt::UniqueConnection);
    connect(flow, &FlowController::installModifyHasWarning, screen, &OptionsScreen::onInstallModifyHasWarning,
            Qt::UniqueConnection);
    connect(flow, &FlowController::installModifyHasError, screen, &OptionsScreen::onInstallModifyHasError,
            Qt::UniqueConnection);
    connect(flow, &FlowController::installModifyOk, screen, &OptionsScreen::onInstallModifyOk, Qt::UniqueConnection);
    connect(screen, &OptionsScreen::userRequestedExit, this, &UIController::onExitRequested, Qt::UniqueConnection);
    m_d->OpenScreen(screen);
    const Game& game = ProductRegistry::GetCurrent();
    // With a player present the work ends here; the screen's signals bring the choices later. The
    // rest answers in the player's place.
    if (!game.silent) return;
    // Set before the folder goes to the flow, so the screen already has it when the flow's verdict
    // on the folder comes back.
    screen->acceptPending = true;
    // The folder comes from the command line: "igr" wins when both options are given, "migrate" is
    // the fallback, and with neither an empty folder is passed on.
    std::string folder = GetOptionValue("igr", "");
    if (folder.empty()) folder = GetOptionValue("migrate", "");
    if (game.migrate) {
        // The splash is removed for good rather than hidden, so it can neither cover the question
        // nor come back during the run.
        onCancelSplash();
        Prompt prompt(OptimiseQuestion(), Prompt::kYes | Prompt::kNo);
        // Made a top-level window of its own that stays in front, as the main window may be hidden
        // in an unattended run. The order matters: setParent resets the window flags, so they are
        // set after it.
        prompt.setParent(nullptr);
        prompt.setWindowFlags(prompt.windowFlags() | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
        if (prompt.exec() != QDialog::Accepted) return m_d->flowController->RequestExit();
    }
    // The same slot the screen's signal uses, so an unattended run also picks up the choice about
    // replacing an existing folder.
    onInstallFolderUpdated(folder);
}

void UIController::onInstallFolderUpdated(std::string folder) {
    // Copied from the UI first, so the product's setting is current by the time the flow handles
    // the folder.
    ProductRegistry::GetCurrent().replaceInstall = CurrentUiContext().replaceExistingFolder;
    m_d->flowController->SetInstallFolder(folder);
}

void UIController::onInstallLanguagesSelected(std::vector<std::string>& languages) {
    // Kept in the UI context as well, where the UI code can find the choice again; the flow gets
    // its own call.
    CurrentUiContext().chosenLanguages = languages;
    m_d->flowController->SetInstallLanguages(languages);
}

// Takes ownership of the ticket and deletes it at the end, so the sender must not touch it after
// emitting and no second receiver may keep it.
void UIController::onInstallTicketSubmitted(InstallTicket* ticket) {
    Game& game = ProductRegistry::GetCurrent();
    game.replaceInstall = CurrentUiContext().replaceExistingFolder;
    std::string languages;
    // Builds a quoted list from the product's locales, not from the ticket: enUS and deDE become
    // "enUS", "deDE", quotes included. No locales give an empty string.
    for (const std::string& code : game.installedLocales) {
        if (!languages.empty()) languages += ", ";
        languages += "\"" + code + "\"";
    }
    const std::map<std::string, std::string> form = {
        {"game", ticket->productCode.toLatin1().constData()},
        {"target_dir", ToStdString(ticket->targetDirectory)},
        {"target_language", languages},
        {"replace_install", game.replaceInstall ? "true" : "false"},
    };
    LauncherLog("[UIController] Submitting Install Ticket with \n\tGame[%s]\n\tTarget Dir[%s]\n\tTarget Language[%s]\n",
                form.at("game").c_str(), form.at("target_dir").c_str(), form.at("target_language").c_str());
    // The form holds its own strings, built from the ticket above, so the ticket can be deleted
    // right after this call.
    m_d->flowController->SubmitInstallTicket(form);
    delete ticket;
}

// ---- the player's requests

void UIController::onInstallRequested() { m_d->flowController->RequestInstall(); }

void UIController::onPlayRequested() {
    DriverCheck::SystemStatus status;
    status.product = &ProductRegistry::GetCurrent();
    // Starts from a good verdict without a warning, so a check that finds nothing to report lets
    // play go on.
    status.verdict.code = DriverCheck::kGood;
    status.verdict.warn = false;
    DriverCheck::CheckSystemStatus(&status);
    // The player is asked only when the verdict carries a warning. A false answer means the
    // warning's address was opened instead, and the launcher then exits rather than starting the
    // game.
    if (status.verdict.warn && !DriverCheck::ConfirmWithUser(status.verdict, *status.product)) {
        m_d->flowController->RequestExit();
        return;
    }
    m_d->flowController->RequestPlay();
}

void UIController::onUninstallRequested() { m_d->flowController->RequestUninstall(); }
void UIController::onCancelInstallRequested() { m_d->flowController->RequestCancelInstall(); }

void UIController::onExitRequested() {
    m_d->SyncWindowContext();
    // An open screen handles the exit request itself and can ask the player first. The flow is
    // told directly only when there is no screen.
    if (m_d->currentScreen) return m_d->currentScreen->requestExit();
    m_d->flowController->RequestExit();
}

void UIController::onAurelisIsReady() { m_d->flowController->NotifyClientReady(); }
void UIController::onInstallSetupError() { emit installSetupErrorOccurred(); }

void UIController::onCommitDataRequest(QSessionManager&) {
    // Qt calls for this when the desktop session is ending. The window must then accept being
    // closed, or it could hold up the logout, and a pending splash must stay away.
    m_d->quitting = true;
    m_d->mainWindow->setAllowClose(true);
}

void UIController::onConnectionInfoRequested() { m_d->flowController->RequestConnectionInfo(); }
void UIController::onEnableMenuBar() { m_d->mainWindow->enableMenus(); }
void UIController::onDownloaderPreferencesRequested() { m_d->flowController->RequestDownloaderOptions(); }

void UIController::onDownloaderPreferencesSet(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                              bool backFillAfterQuitting) {
    m_d->flowController->SetDownloaderOptions(p2pEnabled, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting);
}

void UIController::onGamePreferencesResetRequested() { m_d->flowController->ResetGamePreferences(); }

void UIController::onLoadLocalizationRequested(std::string gameLocale) {
    m_d->LoadLocalization(gameLocale);
    // Refreshed after the load, so the context does not keep what belonged to the previous
    // localization.
    m_d->SyncWindowContext();
}

void UIController::onSwitchLocalizationRequested(std::string locale) {
    // The flow learns of the player's choice first; the texts are then reloaded in the same way as
    // when the flow itself asks for it.
    m_d->flowController->SelectLocale(locale);
    onLoadLocalizationRequested(locale);
}

void UIController::onGameUpdateProgressed(UpdateProgressData data) { emit gameUpdateProgressed(data); }
void UIController::onGameUninstallProgressed(int percent) { emit gameUninstallProgressed(percent); }
void UIController::onGameIsPlayable(bool playable) { emit gameIsPlayable(playable); }

// ---- splash and windows

void UIController::onShowUI() {
    m_d->mainWindow->show();
    // The main window is shown before the splash goes, so there is no moment with neither. The
    // splash is null once onCancelSplash has run.
    if (m_d->splash) m_d->splash->hide();
}

void UIController::onShowSplash() {
    // A second has passed since the timer was set. Meanwhile the splash may have been canceled,
    // the main window shown or the exit begun, and each of these makes it unwanted.
    if (m_d->splash && !m_d->mainWindow->isVisible() && !m_d->quitting) m_d->splash->show();
}

void UIController::onCancelSplash() {
    if (!m_d->splash) return;
    m_d->splash->hide();
    // Deleted from the event loop, as this may run while the splash is still handling an event.
    // The pointer is cleared at once, which the checks in onShowUI and onShowSplash rely on and
    // which makes a second call harmless.
    m_d->splash->deleteLater();
    m_d->splash = nullptr;
}

void UIController::onExitApproved() { m_d->flowController->RequestExit(); }

// ---- messages

void UIController::onErrorOccurred(QString message) {
    // An error needs a player, so the unattended run ends here. States entered later see silent as
    // false: the welcome screen, for one, then waits for a click instead of starting the install
    // again.
    ProductRegistry::GetCurrent().silent = false;
    CurrentUiContext().unattended = false;
    LauncherLog("[UIController] Error occurred %s...\n", ToStdString(message).c_str());
    onShowUI();
    // exec below runs an event loop of its own, so another error can arrive while a prompt is
    // open. The older prompt is closed by done and deleted later, not at once, because its exec
    // call may still be on the stack.
    if (m_d->errorPrompt) {
        m_d->errorPrompt->done(1);
        m_d->errorPrompt->deleteLater();
    }
    auto* prompt = new Prompt(message, Prompt::kOk);
    m_d->errorPrompt = prompt;
    // Blocks until the prompt is closed, by the player or by a newer error.
    prompt->exec();
}

void UIController::onFatalErrorOccurred(QString message) {
    // Returns only after the message has been dismissed, so the exit request does not take the
    // text away before it is read.
    onErrorOccurred(message);
    m_d->flowController->RequestExit();
}

}  // namespace Aurelis
