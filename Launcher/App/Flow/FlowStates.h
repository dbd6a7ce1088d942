// The flow's state classes: every state announces its entry to the flow
// controller, which emits the signal its table gives the state
// (FlowControllerPrivate::BuildEntryTable); five kinds also queue their
// engine requests first.
#pragma once

#include <functional>

#include "Launcher/App/Flow/FiniteStateMachine.h"

namespace Aurelis {

class BackendInterface;

// Called with the state just entered, after the state's own requests.
using EntryAnnouncer = std::function<void(const FSMState& entered)>;

class GenericState : public FSMState {
public:
    GenericState(const char* name, const EntryAnnouncer& announce) : FSMState(name), m_announce(announce) {}
    FSMAction OnEnter() override;

protected:
    void Announce() const { m_announce(*this); }

private:
    const EntryAnnouncer& m_announce;  // the controller's, which outlives its states
};

class BackendState : public GenericState {
public:
    BackendState(const char* name, const EntryAnnouncer& announce, BackendInterface* backend)
        : GenericState(name, announce), m_backend(backend) {}

protected:
    BackendInterface* m_backend;
};

class InitState : public BackendState {
public:
    using BackendState::BackendState;
    FSMAction OnEnter() override;
};

class ExitState : public BackendState {
public:
    using BackendState::BackendState;
    FSMAction OnEnter() override;
};

class UninstallingState : public BackendState {
public:
    using BackendState::BackendState;
    FSMAction OnEnter() override;
};

class CancelingState : public BackendState {
public:
    using BackendState::BackendState;
    FSMAction OnEnter() override;
};

class LaunchingState : public BackendState {
public:
    using BackendState::BackendState;
    FSMAction OnEnter() override;
};

class UpdatingState : public GenericState {
public:
    using GenericState::GenericState;
    FSMAction FilterAction(FSMAction action) override { return action; }
};

}  // namespace Aurelis
