/*
 * Runs the state machine on small recording states and compares the order of entries and exits,
 * the state names and the log text. A state can answer its own entry with a further action, so one
 * OnAction call may cause several moves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Launcher/App/Flow/FiniteStateMachine.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

// The log callback is a plain function and cannot capture, so the text is gathered in a global
// that the test clears between steps.
std::string g_log;
void Capture(const char*, const char* text) { g_log += text; }

// Writes "+name" on entry and "-name" on exit into a trace shared by the states, which must
// outlive them. The action given as followUp is returned from each entry; null ends the chain
// there.
class Recorded : public FSMState {
public:
    Recorded(const char* name, std::string& trace, FSMAction followUp = nullptr)
        : FSMState(name), m_trace(trace), m_followUp(followUp) {}
    FSMAction OnEnter() override {
        m_trace += std::string("+") + GetName();
        return m_followUp;
    }
    void OnExit() override { m_trace += std::string("-") + GetName(); }
    // Compares the text, not the pointer. Returning null swallows the action, so no row is looked
    // up for it.
    FSMAction FilterAction(FSMAction action) override { return std::strcmp(action, "dropped") == 0 ? nullptr : action; }

private:
    std::string& m_trace;
    FSMAction m_followUp;
};

}  // namespace

TEST(FiniteStateMachine, TheFirstMatchingRowMovesItAndFollowUpsChain) {
    Tarnwell::Log::SetCallback(&Capture);
    std::string trace;
    Recorded a("A", trace), b("B", trace, "onward"), c("C", trace), d("D", trace);
    FiniteStateMachine machine("Logs/flow.log");
    machine.AddTransition(&a, &b, "go");
    machine.AddTransition(&a, &d, "go");  // never taken: the first row wins
    machine.AddTransition(&b, &c, "onward");
    machine.AddTransition(&c, &a, "back");
    EXPECT_EQ(machine.OnAction("go"), nullptr);  // before Start: nothing moves
    g_log.clear();
    machine.Start(&a);
    EXPECT_STREQ(machine.GetPreviousStateName(), "");
    EXPECT_EQ(g_log, "[FiniteStateMachine] Setting State(): newState: A\n");
    g_log.clear();
    // Entering B answers "onward", which B's own row takes to C, and C answers nothing. One call
    // therefore makes two moves, and the previous state is B, not A.
    machine.OnAction("go");
    EXPECT_STREQ(machine.GetCurrentStateName(), "C");
    EXPECT_STREQ(machine.GetPreviousStateName(), "B");
    EXPECT_EQ(trace, "+A-A+B-B+C");
    EXPECT_NE(g_log.find("[FiniteStateMachine] OnAction go\n"), std::string::npos);
    EXPECT_NE(g_log.find("[FiniteStateMachine] OnAction onward\n"), std::string::npos);

    g_log.clear();
    machine.OnAction("unknown");
    machine.OnAction("dropped");
    EXPECT_STREQ(machine.GetCurrentStateName(), "C");
    EXPECT_STREQ(machine.GetPreviousStateName(), "B");
    // Both actions are logged although neither moves the machine: one has no row, the other is
    // filtered out.
    EXPECT_EQ(g_log, "[FiniteStateMachine] OnAction unknown\n[FiniteStateMachine] OnAction dropped\n");
}

TEST(FiniteStateMachine, AChainOfFollowUpsIsBounded) {
    std::string trace;
    Recorded ping("Ping", trace, "next"), pong("Pong", trace, "next");
    FiniteStateMachine machine("Logs/flow.log");
    machine.AddTransition(&ping, &pong, "next");
    machine.AddTransition(&pong, &ping, "next");
    machine.Start(&ping);
    machine.OnAction("next");  // returns although the states answer each other for ever
    // A move adds an exit and an entry of five characters each, such as "-Ping+Pong". The limit
    // allows twelve per move for kMaxChain + 2 moves, so it leaves room for the entry at the
    // start.
    EXPECT_LE(trace.size(), 6u * (FiniteStateMachine::kMaxChain + 2) * 2);
}
