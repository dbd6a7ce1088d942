/*
 * Joins the user interface, the state machine and the engine. Request and Notify methods become
 * action texts that OfferAction feeds to the machine under its lock; the other operations pass the
 * current product or plain values to the backend, whose answers come back through its result
 * queue. Start launches the message queue thread before it sets the machine going, and the
 * destructor stops that thread before it takes down what the flow uses.
 */
#include "Launcher/App/Flow/FlowController.h"

#include <QCoreApplication>

#include "Launcher/App/Common/CommandLine.h"
#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Flow/FlowControllerPrivate.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Aurelis {

FlowController::FlowController(std::unique_ptr<BackendInterface> backend)
    : QObject(nullptr), m_backend(std::move(backend)) {
    // Comes before the connections and signals because Qt can carry a custom argument type over a
    // queued connection only once it is registered.
    RegisterUiMetaTypes();
    connect(this, &FlowController::fsmStart, this, &FlowController::onFSMStart);
    connect(this, &FlowController::fsmExit, this, &FlowController::onFSMExit);
    // Without an application object there is no aboutToQuit to connect to, and only fsmExit leads
    // to onFSMExit.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &FlowController::onFSMExit);
    // The progress diagnostics start afresh in every run.
    Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionOpenMode, "w");
    // The private part borrows the backend that m_backend owns, so it has to be destroyed first.
    m_d = std::make_unique<FlowControllerPrivate>(this, m_backend.get());
}

// The order matters: the thread stops while everything still exists, then the private part goes,
// and the backend it points to goes last.
FlowController::~FlowController() {
    m_d->StopMessageQueueThread();
    m_d.reset();
    ProductRegistry::Teardown();
    m_backend.reset();
}

void FlowController::SetRunMode(int mode) { m_d->runMode = mode; }

void FlowController::Start() {
    m_d->StartMessageQueueThread();
    // When Start runs on this object's own thread, the slot runs inside the emit, so `silent`
    // below is read after the first action and its follow-ups have been applied.
    emit fsmStart("process command line");
    if (!ProductRegistry::GetCurrent().silent) emit showUI();
}

const char* FlowController::GetCurrentStateName() const { return m_d->CurrentStateName(); }

void FlowController::onFSMStart(FSMAction firstAction) {
    {
        // The machine has to be started before an action is offered, since ApplyAction ignores
        // actions while there is no current state.
        std::lock_guard<std::recursive_mutex> hold(m_d->machineLock);
        m_d->machine.Start(&m_d->init);
    }
    OfferAction(firstAction);
}

void FlowController::onFSMExit() {
    // Cleared before the wake, so that a reader that wakes up finds the flag already down. Both
    // fsmExit and aboutToQuit lead here, so this can run more than once.
    m_d->running = false;
    m_backend->WakeResultWaiters();
}

void FlowController::OfferAction(FSMAction action) {
    // Recursive because a state entered under this lock may call a controller method that offers
    // an action again on the same thread, as CheckRebase does when offline.
    std::lock_guard<std::recursive_mutex> hold(m_d->machineLock);
    m_d->machine.OnAction(action);
}

// An action for which the current state has no row is dropped silently, so these requests may come
// at any time.
void FlowController::RequestExit() { OfferAction("exit requested"); }
void FlowController::RequestPlay() { OfferAction("play requested"); }
void FlowController::RequestInstall() { OfferAction("install requested"); }
void FlowController::RequestUninstall() { OfferAction("uninstall requested"); }
void FlowController::NotifyClientReady() { OfferAction("client ready"); }
void FlowController::NotifyAgentReady() { OfferAction("agent ready"); }

void FlowController::RequestCancelInstall() {
    // With the game already installed there is no install to undo, so cancelling is treated as a
    // request to leave.
    OfferAction(ProductRegistry::GetCurrent().installed ? "exit requested" : "install cancel requested");
}

void FlowController::ConfigAgent(Game& context) {
    // Without a game path no command is queued and no result would come, so the run mode's action
    // is posted directly to keep the flow moving.
    if (ProductRegistry::GetCurrent().gamePath.empty()) {
        m_d->PostRunModeAction();
    } else {
        m_backend->ConfigAgent(context);
    }
}

void FlowController::CheckInstalled() { m_backend->CheckInstalled(ProductRegistry::GetCurrent()); }

void FlowController::RequestInstallDataUrl() {
    const std::string program = ProductRegistry::GetCurrentSpecific().GetProgramCode();
    // The patch URL is read at the time of the call, so the client info record has to be filled
    // before this.
    m_backend->QueryInstallDataUrl(GetClientInfoRecord().patchUrl, program);
}

void FlowController::CheckAgent() { m_backend->CheckAgent(); }
void FlowController::UpdateLauncher() { m_backend->UpdateLauncher(); }

void FlowController::CheckRebase() {
    // The backend takes a Game it could change, so it gets a copy and the registry's record stays
    // as it is. CheckInstalled, ConfigAgent and a few others pass on the record or context itself.
    Game copy = ProductRegistry::GetCurrent();
    if (HasOption("offline")) {
        // Offline the engine is not asked, so the action that moves the machine on is offered here
        // instead.
        OfferAction("offline mode");
    } else {
        m_backend->CheckRebase(copy);
    }
}

void FlowController::StartUpdate() {
    Game copy = ProductRegistry::GetCurrent();
    m_backend->StartUpdate(copy);
}

void FlowController::StartInstallFromBlob() {
    Game copy = ProductRegistry::GetCurrent();
    m_backend->StartInstallFromBlob(copy);
}

void FlowController::SetInstallFolder(const std::string& folder) {
    Game copy = ProductRegistry::GetCurrent();
    // The replace flag comes from the product's record, not from the caller, so it must be set
    // there beforehand.
    m_backend->SetInstallFolder(copy, folder, copy.replaceInstall);
}

void FlowController::SetInstallLanguages(const std::vector<std::string>& languages) {
    Game copy = ProductRegistry::GetCurrent();
    m_backend->SetInstallLanguages(copy, languages);
}

void FlowController::SubmitInstallTicket(const std::map<std::string, std::string>& form) {
    Game copy = ProductRegistry::GetCurrent();
    m_backend->SubmitInstallTicket(copy, form);
}

void FlowController::SelectLocale(const std::string& locale) {
    Game copy = ProductRegistry::GetCurrent();
    m_backend->SelectLocale(copy, locale);
}

void FlowController::SetAlternate(bool alternate) {
    Game copy = ProductRegistry::GetCurrent();
    m_backend->SetAlternate(copy, alternate);
}

void FlowController::RequestConnectionInfo() { m_backend->RequestConnectionInfo(ProductRegistry::GetCurrent()); }
void FlowController::RequestDownloaderOptions() { m_backend->GetDownloaderOptions(); }

void FlowController::SetDownloaderOptions(bool p2pEnabled, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                          bool backFillAfterQuitting) {
    m_backend->SetDownloaderOptions(p2pEnabled, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting);
}

// The one operation here that passes on the backend's bool; the others drop it.
bool FlowController::ResetGamePreferences() { return m_backend->ResetGamePreferences(ProductRegistry::GetCurrent()); }

}  // namespace Aurelis
