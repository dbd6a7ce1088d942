/*
 * Drives the launcher's flow with nobody at the screen by answering its signals with calls back
 * into the same controller. Most answers move the flow on a step, ending in a request to play. A
 * fatal error or a missing game instead sets a failure flag and asks the flow to exit, and main
 * reads that flag once the event loop has returned.
 */
#include "Tools/LauncherFlow/HeadlessWindows.h"

#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Product/ProductRegistry.h"

namespace LauncherFlow {

using Aurelis::FlowController;

// Keeps only a reference, so the flow must outlive this object; main declares the flow first for
// that reason.
HeadlessWindows::HeadlessWindows(FlowController& flow) : m_flow(flow) {
    // Queued: the announcements come from the flow's result thread too.
    connect(&flow, &FlowController::enteredConfigAgentState, this, &HeadlessWindows::OnConfigAgent);
    // Passing this as context runs the lambda in this object's thread and drops the connection
    // when the object is destroyed.
    connect(&flow, &FlowController::enteredCheckInstalledState, this, [this] { m_flow.CheckInstalled(); });
    connect(&flow, &FlowController::enteredGetInstallBlobURLState, this, [this] { m_flow.RequestInstallDataUrl(); });
    connect(&flow, &FlowController::enteredInstallWelcomeState, this, &HeadlessWindows::OnNothingToPlay);
    connect(&flow, &FlowController::enteredCheckAgentState, this, [this] { m_flow.CheckAgent(); });
    connect(&flow, &FlowController::enteredCheckClientState, this, [this] { m_flow.UpdateLauncher(); });
    connect(&flow, &FlowController::aurelisIsReady, this, [this] { m_flow.NotifyClientReady(); });
    connect(&flow, &FlowController::enteredCheckRebaseState, this, [this] { m_flow.CheckRebase(); });
    connect(&flow, &FlowController::enteredRebasingState, this, [this] { m_flow.StartUpdate(); });
    connect(&flow, &FlowController::enteredUpdatingInitState, this, [this] { m_flow.StartUpdate(); });
    for (auto entered : {&FlowController::enteredUpdateCompleteState, &FlowController::enteredUpdateSkippedState,
                         &FlowController::enteredInstallCompleteState})
        connect(&flow, entered, this, [this] { m_flow.RequestPlay(); });
    connect(&flow, &FlowController::fatalErrorOccurred, this, &HeadlessWindows::OnFatalError);
    connect(&flow, &FlowController::errorOccurred, this, &HeadlessWindows::OnError);
    connect(&flow, &FlowController::relaunchNeeded, this, &HeadlessWindows::OnRelaunchNeeded);
}

void HeadlessWindows::OnConfigAgent() { m_flow.ConfigAgent(Aurelis::ProductRegistry::GetCurrent()); }

void HeadlessWindows::OnFatalError(QString message) {
    Aurelis::LauncherLog("[LauncherFlow] fatal: %s\n", message.toUtf8().constData());
    // Turns main's exit status from 0 into 1; a timeout's 2 stays as it is.
    m_failed = true;
    m_flow.RequestExit();  // the player acknowledges the message
}

// Neither sets m_failed nor requests an exit, so an error followed by a normal end still gives
// status 0.
void HeadlessWindows::OnError(QString message) {
    Aurelis::LauncherLog("[LauncherFlow] error: %s\n", message.toUtf8().constData());
}

void HeadlessWindows::OnNothingToPlay() {
    Aurelis::LauncherLog("[LauncherFlow] the game is not installed\n");
    m_failed = true;
    m_flow.RequestExit();
}

void HeadlessWindows::OnRelaunchNeeded(bool critical) {
    Aurelis::LauncherLog("[LauncherFlow] the launcher asks to be started again%s\n", critical ? " (critical)" : "");
}

}  // namespace LauncherFlow
