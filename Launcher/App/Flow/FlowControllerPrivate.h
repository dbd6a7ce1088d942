// The flow controller's own parts: the state machine, its 23 states, their
// transition table and the table of the signal each state's entry emits,
// and the result thread.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "Launcher/App/Flow/FiniteStateMachine.h"
#include "Launcher/App/Flow/FlowStates.h"

namespace Aurelis {

class BackendInterface;
class FlowController;

class FlowControllerPrivate {
public:
    FlowControllerPrivate(FlowController* owner, BackendInterface* backend);
    ~FlowControllerPrivate();
    FlowControllerPrivate(const FlowControllerPrivate&) = delete;
    FlowControllerPrivate& operator=(const FlowControllerPrivate&) = delete;

    bool StartMessageQueueThread();
    void StopMessageQueueThread();
    void PostRunModeAction();
    void ExitApplication();
    const char* CurrentStateName() const;
    // Emits the entered state's signal from the entry table; a state without
    // a row emits nothing.
    void AnnounceEntry(const FSMState& entered);

    // The machine has no lock of its own; the main thread and the result
    // thread both offer actions, so every offer holds this one.
    mutable std::recursive_mutex machineLock;
    FiniteStateMachine machine;
    BackendInterface* backend;
    EntryAnnouncer announcer;

    GenericState init;
    GenericState configAgent;
    InitState installerInit;
    InitState launcherInit;
    GenericState checkInstalled;
    GenericState getInstallBlobUrl;
    GenericState checkAgent;
    GenericState checkClient;
    GenericState checkRebase;
    GenericState installWelcome;
    GenericState installOptions;
    GenericState playWelcome;
    UpdatingState installing;
    GenericState installComplete;
    CancelingState canceling;
    GenericState updatingInit;
    UpdatingState updating;
    GenericState updateComplete;
    GenericState updateSkipped;
    UpdatingState rebasing;
    UninstallingState uninstalling;
    LaunchingState launching;
    ExitState exit;

    std::atomic<int> runMode{0};
    std::atomic<bool> running{false};
    // Set once a game check found the game running; never cleared.
    bool alreadyRunningArmed = false;
    std::chrono::steady_clock::time_point alreadyRunningSince;
    // Set the first time a progress reports an update being applied.
    bool updateSeen = false;
    FlowController* owner;

private:
    // A no-argument signal of the controller's: the windows connect to it.
    using EntrySignal = void (FlowController::*)();

    void BuildTransitionTable();
    void BuildEntryTable();
    void MessageQueueThreadProc();
    void ProcessNextResult();

    std::map<const FSMState*, EntrySignal> m_entrySignals;  // filled once, before the machine starts
    std::thread m_thread;
};

}  // namespace Aurelis
