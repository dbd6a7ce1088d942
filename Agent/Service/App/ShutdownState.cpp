/*
 * Carries the decision to stop from whichever thread makes it to the main loop. The flags are
 * atomics, while the restart texts are copied in and out under a lock, so callers never hold a
 * reference to shared text.
 */
#include "Agent/Service/App/ShutdownState.h"

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tasks/EventManager.h"

namespace Agent {

void ShutdownState::RequestShutdown() {
    // The flag is stored before the wake-up; the other way round, the loop could wake, find it
    // unset and go back to waiting.
    m_shutdownRequested.store(true, std::memory_order_release);
    GetEventManager().Wake();
}

void ShutdownState::RequestForcedShutdown(const char* cause) {
    // Logged once, however many ask.
    if (!m_forced.exchange(true, std::memory_order_acq_rel))
        LogLine(kShutdownLog, "ForceShutdown called by %s.\n", cause ? cause : "");
    // Runs after the forced flag is set, so a loop that sees the shutdown request also sees that
    // it was forced.
    RequestShutdown();
}

std::string ShutdownState::RestartProgram() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_restartProgram;
}

std::string ShutdownState::RestartArguments() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_restartArguments;
}

void ShutdownState::SetRestartProgram(const std::string& program) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_restartProgram = program;
}

void ShutdownState::SetRestartArguments(const std::string& arguments) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_restartArguments = arguments;
}

ShutdownState& GetShutdownState() {
    static ShutdownState state;
    return state;
}

}  // namespace Agent
