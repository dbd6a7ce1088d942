// A fake Agent (fake_agent.py) in a temporary folder that the locator finds
// through the launcher's control file, and the requests it saw.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/AgentClient/AsyncStatusCheck.h"
#include "Launcher/Backend/AgentClient/Transport.h"
#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"
#include "Support/ScriptServer.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace FakeAgentTest {

// The token StatusReply hands out by default. Tests search the log for this text, so it has to be
// distinctive enough not to turn up there by chance.
constexpr const char kToken[] = "tok-secret-123";

// One scripted answer; delay is in seconds.
struct Route {
    int status = 200;
    std::string body = "{}";
    double delay = 0;
};

// One request as the server recorded it. A member that is absent or no string reads as empty.
struct Seen {
    std::string method, path, body, authorization, pid;
};

// A static inside an inline function gives all test files of the program one shared mutex, built
// on first use. MainLog below works the same way, and its text is to be touched only under this
// lock.
inline std::mutex& MainLogLock() {
    static std::mutex lock;
    return lock;
}
inline std::string& MainLog() {
    static std::string text;
    return text;
}
// Takes the lock on every log line, so a test must not hold MainLogLock while it calls code that
// logs.
inline void CaptureMainLog(const char*, const char* text) {
    std::lock_guard<std::mutex> hold(MainLogLock());
    MainLog() += text;
}

// Mimics the agent's layout of tabs, spaced colons and numbers with decimals, which the locator
// has to read. The token is inserted unescaped, so it must not contain quotes or backslashes.
inline std::string StatusReply(const std::string& token = kToken) {
    return "{\n\t\"pid\" : 4242.000000,\n\t\"state\" : 1004.000000,\n\t\"version\" : \"1.0.0.0\",\n\t\"type\" : "
           "\"retail\",\n\t\"authorization\" : \"" +
           token + "\"\n}";
}

// Gives each test its own folder, server and routes. SetUp lays out what the locator follows:
// L.DEBUG names the agent folder, Agent.dat in it gives the port, and the server at that port
// answers GET /agent from the routes file. Tests change answers while the server runs by calling
// SetRoute.
class FakeAgent : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/launcher-client-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_dir = pattern;
        ::setenv("TARNWELL_USERS_DIR", (m_dir + "/users").c_str(), 1);
        m_routes["GET /agent"] = Route{200, StatusReply()};
        // The routes file has to exist before the server starts, since the server is handed its
        // path.
        WriteRoutes();
        m_server = std::make_unique<TestSupport::ScriptServer>("Tests/Launcher/Backend/AgentClient/fake_agent.py",
                                                               std::vector<std::string>{m_dir + "/routes.json"});
        ASSERT_GT(m_server->Port(), 0);
        ::mkdir((m_dir + "/agent").c_str(), 0755);
        ::mkdir((m_dir + "/agent/Agent.app").c_str(), 0755);
        // The port is known only once the server runs, so this file comes after it.
        std::ofstream(m_dir + "/agent/Agent.dat") << m_server->Port();
        // The mode set next is needed because a control file that others may write is not
        // followed, whatever the umask made of it.
        std::ofstream(m_dir + "/L.DEBUG") << "agentdir=" << m_dir << "/agent\n";
        ::chmod((m_dir + "/L.DEBUG").c_str(), 0644);
        Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionRoot, (m_dir + "/").c_str());
        Tarnwell::Log::SetCallback(&CaptureMainLog);
        m_settings.launcherPath = m_dir + "/L.app";
        m_settings.locale = "enUS";
        m_settings.mainLogPath = "Logs/main.log";
    }

    void TearDown() override {
        // The logs are closed and the server stopped before the folder they use is removed.
        Tarnwell::Log::CloseAll(2);
        m_server.reset();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // The key is method and path, as in "GET /option". A route cannot be taken away again; a test
    // scripts a 404 for that.
    void SetRoute(const std::string& key, int status, const std::string& body, double delay = 0) {
        m_routes[key] = Route{status, body, delay};
        WriteRoutes();
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_server->Port()); }

    // Fetches the server's record, oldest first. This request and the one in ClearRequests do not
    // appear in it.
    std::vector<Seen> Requests() {
        std::string reply;
        int curlCode = 0;
        long status = 0;
        EXPECT_TRUE(Aurelis::Transport::Get(nullptr, (Base() + "/__log").c_str(), reply, curlCode, status));
        json::Object object;
        // The server sends a bare array, while the reader fills an object, so the array is wrapped
        // as the member "list".
        json::Reader::Read(object, "{\"list\":" + reply + "}");
        std::vector<Seen> seen;
        const json::Array& list = object["list"].CastTo<json::Array>();
        for (auto it = list.Begin(); it != list.End(); ++it) {
            const json::Object& entry = it->CastTo<json::Object>();
            auto text = [&](const char* name) {
                const json::UnknownElement& value = entry[name];
                return value.Is<json::String>() ? std::string(value.CastTo<json::String>().Value()) : std::string();
            };
            seen.push_back({text("method"), text("path"), text("body"), text("authorization"), text("pid")});
        }
        return seen;
    }

    void ClearRequests() {
        std::string reply;
        int curlCode = 0;
        long status = 0;
        Aurelis::Transport::Post(nullptr, (Base() + "/__clear").c_str(), "", reply, curlCode, status);
    }

    // Closing the logs first brings everything written so far into the file. A log that was never
    // created gives an empty string.
    std::string ClientLog() const {
        Tarnwell::Log::CloseAll(2);
        std::ifstream in(m_dir + "/Logs/agentclient.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
    Aurelis::AgentClientSettings m_settings;
    std::unique_ptr<TestSupport::ScriptServer> m_server;

private:
    // Writes the full set of routes every time, since the file replaces the previous one.
    void WriteRoutes() {
        json::Object object;
        for (const auto& route : m_routes) {
            json::Object entry;
            entry["status"] = route.second.status;
            entry["body"] = route.second.body;
            entry["delay"] = route.second.delay;
            object[route.first] = entry;
        }
        std::string text;
        json::Writer::Write(object, text);
        // The text goes to a second name and is then renamed over the old file, so the server
        // reads either the old or the new routes and no half-written ones. The unnamed stream
        // closes at the end of this statement, before the rename.
        std::ofstream(m_dir + "/routes.json.new") << text;
        ::rename((m_dir + "/routes.json.new").c_str(), (m_dir + "/routes.json").c_str());
    }

    std::map<std::string, Route> m_routes;
};

}  // namespace FakeAgentTest
