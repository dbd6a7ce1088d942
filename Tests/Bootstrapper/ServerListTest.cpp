// Downloads from several locations: the statistics, the order they give,
// and the download loop against range servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include "Bootstrapper/Media/ServerList.h"
#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

namespace {

using namespace Bootstrapper;

TEST(SampleRings, LastTwentySamplesAndTheirMean) {
    SampleRing ring;
    EXPECT_EQ(ring.Mean(), 0);
    ring.Add(-7);
    EXPECT_EQ(ring.Mean(), -7);
    for (int i = 2; i <= 25; ++i) ring.Add(i);
    EXPECT_EQ(ring.Count(), 25);
    EXPECT_EQ(ring.Slot(0), 21) << "sample 21 went into slot 0 again";
    EXPECT_EQ(ring.Slot(4), 25);
    EXPECT_EQ(ring.Slot(5), 6);
    EXPECT_EQ(ring.Mean(), (6 + 25) * 20 / 2 / 20);
}

TEST(ServerRanking, FailuresCostAndFinishedDownloadsEarn) {
    ServerList list;
    list.AddServer("http://a/");
    list.AddServer("http://b/");
    // Equal latencies; a's failure outweighs even a slow finished download.
    list.RecordLatency("http://a/", 1000);
    list.RecordLatency("http://b/", 50000000);
    list.RecordLatency("http://b/", 50000000);
    list.RecordCompletion("http://a/", 3, 0);
    list.RecordCompletion("http://b/", 0, 500);
    list.RecordLatency("http://a/", 99999000);
    list.RecordCompletion("http://nowhere/", 8, 0);
    list.SortIfIdle();
    const auto ranked = list.Snapshot();
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].location, "http://b/");
    EXPECT_EQ(ranked[1].stats.penalty, 2);
    EXPECT_EQ(ranked[0].stats.penalty, 0) << "a success never drives the penalty below 0";
    ServerStats stats;
    for (int status : {1, 2, 6, 7, 8}) stats.Apply(status, 0);
    for (int status : {4, 5, 9, 10}) stats.Apply(status, 0);
    EXPECT_EQ(stats.penalty, 10);
    stats.Apply(0, 99);
    EXPECT_EQ(stats.penalty, 9);
    EXPECT_EQ(stats.throughput.Mean(), 99);
}

// A byte range into memory; the list download waits for it.
class Collector : public Tarnwell::URL::DownloadCallback {
public:
    Collector() { Tarnwell::Lock::Event::Init(&m_done); }
    ~Collector() override { Tarnwell::Lock::Event::Close(&m_done); }
    // A quarter megabyte: enough that a finished download's throughput
    // outweighs its latency in the ranking.
    void GetRange(std::int64_t* first, std::int64_t* last) override {
        *first = 2;
        *last = (1 << 18) + 1;
    }
    unsigned int GetTimeoutMs() override { return 10000; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { Tarnwell::Lock::Event::Wait(&m_done); }
    bool OnData(const void* bytes, std::uint32_t length) override {
        body.append(static_cast<const char*>(bytes), length);
        return true;
    }
    void OnComplete(int result) override {
        status = result;
        ++completions;
        Tarnwell::Lock::Event::Set(&m_done);
    }
    std::string body;
    int status = -1;
    int completions = 0;

private:
    Tarnwell::Lock::Event m_done;
};

class ListDownloads : public ::testing::Test {
protected:
    // A range server over its own folder holding "file.bin", with flags.
    std::string Start(const std::string& name, std::vector<std::string> flags) {
        const std::string root = m_dir / name;
        ::mkdir(root.c_str(), 0700);
        std::ofstream(root + "/file.bin") << name << "-" << std::string(1 << 20, 'z');
        flags.insert(flags.end(), {"--port", "0", "--root", root, "--log", root + ".log"});
        m_servers.push_back(std::make_unique<TestSupport::ScriptServer>("Tests/Tools/rangeserver.py", flags));
        EXPECT_GT(m_servers.back()->Port(), 0);
        return "http://127.0.0.1:" + std::to_string(m_servers.back()->Port()) + "/";
    }
    int Requests(const std::string& name) const {
        const std::string log = TestSupport::ReadText(m_dir / (name + ".log"));
        return int(std::count(log.begin(), log.end(), '\n'));
    }

    TestSupport::TempDir m_dir;
    std::vector<std::unique_ptr<TestSupport::ScriptServer>> m_servers;
};

TEST_F(ListDownloads, MissingSlowAndGoodServers) {
    ServerList list;
    list.AddServer(Start("missing", {"--not-found", "*"}).c_str());
    const std::string slow = Start("slow", {"--delay", "*:3000"});
    list.AddServer(slow.c_str());
    const std::string good = Start("good", {});
    list.AddServer(good.c_str());
    Collector collector;
    bool ok = false;
    // Off the main thread, as the streaming threads download.
    std::thread([&] { ok = list.Download("file.bin", collector); }).join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(collector.status, 0);
    EXPECT_EQ(collector.body.substr(0, 3), "od-") << "only the good server's bytes reach the caller";
    EXPECT_EQ(collector.body.size(), 1u << 18);
    EXPECT_EQ(collector.completions, 1);
    // What each try leaves is fixed; the order it gives is not, as the good
    // server's latency grows with the machine's load: the list only has to be
    // in ranking order once the download has ended.
    const auto ranked = list.Snapshot();
    ASSERT_EQ(ranked.size(), 3u);
    for (const auto& entry : ranked) {
        const bool isGood = entry.location == good;
        EXPECT_EQ(entry.stats.throughput.Count(), isGood ? 1 : 0) << entry.location;
        // The missing one failed, the slow one was given up: a failure each.
        EXPECT_EQ(entry.stats.penalty, isGood ? 0 : 2) << entry.location;
        if (entry.location == slow) EXPECT_GE(entry.stats.latency.Mean(), 100000000) << "the 100 ms it had";
    }
    EXPECT_TRUE(std::is_sorted(ranked.begin(), ranked.end(), &ServerList::RanksBefore));
    EXPECT_EQ(Requests("missing"), 1);
    EXPECT_EQ(Requests("good"), 1);
}

TEST_F(ListDownloads, AFirstServerThatAnswersInTimeIsTheOnlyOneAsked) {
    ServerList list;
    const std::string first = Start("first", {});
    list.AddServer(first.c_str());
    list.AddServer(Start("second", {}).c_str());
    Collector collector;
    bool ok = false;
    std::thread([&] { ok = list.Download("file.bin", collector); }).join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(Requests("first"), 1);
    // A loaded machine may keep even a local server's answer past the
    // 100 ms: the first try's latency says which way the loop had to go.
    ServerStats firstStats;
    for (const auto& entry : list.Snapshot())
        if (entry.location == first) firstStats = entry.stats;
    const bool inTime = firstStats.latency.Mean() < 100000000;
    EXPECT_EQ(collector.body.substr(0, 4), inTime ? "rst-" : "cond") << firstStats.latency.Mean();
    EXPECT_EQ(Requests("second"), inTime ? 0 : 1);
    EXPECT_EQ(firstStats.penalty, inTime ? 0 : 2);

    ServerList single;
    single.AddServer(Start("only", {"--not-found", "*"}).c_str());
    Collector missing;
    single.Download("file.bin", missing);
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(Requests("only"), 1);
    EXPECT_EQ(single.Snapshot()[0].stats.penalty, 2);
}

}  // namespace
