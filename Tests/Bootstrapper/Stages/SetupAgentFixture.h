// One fake Agent (fake_agent.py) for the whole test program, found by the
// setup's Agent client through the setup's control file beside a setup
// bundle path in a temporary folder; the setup log goes to that folder.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Bootstrapper/SetupFixture.h"
#include "Launcher/Backend/AgentClient/Transport.h"
#include "Shared/Json/Elements.h"
#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"
#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace StageTest {

// Gives the stage tests one fake Agent server and a fixture that resets it before each test. The
// first call of FakeAgentHome::Get writes the routes file, starts the server on it, and leaves the
// port file and the control file that lead the setup's client there. Tests then change replies by
// key; each change rewrites the routes file, and the requests received are read back over HTTP.
// The server, its folder and SetupPaths are shared by the whole process, so SetupStages::SetUp
// must run before a test relies on them. The reply built here puts `extra` just before the closing
// brace, so a non-empty `extra` has to begin with a comma.
inline std::string StatusReply(int state = 1004, const std::string& extra = "") {
    return "{\n\t\"pid\" : 4242.000000,\n\t\"state\" : " + std::to_string(state) +
           ".000000,\n\t\"version\" : \"1.0.0.0\",\n\t\"type\" : \"retail\",\n\t\"authorization\" : \"tok\"" + extra +
           "\n}";
}

class FakeAgentHome {
public:
    static FakeAgentHome& Get() {
        static FakeAgentHome home;  // its server is stopped at exit
        return home;
    }

    void SetRoute(const std::string& key, int status, const std::string& body) {
        // Keys have the form "GET /agent". Setting a key again replaces its status and body.
        m_routes[key] = {status, body};
        Write();
    }
    void RemoveRoute(const std::string& key) {
        m_routes.erase(key);
        Write();
    }
    void ResetRoutes() {
        // The clearing reaches the disk only through the write inside SetRoute, so the file goes
        // straight from the old routes to the single status route.
        m_routes.clear();
        SetRoute("GET /agent", 200, StatusReply());
    }
    // The requests seen since the last clear, as "METHOD path body" lines.
    std::string Requests();
    void ClearRequests();

    const std::string& Dir() const { return m_dir.Path(); }
    // Stays 0 until the server object exists, which the fixture's SetUp treats as a failure.
    int Port() const { return m_server ? m_server->Port() : 0; }

private:
    FakeAgentHome();
    void Write();

    TestSupport::IsolatedHome m_home;
    TestSupport::TempDir m_dir;
    std::map<std::string, std::pair<int, std::string>> m_routes;
    // Declared after m_dir, so it is destroyed first and the server ends before the folder object
    // that holds its routes file.
    std::unique_ptr<TestSupport::ScriptServer> m_server;
};

// Each test starts with the fake answering "/agent" only, a fresh setup log
// and the setup's paths pointing into the temporary folder.
class SetupStages : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { Bootstrapper::SetupLog::Get().Close("Closing logs."); }

    FakeAgentHome& agent() { return FakeAgentHome::Get(); }
    // The setup log's text so far.
    std::string LogText();
    // The folder this test's log is opened in.
    std::string LogFolder();
};

inline FakeAgentHome::FakeAgentHome() {
    // The routes file has to exist before the server is started with its path. m_server is still
    // null at this point, and writing routes does not need it.
    ResetRoutes();
    m_server = std::make_unique<TestSupport::ScriptServer>("Tests/Launcher/Backend/AgentClient/fake_agent.py",
                                                           std::vector<std::string>{m_dir / "routes.json"});
    ::mkdir((m_dir / "svc").c_str(), 0755);
    ::mkdir((m_dir / "svc/Agent").c_str(), 0755);
    ::mkdir((m_dir / "svc/Agent/Agent.app").c_str(), 0755);
    // Needs the running server, since the port is known only then.
    std::ofstream(m_dir / "svc/Agent/Agent.dat") << Port();
    // The name before the extension matches the bundle path that SetUp sets, "Ashen Vale
    // Setup.app", so the control file lies beside the bundle.
    std::ofstream(m_dir / "Ashen Vale Setup.DEBUG") << "agentdir=" << (m_dir / "svc/Agent") << "\n";
    ::chmod((m_dir / "Ashen Vale Setup.DEBUG").c_str(), 0644);
    Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionRoot, (m_dir.Path() + "/").c_str());
}

// Writes the whole map to a second file and renames it over the first. A rename within one folder
// is atomic, so a reader sees either the old routes or the new ones, never half a file. The
// temporary stream has closed before the rename.
inline void FakeAgentHome::Write() {
    json::Object object;
    for (const auto& route : m_routes) {
        json::Object entry;
        entry["status"] = route.second.first;
        entry["body"] = route.second.second;
        object[route.first] = entry;
    }
    std::string text;
    json::Writer::Write(object, text);
    std::ofstream(m_dir / "routes.json.new") << text;
    ::rename((m_dir / "routes.json.new").c_str(), (m_dir / "routes.json").c_str());
}

inline std::string FakeAgentHome::Requests() {
    std::string reply;
    int curlCode = 0;
    long status = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(Port()) + "/__log";
    Aurelis::Transport::Get(nullptr, url.c_str(), reply, curlCode, status);
    json::Object object;
    // The server's log is a JSON array, while the reader fills an object, so the array is wrapped
    // as the value of "list".
    json::Reader::Read(object, "{\"list\":" + reply + "}");
    std::string lines;
    const json::Array& list = object["list"].CastTo<json::Array>();
    for (auto it = list.Begin(); it != list.End(); ++it) {
        const json::Object& entry = it->CastTo<json::Object>();
        // A field that is absent or not a string becomes empty text, so a request without a body
        // gives "GET /agent " with the space still at the end.
        auto text = [&](const char* name) {
            const json::UnknownElement& value = entry[name];
            return value.Is<json::String>() ? std::string(value.CastTo<json::String>().Value()) : std::string();
        };
        lines += text("method") + " " + text("path") + " " + text("body") + "\n";
    }
    return lines;
}

inline void FakeAgentHome::ClearRequests() {
    std::string reply;
    int curlCode = 0;
    long status = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(Port()) + "/__clear";
    Aurelis::Transport::Post(nullptr, url.c_str(), "", reply, curlCode, status);
}

inline void SetupStages::SetUp() {
    FakeAgentHome& home = agent();
    // Without a server port the addresses built below would be useless, so the test stops here.
    ASSERT_GT(home.Port(), 0);
    home.ResetRoutes();
    home.ClearRequests();
    Bootstrapper::SetupPaths& paths = Bootstrapper::SetupPaths::Get();
    // Assigning a fresh object through the reference resets the shared instance in place, so no
    // path set by an earlier test remains.
    paths = Bootstrapper::SetupPaths();
    paths.SetBundlePath(home.Dir() + "/Ashen Vale Setup.app");
    paths.SetProcessPath(home.Dir() + "/Ashen Vale Setup.app");
    paths.SetServiceFolder(home.Dir() + "/svc");
    paths.locale = "enUS";
    Bootstrapper::SetupLog::Get().OpenIn(LogFolder());
}

// Takes the name of the running test, so it may only be called while one runs; outside a test
// current_test_info() is null.
inline std::string SetupStages::LogFolder() {
    return agent().Dir() + "/log-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

inline std::string SetupStages::LogText() {
    std::ifstream in(SetupTest::NewestSetupLog(LogFolder()));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace StageTest
