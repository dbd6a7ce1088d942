#include "Agent/Updates/Tasks/SimpleUpdater.h"

#include "Agent/Service/Tree/AgentRootResource.h"

namespace Agent {

SimpleUpdater::SimpleUpdater(const std::string& updateUrl, const std::string& bundlePath,
                             const std::string& releaseType)
    : IAsyncHandler("Agent Self Update", false),
      m_updateUrl(updateUrl),
      m_bundlePath(bundlePath),
      m_releaseType(releaseType) {}

int SimpleUpdater::Run() { return 0; }

int SimpleUpdater::GetStatus(json::Object& out) {
    out["state"] = json::Number(Code(TaskState::kNone));
    return 200;
}

void SimpleUpdater::WriteConfig(const char* name, json::Object& out) {
    json::Object config;
    config["url"] = json::String(m_updateUrl);
    config["bundle"] = json::String(m_bundlePath);
    config["type"] = json::String(m_releaseType);
    out[name] = config;
}

}  // namespace Agent
