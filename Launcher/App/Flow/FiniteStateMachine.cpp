/*
 * Moves between states by a table of rows. OnAction passes an action to ApplyAction, which lets
 * the current state filter it, looks up the row and calls SetState; the action that the new
 * state's OnEnter returns goes round again until none is left. States are held as plain pointers
 * and not freed here, so they must outlive the machine.
 */
#include "Launcher/App/Flow/FiniteStateMachine.h"

#include "Launcher/App/Common/LauncherPaths.h"
#include "Tarnwell/Sys/Log/Log.h"

FiniteStateMachine::FiniteStateMachine(std::string logPath) : m_logPath(std::move(logPath)) {}

void FiniteStateMachine::Log(const char* format, const char* text) const {
    const char* log = m_logPath.empty() ? Aurelis::GetLogFilePath() : m_logPath.c_str();
    Tarnwell::Log::Printf(Tarnwell::Log::kCallbackChannel, log, format, text);
}

void FiniteStateMachine::AddTransition(FSMState* from, FSMState* to, const char* action) {
    m_transitions.push_back(FSMTransition{from, to, action ? action : ""});
}

FSMAction FiniteStateMachine::Start(FSMState* initial) {
    m_initial = initial;
    // Returns the first state's follow-up action without applying it; that is left to the caller.
    return SetState(initial);
}

FSMAction FiniteStateMachine::SetState(FSMState* state) {
    if (m_current) {
        Log("[FiniteStateMachine] Setting State(): oldState: %s\n", m_current->GetName());
        // Runs while m_current is still the old state, so GetCurrentStateName names that one
        // during OnExit and the new one during OnEnter.
        m_current->OnExit();
    }
    m_previous = m_current;
    m_current = state;
    Log("[FiniteStateMachine] Setting State(): newState: %s\n", state->GetName());
    return state->OnEnter();
}

FSMAction FiniteStateMachine::ApplyAction(FSMAction action) {
    if (!m_current || !action) return nullptr;  // not started yet: nothing to move
    const FSMAction filtered = m_current->FilterAction(action);
    if (!filtered) return nullptr;
    for (const FSMTransition& row : m_transitions) {
        if (row.from == m_current && row.action == filtered) return SetState(row.to);
    }
    return nullptr;
}

FSMAction FiniteStateMachine::OnAction(FSMAction action) {
    // States that keep answering each other with actions cannot hang the caller: at the limit the
    // pending action is dropped.
    for (int step = 0; action && step < kMaxChain; ++step) {
        Log("[FiniteStateMachine] OnAction %s\n", action);
        // The returned text is used in the next pass, so it must outlive the OnEnter that returned
        // it, as a literal does.
        action = ApplyAction(action);
    }
    return nullptr;
}

const char* FiniteStateMachine::GetCurrentStateName() const { return m_current ? m_current->GetName() : ""; }
const char* FiniteStateMachine::GetPreviousStateName() const { return m_previous ? m_previous->GetName() : ""; }
