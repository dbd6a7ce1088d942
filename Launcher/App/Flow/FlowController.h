// The launcher's flow: the 23 states and their transitions, the operations
// the windows call, and the result thread that turns the engine's results
// into actions and signals for the windows. Both threads offer actions, one
// lock around every offer; signals emitted on the result thread reach the
// windows queued, and the application ends through a queued
// QCoreApplication::exit(0) on the main thread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/App/Flow/FiniteStateMachine.h"
#include "Launcher/App/Progress/MetaTypes.h"

namespace Aurelis {

class BackendInterface;
class FlowControllerPrivate;
class ResultHandle;
class UpdateProgressResult;
class AurelisUpdateProgressResult;
struct Game;

class FlowController : public QObject {
    Q_OBJECT

public:
    // Over the engine the caller makes: the Agent's, or the mock engine.
    explicit FlowController(std::unique_ptr<BackendInterface> backend);
    ~FlowController() override;
    FlowController(const FlowController&) = delete;
    FlowController& operator=(const FlowController&) = delete;

    void SetRunMode(int mode);
    void Start();
    const char* GetCurrentStateName() const;

    void RequestExit();
    void RequestPlay();
    void RequestInstall();
    void RequestUninstall();
    void RequestCancelInstall();
    void NotifyClientReady();
    void NotifyAgentReady();
    void ConfigAgent(Game& context);
    void CheckInstalled();
    void RequestInstallDataUrl();
    void CheckAgent();
    void UpdateLauncher();
    void CheckRebase();
    void StartUpdate();
    void StartInstallFromBlob();
    void SetInstallFolder(const std::string& folder);
    void SetInstallLanguages(const std::vector<std::string>& languages);
    void SubmitInstallTicket(const std::map<std::string, std::string>& form);
    void SelectLocale(const std::string& locale);
    void SetAlternate(bool alternate);
    void RequestConnectionInfo();
    void RequestDownloaderOptions();
    void SetDownloaderOptions(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                              bool backFillAfterQuitting);
    bool ResetGamePreferences();

    // Offers one action to the state machine, from whichever thread.
    void OfferAction(FSMAction action);
    // One result, as the result thread hands it over (tests call it directly).
    void DispatchResult(ResultHandle& handle);
    void ReportError(const QString& message);
    static UpdateProgressData BuildUpdateProgressData(const UpdateProgressResult& result);
    // The windows play their failure sound through this; the flow has no
    // sound of its own.
    void SetFailureSound(std::function<void()> play) { m_failureSound = std::move(play); }

signals:
    void showUI();
    void switchToUpdateUI();
    void installCompleted();
    void gameUpdateProgressed(Aurelis::UpdateProgressData data);
    void gameUninstallProgressed(int percent);
    // Entering a state emits its signal (the entry table,
    // FlowControllerPrivate::BuildEntryTable); the windows open the state's
    // screen on it.
    void enteredConfigAgentState();
    void enteredCheckInstalledState();
    void enteredCheckAgentState();
    void enteredCheckClientState();
    void enteredCheckRebaseState();
    void enteredInstallWelcomeState();
    void enteredGetInstallBlobURLState();
    void enteredInstallOptionsState();
    void enteredInstallingState();
    void enteredInstallCompleteState();
    void enteredCancelingState();
    void enteredUpdatingInitState();
    void enteredUpdatingState();
    void enteredUpdateCompleteState();
    void enteredUpdateSkippedState();
    void enteredRebasingState();
    void enteredLaunchingState();
    void enteredExitState();
    void enteredPlayWelcomeState();
    void enteredUninstallingState();
    void installTicketFailed(int code, std::string gameDir);
    void installModifyHasWarning(int code);
    void installModifyHasError(int code, std::string gameDir);
    void installModifyOk();
    void installSetupAcquired();
    void gameIsPlayable(bool playable);
    void minSpecError(std::map<std::string, std::string> requirements, bool canContinue);
    void toolsPatchText(int percent, QString tool);
    void updateImpeded(int code);
    void updateNotImpeded();
    void errorOccurred(QString message);
    void fatalErrorOccurred(QString message);
    void fsmStart(FSMAction firstAction);
    void fsmExit();
    void showConnectionInfo(ConnectionInfo info);
    void downloaderPreferencesAcquired(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                       bool backFillAfterQuitting);
    void relaunchNeeded(bool critical);
    void aurelisIsReady();
    void installSetupErrorOccurred();
    void requestLoadLocalization(std::string locale);

public slots:
    void onFSMStart(FSMAction firstAction);
    void onFSMExit();

private:
    friend class FlowControllerPrivate;
    void Dispatch(ResultHandle& handle, int type);
    void OnAgentProgress(ResultHandle& handle);
    void OnLauncherUpdateProgress(ResultHandle& handle);
    void OnUpdateProgress(ResultHandle& handle);
    void OnGamePresentResult(ResultHandle& handle);
    void OnInstallSetupResult(ResultHandle& handle);
    void OnLaunchResult(ResultHandle& handle);
    void OnSelectLocaleResult(ResultHandle& handle);
    void OnConfigAgentResult(ResultHandle& handle);
    void OnClientInfoResult(ResultHandle& handle);
    void OnInstallDataUrlResult(ResultHandle& handle);
    void OnDeleteResult(ResultHandle& handle);
    void OnVersionResult(ResultHandle& handle);
    void OnUpdateResult(ResultHandle& handle);
    void OnUninstallResult(ResultHandle& handle);
    void OnInstallTicketResult(ResultHandle& handle);
    void OnInstallModifyResult(ResultHandle& handle);
    void OnInstallLanguagesResult(ResultHandle& handle);
    void OnConnectionInfoResult(ResultHandle& handle);
    void OnGetOptionsResult(ResultHandle& handle);
    void OnSetAlternateResult(ResultHandle& handle);
    void RecheckInstalled();
    QString BuildBadFolderMessage() const;
    void ImpededOrNot(const UpdateProgressResult& result);
    void ReportPlayableAndComplete(const UpdateProgressResult& result);

    void PlayFailureSound() const {
        if (m_failureSound) m_failureSound();
    }

    std::function<void()> m_failureSound;
    std::unique_ptr<BackendInterface> m_backend;
    std::unique_ptr<FlowControllerPrivate> m_d;
};

}  // namespace Aurelis
