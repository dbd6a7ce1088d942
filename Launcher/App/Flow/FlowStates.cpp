#include "Launcher/App/Flow/FlowStates.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>

#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Product/ProductRegistry.h"

namespace Aurelis {

bool EmitSignalByName(QObject* receiver, const char* signature) {
    if (!receiver || !signature) return false;
    const QMetaObject* meta = receiver->metaObject();
    const int index = meta->indexOfSignal(QMetaObject::normalizedSignature(signature).constData());
    if (index < 0) return false;
    // A signal invoked this way reaches each receiver as its connection says:
    // directly in its own thread, queued from another.
    return meta->method(index).invoke(receiver, Qt::DirectConnection);
}

GenericState::GenericState(const char* name, const SignalEmitter& emitter)
    : FSMState(name),
      m_emitter(emitter),
      m_entered(std::string("entered") + GetName() + "State()"),
      m_exited(std::string("exited") + GetName() + "State()") {}

FSMAction GenericState::OnEnter() {
    Announce();
    return nullptr;
}

void GenericState::OnExit() { m_emitter(m_exited.c_str()); }

FSMAction InitState::OnEnter() {
    Game context = ProductRegistry::GetCurrent();
    m_backend->RequestClientInfo(context);
    Announce();
    return nullptr;
}

FSMAction ExitState::OnEnter() {
    Game context = ProductRegistry::GetCurrent();
    m_backend->StopUpdate();
    m_backend->CancelTask(context);
    m_backend->StopAgentIfIdle(context);
    m_backend->WaitForQueue();
    Announce();
    return nullptr;
}

FSMAction UninstallingState::OnEnter() {
    Game context = ProductRegistry::GetCurrent();
    m_backend->Uninstall(context);
    Announce();
    return nullptr;
}

FSMAction CancelingState::OnEnter() {
    Game context = ProductRegistry::GetCurrent();
    m_backend->CancelTask(context);
    Announce();
    return nullptr;
}

FSMAction LaunchingState::OnEnter() {
    BaseProductSpecific& product = ProductRegistry::GetCurrentSpecific();
    product.PrepareLaunch();
    Game context = ProductRegistry::GetCurrent();
    m_backend->LaunchGame(context, product.ShouldRun64Bit());
    Announce();
    return nullptr;
}

}  // namespace Aurelis
