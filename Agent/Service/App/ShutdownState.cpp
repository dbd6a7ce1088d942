#include "Agent/Service/App/ShutdownState.h"

namespace Agent {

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
