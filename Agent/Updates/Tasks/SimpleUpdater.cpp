/*
 * Wraps an update implementation in a task: the two factories choose and create it, and the task
 * owns it and forwards run, stop and status calls.
 */
#include "Agent/Updates/Tasks/SimpleUpdater.h"

#include <strings.h>

namespace Agent {

SimpleUpdater::SimpleUpdater(UpdaterImpl* implementation, const std::string& taskName)
    : IAsyncHandler(taskName, implementation->IsExclusive()), m_impl(implementation) {
    // Capturing this is sound because the task owns the implementation, so the callback cannot
    // outlast it.
    m_impl->SetWorkEnd([this] { ReleaseHeldObject(); });
}

SimpleUpdater::~SimpleUpdater() = default;

int SimpleUpdater::Run() {
    m_impl->Run();
    return 0;
}

int SimpleUpdater::GetStatus(json::Object& out) {
    m_impl->WriteStatus(out);
    return 200;
}

// The method name is compared without regard to case.
IAsyncHandler* CreateSimpleUpdater(Product* product) {
    UpdaterImpl* implementation = nullptr;
    if (::strcasecmp(product->updateMethod.c_str(), "simple update") == 0) implementation = new ProductImpl(product);
    else if (::strcasecmp(product->updateMethod.c_str(), "client update") == 0)
        implementation = new AurelisImpl(product);
    if (!implementation) return nullptr;
    return new SimpleUpdater(implementation, "Update " + product->product);
}

// A null channel counts as "retail" here, whereas GetAgentProgramCode answers null with "AgtC".
IAsyncHandler* CreateAgentSelfUpdater(const std::string& patchUrl, const std::string& relaunchPath,
                                      const char* channel) {
    return new SimpleUpdater(new AgentImpl(patchUrl, relaunchPath, channel ? channel : "retail"), "Agent Self Update");
}

}  // namespace Agent
