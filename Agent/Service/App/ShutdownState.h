// What the Agent does when it stops: the program to start once it has shut
// down, that program's extra arguments, and the flag that ends the main loop.
// The flag is only ever set, never cleared; setting it wakes the main loop,
// which tests it after every wait.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace Agent {

class ShutdownState {
public:
    // Program to start after shutdown; empty for none.
    std::string RestartProgram() const;
    // Extra arguments of that program, one per line.
    std::string RestartArguments() const;
    void SetRestartProgram(const std::string& program);
    void SetRestartArguments(const std::string& arguments);

    void RequestShutdown();
    bool IsShutdownRequested() const { return m_shutdownRequested.load(std::memory_order_acquire); }
    // A shutdown that a request or an event forces (neither a signal nor
    // the close of an Agent left without clients): the shutdown log names
    // `cause`, and the loop's exit code follows there once it ends.
    void RequestForcedShutdown(const char* cause);
    bool IsForced() const { return m_forced.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_lock;  // guards the two texts
    std::string m_restartProgram;
    std::string m_restartArguments;
    std::atomic<bool> m_shutdownRequested{false};
    std::atomic<bool> m_forced{false};
};

ShutdownState& GetShutdownState();

}  // namespace Agent
