/*
 * Builds the launcher's state graph, emits the signals that announce entered states, and runs the
 * thread that pulls results from the engine. An offered action moves the machine, and the
 * announcer then looks up the entered state and emits its signal on the owner. The result loop
 * hands what the engine returns to the owner, whose handlers offer further actions, so the
 * engine's answers drive the graph. Both tables are filled before the first action, and the loop
 * must be joined while the engine still exists.
 */
#include "Launcher/App/Flow/FlowControllerPrivate.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <iterator>
#include <utility>

#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Flow/FlowController.h"

namespace Aurelis {

namespace {
// The longest a quiet turn of the result loop waits. The loop looks at the running flag only
// between turns, so a stop without a wake could take up to three seconds.
constexpr int kResultWaitMs = 3000;
}  // namespace

// Members are built in the order the header declares them, so the announcer exists before the
// states that take it. The owner and the entry table, which the announcer uses, are set last, so
// no state may be entered before this constructor has finished.
FlowControllerPrivate::FlowControllerPrivate(FlowController* owner, BackendInterface* backend)
    : backend(backend),
      announcer([this](const FSMState& entered) { AnnounceEntry(entered); }),
      init("Init", announcer),
      configAgent("ConfigAgent", announcer),
      installerInit("InstallerInit", announcer, backend),
      launcherInit("LauncherInit", announcer, backend),
      checkInstalled("CheckInstalled", announcer),
      getInstallBlobUrl("GetInstallBlobURL", announcer),
      checkAgent("CheckAgent", announcer),
      checkClient("CheckClient", announcer),
      checkRebase("CheckRebase", announcer),
      installWelcome("InstallWelcome", announcer),
      installOptions("InstallOptions", announcer),
      playWelcome("PlayWelcome", announcer),
      installing("Installing", announcer),
      installComplete("InstallComplete", announcer),
      canceling("Canceling", announcer, backend),
      updatingInit("UpdatingInit", announcer),
      updating("Updating", announcer),
      updateComplete("UpdateComplete", announcer),
      updateSkipped("UpdateSkipped", announcer),
      rebasing("Rebasing", announcer),
      uninstalling("Uninstalling", announcer, backend),
      launching("Launching", announcer, backend),
      exit("Exit", announcer, backend),
      owner(owner) {
    BuildTransitionTable();
    BuildEntryTable();
}

// The controller declares the engine ahead of this object, so this object is destroyed first and
// the thread is joined while the engine it polls still exists.
FlowControllerPrivate::~FlowControllerPrivate() { StopMessageQueueThread(); }

void FlowControllerPrivate::BuildTransitionTable() {
    struct Row {
        FSMState* from;
        const char* action;
        FSMState* to;
    };
    // The same action can lead to different places. "exit requested" takes CheckClient straight to
    // Exit, but Updating and Rebasing go to Canceling, and "cancel update complete" then leads to
    // Exit. "install cancel requested" takes Installing to Canceling too, but "cancel install
    // complete" returns to InstallOptions. A new state needs its own "exit requested" row to be
    // left that way.
    const Row rows[] = {
        {&init, "process command line", &configAgent},
        {&configAgent, "run as Installer", &installerInit},
        {&configAgent, "run as Launcher", &launcherInit},
        {&configAgent, "exit requested", &exit},
        {&installerInit, "client info found", &checkInstalled},
        {&installerInit, "exit requested", &exit},
        {&launcherInit, "client info found", &checkInstalled},
        {&launcherInit, "exit requested", &exit},
        {&checkInstalled, "install found", &checkAgent},
        {&checkInstalled, "install not found", &getInstallBlobUrl},
        {&checkInstalled, "exit requested", &exit},
        {&getInstallBlobUrl, "blob url downloaded", &installWelcome},
        {&getInstallBlobUrl, "exit requested", &exit},
        {&checkAgent, "agent ready", &checkClient},
        {&checkAgent, "exit requested", &exit},
        {&checkClient, "client ready", &checkRebase},
        {&checkClient, "exit requested", &exit},
        {&checkRebase, "no rebase", &updatingInit},
        {&checkRebase, "rebase needed", &rebasing},
        {&checkRebase, "offline mode", &updateSkipped},
        {&checkRebase, "exit requested", &exit},
        {&installOptions, "install found", &playWelcome},
        {&installOptions, "install not found", &installWelcome},
        {&installOptions, "install started", &installing},
        {&installOptions, "exit requested", &exit},
        {&installWelcome, "install requested", &installOptions},
        {&installWelcome, "exit requested", &exit},
        {&playWelcome, "uninstall requested", &uninstalling},
        {&playWelcome, "exit requested", &exit},
        {&playWelcome, "play requested", &checkAgent},
        {&playWelcome, "install requested", &installOptions},
        {&installing, "play requested", &launching},
        {&installing, "update complete", &installComplete},
        {&installing, "install cancel requested", &canceling},
        {&installing, "exit requested", &exit},
        {&installComplete, "play requested", &launching},
        {&installComplete, "locale update requested", &updating},
        {&installComplete, "exit requested", &exit},
        {&canceling, "exit requested", &exit},
        {&canceling, "cancel update complete", &exit},
        {&canceling, "cancel install complete", &installOptions},
        {&canceling, "update complete", &installComplete},
        {&rebasing, "done rebasing", &updating},
        {&rebasing, "exit requested", &canceling},
        {&updatingInit, "play requested", &launching},
        {&updatingInit, "updating game", &updating},
        {&updatingInit, "update complete", &updateSkipped},
        {&updatingInit, "exit requested", &exit},
        {&updatingInit, "install cancel requested", &exit},
        {&updating, "play requested", &launching},
        {&updating, "update complete", &updateComplete},
        {&updating, "exit requested", &canceling},
        {&updateComplete, "play requested", &launching},
        {&updateComplete, "locale update requested", &updating},
        {&updateComplete, "exit requested", &exit},
        {&updateSkipped, "play requested", &launching},
        {&updateSkipped, "locale update requested", &updating},
        {&updateSkipped, "exit requested", &exit},
        {&launching, "game launched", &exit},
        {&launching, "exit requested", &exit},
        {&uninstalling, "uninstall complete", &installOptions},
        {&uninstalling, "exit requested", &exit},
    };
    for (const Row& row : rows) machine.AddTransition(row.from, row.to, row.action);
}

// The signal each state's entry emits. The windows open the state's screen,
// or change the open screen's mode, on it (UIController::onEntered…State,
// Launcher/Program/Controller/UIController.cpp). Init and the two run-mode
// starts show nothing of their own and have no row.
void FlowControllerPrivate::BuildEntryTable() {
    const std::pair<const FSMState*, EntrySignal> rows[] = {
        {&configAgent, &FlowController::enteredConfigAgentState},
        {&checkInstalled, &FlowController::enteredCheckInstalledState},
        {&getInstallBlobUrl, &FlowController::enteredGetInstallBlobURLState},
        {&checkAgent, &FlowController::enteredCheckAgentState},
        {&checkClient, &FlowController::enteredCheckClientState},
        {&checkRebase, &FlowController::enteredCheckRebaseState},
        {&installWelcome, &FlowController::enteredInstallWelcomeState},
        {&installOptions, &FlowController::enteredInstallOptionsState},
        {&playWelcome, &FlowController::enteredPlayWelcomeState},
        {&installing, &FlowController::enteredInstallingState},
        {&installComplete, &FlowController::enteredInstallCompleteState},
        {&canceling, &FlowController::enteredCancelingState},
        {&updatingInit, &FlowController::enteredUpdatingInitState},
        {&updating, &FlowController::enteredUpdatingState},
        {&updateComplete, &FlowController::enteredUpdateCompleteState},
        {&updateSkipped, &FlowController::enteredUpdateSkippedState},
        {&rebasing, &FlowController::enteredRebasingState},
        {&uninstalling, &FlowController::enteredUninstallingState},
        {&launching, &FlowController::enteredLaunchingState},
        {&exit, &FlowController::enteredExitState},
    };
    // A map insert keeps the first row for a key, so a second row for the same state would be
    // dropped silently. After this the map is only read, so either thread may look up a signal
    // without a lock on it.
    m_entrySignals.insert(std::begin(rows), std::end(rows));
}

// Emitted on the thread that offered the action; a window on another thread
// receives it queued.
void FlowControllerPrivate::AnnounceEntry(const FSMState& entered) {
    const auto row = m_entrySignals.find(&entered);
    if (row != m_entrySignals.end()) emit(owner->*row->second)();
}

const char* FlowControllerPrivate::CurrentStateName() const {
    // Recursive, so code running inside an offer on the same thread can ask for the name too. The
    // answer may be out of date once the lock is released.
    std::lock_guard<std::recursive_mutex> hold(machineLock);
    return machine.GetCurrentStateName();
}

// The rows for these two actions start from ConfigAgent, so the run mode must be set before the
// Agent's configuration result arrives. Mode 1 leads to LauncherInit, mode 2 to InstallerInit.
void FlowControllerPrivate::PostRunModeAction() {
    const char* action = runMode == 1 ? "run as Launcher" : runMode == 2 ? "run as Installer" : "";
    owner->OfferAction(action);
}

bool FlowControllerPrivate::StartMessageQueueThread() {
    // A thread whose loop has ended stays joinable until it is joined, so a restart needs
    // StopMessageQueueThread first.
    if (m_thread.joinable()) return true;
    // Set before the thread is made, or the loop could read false and end at once.
    running = true;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "MessageQueue");  // the kernel keeps 15 characters
        MessageQueueThreadProc();
    });
    return true;
}

void FlowControllerPrivate::StopMessageQueueThread() {
    if (!m_thread.joinable()) return;
    // Waits for "onFSMExit()" to have cleared the flag; the destructor of a
    // controller that never saw it clears it itself.
    running = false;
    // Comes after the flag is cleared; the other way round, the loop could wake, still read true
    // and wait again. The join lasts until a handler already at work returns, and it must not run
    // on the result thread itself.
    backend->WakeResultWaiters();
    m_thread.join();
}

void FlowControllerPrivate::MessageQueueThreadProc() {
    while (running) ProcessNextResult();
}

void FlowControllerPrivate::ProcessNextResult() {
    // Made anew for each turn, so a handler must copy out whatever has to outlast its own call.
    ResultHandle handle;
    if (backend->GetNextResult(handle, kResultWaitMs)) owner->DispatchResult(handle);
}

void FlowControllerPrivate::ExitApplication() {
    // Goes out before the exit is queued; without an application object it is all that happens.
    emit owner->fsmExit();
    // The loop ends on its own thread, whichever thread asked.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace Aurelis
