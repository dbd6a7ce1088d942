// Resources and a small stand-in for the database, shared by the tests.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tree/Resource.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace TestResources {

// Counts deletions and records the thread that deleted.
struct Deaths {
    std::atomic<int> count{0};
    std::atomic<int> stops{0};
    std::mutex lock;
    std::string lastThread;
};

class CountedResource : public Agent::Resource {
public:
    CountedResource(const Agent::UriKey& key, Deaths* deaths) : Resource(key), m_deaths(deaths) {}
    ~CountedResource() override {
        if (!m_deaths) return;
        Tarnwell::Thread::ThreadRecord* self = Tarnwell::Thread::GetSelfRecord();
        const char* name = self ? self->name : nullptr;
        std::lock_guard<std::mutex> guard(m_deaths->lock);
        m_deaths->lastThread = name ? name : "";
        m_deaths->count++;
    }
    void Stop(bool) override {
        if (m_deaths) m_deaths->stops++;
    }
    void OnUnlinked() override { unlinked++; }
    const char* TypeName() const override { return "counted"; }

    int unlinked = 0;

private:
    Deaths* m_deaths;
};

// The database's map, enough for RemoveAllLinks to reach.
struct FakeDatabase {
    static std::map<Agent::UriKey, Agent::UriNodePtr>& Entries() {
        static std::map<Agent::UriKey, Agent::UriNodePtr> entries;
        return entries;
    }
    static void Add(const Agent::UriKey& key, Agent::UriNode* node) {
        node->AddLink(key);
        Entries()[key] = node;
    }
    static void Remove(const Agent::UriKey& wanted) {
        const Agent::UriKey key = wanted;  // the caller's key may live in the map
        auto found = Entries().find(key);
        if (found == Entries().end()) return;
        Agent::UriNodePtr node = found->second;
        Entries().erase(found);
        node->RemoveLink(key, true);
    }
    FakeDatabase() { Agent::SetUriRemoveFunction(&Remove); }
    ~FakeDatabase() {
        Agent::SetUriRemoveFunction(nullptr);
        while (!Entries().empty()) Remove(Entries().begin()->first);
    }
};

// Logs of the framework go to a temporary folder.
class LoggedTest {
public:
    LoggedTest() {
        std::string root = m_home.Dir().Path() + "/";
        Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, root.c_str());
    }
    ~LoggedTest() { Tarnwell::Log::CloseAll(0); }
    // The text of one of this run's logs, named without its time stamp,
    // with its two tail files: once earlier tests of the program filled the
    // run's bound, the lines go there.
    std::string LogText(const char* name) const {
        Tarnwell::Log::CloseAll(0);
        char stamped[1024];
        Agent::MakeLogFileName(name, stamped, sizeof stamped);
        const std::string path = m_home.Dir().Path() + "/" + stamped;
        std::string text = TestSupport::ReadText(path);
        const std::size_t dot = path.rfind('.');
        for (const char* tail : {".last1", ".last2"})
            text += TestSupport::ReadText(path.substr(0, dot) + tail + path.substr(dot));
        return text;
    }

private:
    TestSupport::IsolatedHome m_home;
};

}  // namespace TestResources
