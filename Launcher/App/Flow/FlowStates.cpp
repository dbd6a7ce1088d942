/*
 * On entry, the five backend states read the current product and make their backend calls before
 * they announce themselves, so anything the announcement sets off comes after those calls.
 * GenericState only announces. The handlers all return a null action.
 */
#include "Launcher/App/Flow/FlowStates.h"

#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Product/ProductRegistry.h"

namespace Aurelis {

FSMAction GenericState::OnEnter() {
    Announce();
    return nullptr;
}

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
    // Blocks until the queue wait returns, so the exit is announced after the stop and cancel
    // calls above.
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
    // Comes before ShouldRun64Bit() is asked, so the launch uses the product as preparation left
    // it.
    product.PrepareLaunch();
    Game context = ProductRegistry::GetCurrent();
    m_backend->LaunchGame(context, product.ShouldRun64Bit());
    Announce();
    return nullptr;
}

}  // namespace Aurelis
