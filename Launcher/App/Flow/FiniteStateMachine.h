// A table-driven state machine whose actions are short texts: the first row
// from the current state with the offered action is taken.
#pragma once

#include <memory>
#include <string>
#include <vector>

using FSMAction = const char*;  // null: no action

class FSMState {
public:
    explicit FSMState(const char* name) : m_name(name ? name : "") {}
    virtual ~FSMState() = default;
    FSMState(const FSMState&) = delete;
    FSMState& operator=(const FSMState&) = delete;

    virtual FSMAction OnEnter() { return nullptr; }
    virtual FSMAction FilterAction(FSMAction action) { return action; }
    virtual void OnExit() {}

    const char* GetName() const { return m_name.c_str(); }

private:
    const std::string m_name;
};

struct FSMTransition {
    FSMState* from;
    FSMState* to;
    std::string action;
};

class FiniteStateMachine {
public:
    // The longest chain of follow-up actions one OnAction call applies.
    static constexpr int kMaxChain = 64;

    explicit FiniteStateMachine(std::string logPath = std::string());

    void AddTransition(FSMState* from, FSMState* to, const char* action);
    FSMAction Start(FSMState* initial);
    FSMAction SetState(FSMState* state);
    FSMAction ApplyAction(FSMAction action);
    FSMAction OnAction(FSMAction action);

    const char* GetCurrentStateName() const;
    const char* GetPreviousStateName() const;

private:
    void Log(const char* format, const char* text) const;

    std::string m_logPath;  // the launcher's main log; "" takes it from the launcher's paths
    std::vector<FSMTransition> m_transitions;
    FSMState* m_current = nullptr;
    FSMState* m_previous = nullptr;
    FSMState* m_initial = nullptr;
};
