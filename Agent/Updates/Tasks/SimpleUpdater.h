// The Agent's self-updater, "Agent Self Update": an asynchronous handler
// that the "/agent" resource owns and whose status joins GET "/agent".
// This build carries the updater's frame only: its run asks no service and
// its status stays "state" 1004 (no update). The version queries and the
// swap to the new Agent are the versions area's; once an update is ready it
// stores the new Agent as the restart program and requests the shutdown.
#pragma once

#include <string>

#include "Agent/Service/Tasks/AsyncTask.h"

namespace Agent {

class SimpleUpdater : public IAsyncHandler {
public:
    SimpleUpdater(const std::string& updateUrl, const std::string& bundlePath, const std::string& releaseType);

    int Run() override;
    void Stop() override {}
    int GetStatus(json::Object& out) override;
    void WriteConfig(const char* name, json::Object& out) override;
    static constexpr const char* kTypeName = "agent_self_update";
    const char* TypeName() const override { return kTypeName; }

    const std::string& UpdateUrl() const { return m_updateUrl; }
    const std::string& BundlePath() const { return m_bundlePath; }

private:
    std::string m_updateUrl;
    std::string m_bundlePath;
    std::string m_releaseType;
};

}  // namespace Agent
