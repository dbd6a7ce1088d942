// An Agent client double whose answers a test scripts, and which records
// every operation it was asked for.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Launcher/Backend/AgentClient/AgentClient.h"

namespace EngineTest {

// Perform may be called from several threads at once. The lock covers the list of operations but
// not the script, which must guard its own state.
class ScriptedClient : public Aurelis::AgentInterface {
public:
    using Answer = std::function<bool(const Aurelis::BackendCommand&, Aurelis::ResultHandle&)>;

    explicit ScriptedClient(Answer answer) : m_answer(std::move(answer)) {}

    bool Perform(const Aurelis::BackendCommand& command, Aurelis::ResultHandle& result) override {
        {
            // Released before the script runs, so a script that blocks does not hold up Count, and
            // an operation whose script throws is still recorded.
            std::lock_guard<std::mutex> hold(m_lock);
            m_ops.push_back(command.type);
        }
        return m_answer(command, result);
    }
    void EnsureAgent() override {}

    // Returns a copy, which Count can walk without holding the lock.
    std::vector<int> Ops() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_ops;
    }
    int Count(int op) const {
        int count = 0;
        for (int seen : Ops()) count += seen == op;
        return count;
    }

private:
    Answer m_answer;
    mutable std::mutex m_lock;
    std::vector<int> m_ops;
};

}  // namespace EngineTest
