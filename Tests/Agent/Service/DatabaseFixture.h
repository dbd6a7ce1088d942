// A process database in a temporary folder, with the framework's logs there
// too; closed (and saved) at the end of the test.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "Agent/P2P/P2PRegistration.h"
#include "Agent/Products/ProductsRegistration.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/TestResources.h"
#include "Agent/Updates/Tasks/UpdatesRegistration.h"

namespace TestResources {

// The areas above the service core, as the Agent program registers them.
inline void RegisterAgentAreas() {
    Agent::RegisterProductsArea();
    Agent::RegisterUpdatesArea();
    Agent::RegisterP2PArea();
}

// A response record as the HTTP side hands it over, rendering JSON.
struct JsonResponse : Agent::AgentResponse {
    JsonResponse() {
        headerText = header;
        headerCapacity = sizeof header;
        reallocate = [](void* buffer, size_t size) { return std::realloc(buffer, size); };
    }
    ~JsonResponse() { std::free(body); }
    JsonResponse(const JsonResponse&) = delete;
    JsonResponse& operator=(const JsonResponse&) = delete;
    std::string Body() const { return body ? body : ""; }

    char header[64] = "mimetype: JSON";
};

inline Agent::AgentRequest MakeRequest(int verb, const char* path, const char* body = "") {
    Agent::AgentRequest request;
    request.verb = verb;
    request.path = path;
    request.body = body;
    return request;
}

class TempDatabase : public LoggedTest {
public:
    TempDatabase() : m_path(m_dir / "agent.db") {
        RegisterAgentAreas();
        Open();
    }
    ~TempDatabase() { Agent::CloseAgentDatabase(); }

    void Open() { Agent::OpenAgentDatabase(m_path.c_str(), true, true, true); }
    void Close() { Agent::CloseAgentDatabase(); }
    void Reopen() {
        Close();
        Open();
    }
    // The file as given, read by a fresh open (closing saves, so the file
    // is written after the close).
    void OpenWith(const std::string& text) {
        Close();
        WriteFile(m_path, text);
        Open();
    }
    std::shared_ptr<Agent::AgentDatabase> Db() const { return Agent::GetAgentDatabase(); }
    const std::string& Path() const { return m_path; }
    const TestSupport::TempDir& Dir() const { return m_dir; }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    TestSupport::TempDir m_dir;
    std::string m_path;
};

}  // namespace TestResources
