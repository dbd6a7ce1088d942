// The task around one update implementation: "Update <product>" for a
// product or the launcher, "Agent Self Update" for the Agent. Its status is
// the implementation's; a cancel stops it.
#pragma once

#include <memory>
#include <string>

#include "Agent/Products/Product.h"
#include "Agent/Service/Tasks/AsyncTask.h"
#include "Agent/Updates/Tasks/UpdaterImpl.h"

namespace Agent {

class SimpleUpdater : public IAsyncHandler {
public:
    SimpleUpdater(UpdaterImpl* implementation, const std::string& taskName);
    ~SimpleUpdater() override;

    int Run() override;
    void Stop() override { m_impl->Stop(); }
    int GetStatus(json::Object& out) override;
    void WriteConfig(const char*, json::Object&) override {}
    static constexpr const char* kTypeName = "simple_update";
    const char* TypeName() const override { return kTypeName; }

    UpdaterImpl& Implementation() { return *m_impl; }

private:
    std::unique_ptr<UpdaterImpl> m_impl;
};

// Null for a product whose update method is neither "simple update" nor
// "client update".
IAsyncHandler* CreateSimpleUpdater(Product* product);
IAsyncHandler* CreateAgentSelfUpdater(const std::string& patchUrl, const std::string& relaunchPath,
                                      const char* channel);

}  // namespace Agent
