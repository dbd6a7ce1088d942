// The flow's state classes: every state announces its entry through a
// signal of the flow controller named after it; five kinds also queue
// their engine requests first.
#pragma once

#include <functional>
#include <string>

#include "Launcher/App/Flow/FiniteStateMachine.h"

class QObject;

namespace Aurelis {

class BackendInterface;

// Emits the no-argument signal `signature` of `receiver` when it has one
// (normalised as Qt does); does nothing otherwise. True when emitted.
bool EmitSignalByName(QObject* receiver, const char* signature);

// The bound call through which the states emit the flow controller's signals.
using SignalEmitter = std::function<void(const char* signature)>;

class GenericState : public FSMState {
public:
    GenericState(const char* name, const SignalEmitter& emitter);
    FSMAction OnEnter() override;
    void OnExit() override;

protected:
    void Announce() const { m_emitter(m_entered.c_str()); }

private:
    const SignalEmitter& m_emitter;
    const std::string m_entered;  // "entered<Name>State()"
    const std::string m_exited;   // "exited<Name>State()"
};

class BackendState : public GenericState {
public:
    BackendState(const char* name, const SignalEmitter& emitter, BackendInterface* backend)
        : GenericState(name, emitter), m_backend(backend) {}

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
