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

constexpr const char kToken[] = "tok-secret-123";

struct Route {
    int status = 200;
    std::string body = "{}";
    double delay = 0;
};

struct Seen {
    std::string method, path, body, authorization, pid;
};

inline std::mutex& MainLogLock() {
    static std::mutex lock;
    return lock;
}
inline std::string& MainLog() {
    static std::string text;
    return text;
}
inline void CaptureMainLog(const char*, const char* text) {
    std::lock_guard<std::mutex> hold(MainLogLock());
    MainLog() += text;
}

inline std::string StatusReply(const std::string& token = kToken) {
    return "{\n\t\"pid\" : 4242.000000,\n\t\"state\" : 1004.000000,\n\t\"version\" : \"1.0.0.0\",\n\t\"type\" : "
           "\"retail\",\n\t\"authorization\" : \"" +
           token + "\"\n}";
}

class FakeAgent : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/launcher-client-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
        ::setenv("TARNWELL_USERS_DIR", (dir_ + "/users").c_str(), 1);
        routes_["GET /agent"] = Route{200, StatusReply()};
        WriteRoutes();
        server_ = std::make_unique<TestSupport::ScriptServer>("Tests/Launcher/Backend/AgentClient/fake_agent.py",
                                                              std::vector<std::string>{dir_ + "/routes.json"});
        ASSERT_GT(server_->Port(), 0);
        ::mkdir((dir_ + "/agent").c_str(), 0755);
        ::mkdir((dir_ + "/agent/Agent.app").c_str(), 0755);
        std::ofstream(dir_ + "/agent/Agent.dat") << server_->Port();
        std::ofstream(dir_ + "/L.DEBUG") << "agentdir=" << dir_ << "/agent\n";
        ::chmod((dir_ + "/L.DEBUG").c_str(), 0644);
        Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionRoot, (dir_ + "/").c_str());
        Tarnwell::Log::SetCallback(&CaptureMainLog);
        settings_.launcherPath = dir_ + "/L.app";
        settings_.locale = "enUS";
        settings_.mainLogPath = "Logs/main.log";
    }

    void TearDown() override {
        Tarnwell::Log::CloseAll(2);
        server_.reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    void SetRoute(const std::string& key, int status, const std::string& body, double delay = 0) {
        routes_[key] = Route{status, body, delay};
        WriteRoutes();
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

    std::vector<Seen> Requests() {
        std::string reply;
        int curlCode = 0;
        long status = 0;
        EXPECT_TRUE(Aurelis::Transport::Get(nullptr, (Base() + "/__log").c_str(), reply, curlCode, status));
        json::Object object;
        json::Reader::Read(object, "{\"list\":" + reply + "}");
        std::vector<Seen> seen;
        const json::Array& list = object["list"].CastTo<json::Array>();
        for (auto it = list.Begin(); it != list.End(); ++it) {
            const json::Object& entry = it->CastTo<json::Object>();
            auto text = [&](const char* name) {
                const json::UnknownElement& value = entry[name];
                return value.Is<json::String>() ? value.CastTo<json::String>().Value() : std::string();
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

    std::string ClientLog() const {
        Tarnwell::Log::CloseAll(2);
        std::ifstream in(dir_ + "/Logs/agentclient.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
    Aurelis::AgentClientSettings settings_;
    std::unique_ptr<TestSupport::ScriptServer> server_;

private:
    void WriteRoutes() {
        json::Object object;
        for (const auto& route : routes_) {
            json::Object entry;
            entry["status"] = route.second.status;
            entry["body"] = route.second.body;
            entry["delay"] = route.second.delay;
            object[route.first] = entry;
        }
        std::string text;
        json::Writer::Write(object, text);
        std::ofstream(dir_ + "/routes.json.new") << text;
        ::rename((dir_ + "/routes.json.new").c_str(), (dir_ + "/routes.json").c_str());
    }

    std::map<std::string, Route> routes_;
};

}  // namespace FakeAgentTest
