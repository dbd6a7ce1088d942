// Stands between the flow controller and the windows: every state the flow
// enters opens a screen, changes the current screen's mode, plays a sound
// and asks the flow for that state's work; the player's requests go back to
// the flow, errors become prompts, and Exit hides everything.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Launcher/App/Progress/MetaTypes.h"

class QSessionManager;
class QWidget;

namespace Aurelis {

class FlowController;
class UIControllerPrivate;
struct InstallTicket;

class UIController : public QObject {
    Q_OBJECT

public:
    // Makes the flow controller once the windows exist.
    using FlowMaker = std::function<FlowController*()>;
    // Over the Agent.
    UIController();
    // Over a flow of the caller's (tests make one over the mock engine).
    explicit UIController(const FlowMaker& makeFlow);
    ~UIController() override;
    UIController(const UIController&) = delete;
    UIController& operator=(const UIController&) = delete;

    Q_INVOKABLE QWidget* GetMainWindow();
    UIControllerPrivate* Private() const { return m_d; }

signals:
    void gameUpdateProgressed(Aurelis::UpdateProgressData data);
    void gameUninstallProgressed(int percent);
    void gameIsPlayable(bool playable);
    void installSetupErrorOccurred();

public slots:
    void onEnteredConfigAgentState();
    void onEnteredCheckInstalledState();
    void onEnteredCheckAgentState();
    void onEnteredCheckClientState();
    void onEnteredCheckRebaseState();
    void onEnteredInstallWelcomeState();
    void onEnteredGetInstallBlobURLState();
    void onEnteredInstallOptionsState();
    void onInstallSetupAcquiredState();
    void onEnteredInstallingState();
    void onEnteredInstallCompleteState();
    void onEnteredCancelingState();
    void onEnteredUpdatingInitState();
    void onEnteredUpdatingState();
    void onEnteredRebasingState();
    void onEnteredUpdateCompleteState();
    void onEnteredUpdateSkippedState();
    void onEnteredLaunchingState();
    void onEnteredExitState();
    void onEnteredPlayWelcomeState();
    void onEnteredUninstallingState();

    void onInstallRequested();
    void onPlayRequested();
    void onUninstallRequested();
    void onCancelInstallRequested();
    void onExitRequested();
    void onAurelisIsReady();
    void onInstallSetupError();
    void onCommitDataRequest(QSessionManager& manager);
    void onConnectionInfoRequested();
    void onEnableMenuBar();
    void onDownloaderPreferencesRequested();
    void onDownloaderPreferencesSet(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                    bool backFillAfterQuitting);
    void onGamePreferencesResetRequested();
    void onLoadLocalizationRequested(std::string gameLocale);
    void onSwitchLocalizationRequested(std::string locale);
    void onInstallLanguagesSelected(std::vector<std::string>& languages);
    void onInstallFolderUpdated(std::string folder);
    void onInstallTicketSubmitted(Aurelis::InstallTicket* ticket);
    void onGameUpdateProgressed(Aurelis::UpdateProgressData data);
    void onGameUninstallProgressed(int percent);
    void onGameIsPlayable(bool playable);
    void onShowUI();
    void onShowSplash();
    void onCancelSplash();
    void onExitApproved();
    void onErrorOccurred(QString message);
    void onFatalErrorOccurred(QString message);

private:
    UIControllerPrivate* m_d = nullptr;
};

}  // namespace Aurelis
