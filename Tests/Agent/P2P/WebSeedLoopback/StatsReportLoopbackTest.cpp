// A whole download with the statistics report on: the shutdown report
// arrives at the storage stand-in, signed, and decrypts to the report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/TestResources.h"
#include "Support/ScriptServer.h"
#include "WebSeedFixture.h"

using namespace WebSeed;

namespace {

const std::string kFixtures = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Fixtures/Report/";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Objects(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// The report of an object, decrypted block by block with the test key.
std::string DecryptObject(const std::string& root, const std::string& path) {
    const std::string body = ReadAll(path);
    if (body.empty() || body.size() % 384 != 0) return "(no whole blocks)";
    std::string xml;
    for (size_t at = 0; at < body.size(); at += 384) {
        std::ofstream(root + "/block", std::ios::binary) << body.substr(at, 384);
        if (std::system(("openssl pkeyutl -decrypt -inkey " + kFixtures +
                         "report-test-key.pem -pkeyopt "
                         "rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -in " +
                         root + "/block -out " + root + "/plain")
                            .c_str()) != 0)
            return "(decryption failed)";
        xml += ReadAll(root + "/plain");
    }
    return xml;
}

// The download is 3.2 MB; the totals count a little more for the protocol.
constexpr long long kWhole = 3000000;

// The total-downloaded figure of every statistics line, in order.
std::vector<long long> StatsTotals(const std::string& xml) {
    std::vector<long long> totals;
    for (size_t at = xml.find("<stats "); at != std::string::npos; at = xml.find("<stats ", at + 1)) {
        long long down = 0, up = 0, total = 0;
        if (std::sscanf(xml.c_str() + xml.find('>', at) + 1, "%lld,%lld,%lld,", &down, &up, &total) == 3)
            totals.push_back(total);
    }
    return totals;
}

// The six numbers of every web seed line.
std::vector<std::vector<long long>> CdnStats(const std::string& xml) {
    std::vector<std::vector<long long>> lines;
    for (size_t at = xml.find("<cdn_stats "); at != std::string::npos; at = xml.find("<cdn_stats ", at + 1)) {
        std::vector<long long> numbers(6);
        if (std::sscanf(xml.c_str() + xml.find('>', at) + 1, "%lld,%lld,%lld,%lld,%lld,%lld,", &numbers[0], &numbers[1],
                        &numbers[2], &numbers[3], &numbers[4], &numbers[5]) == 6)
            lines.push_back(numbers);
    }
    return lines;
}

// Every report that reached the storage (kept there one file each), read
// once as it arrives and put in the order the reports were opened.
class Arrivals {
public:
    explicit Arrivals(std::string root) : m_root(std::move(root)) {}
    const std::vector<std::string>& Take() {
        for (;;) {
            const std::string path = m_root + "/every/" + std::to_string(m_reports.size() + 1);
            if (access(path.c_str(), F_OK) != 0) break;
            m_reports.push_back(DecryptObject(m_root, path));
        }
        m_ordered = m_reports;
        std::sort(m_ordered.begin(), m_ordered.end(),
                  [](const std::string& a, const std::string& b) { return OpenedMs(a) < OpenedMs(b); });
        return m_ordered;
    }

private:
    // The header's monotonic milliseconds: the first "ms" of a report.
    static long long OpenedMs(const std::string& xml) {
        const size_t at = xml.find(" ms=\"");
        return at == std::string::npos ? -1 : std::atoll(xml.c_str() + at + 5);
    }
    std::string m_root;
    std::vector<std::string> m_reports;
    std::vector<std::string> m_ordered;
};

// Keeps the order in which the start and the piece classes' progress came.
class OrderSink : public Sink {
public:
    void DownloadStarted(Entry*) override { Note("started"); }
    void PriorityProgress(Entry* e, Shared::BitTorrent::ClassTotals* t, Shared::BitTorrent::PieceSets* s) override {
        Note("progress");
        Sink::PriorityProgress(e, t, s);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(m_eventLock);
        return m_events;
    }

private:
    void Note(const char* event) {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_events.push_back(event);
    }
    std::mutex m_eventLock;
    std::vector<std::string> m_events;
};

class StatsReportLoopback : public TestResources::LoggedTest, public ::testing::Test {
protected:
    TestSupport::TempDir dir;
};

TEST_F(StatsReportLoopback, FinishedDownloadLeavesOneSignedReport) {
    const std::string root = dir.Path();
    const std::string objects = root + "/objects";
    ASSERT_EQ(mkdir(objects.c_str(), 0700), 0);
    TestSupport::ScriptServer storage(
        "Tests/Tools/storagestub.py",
        {"--dir", objects, "--log", root + "/storage.log", "--key-id", "AKIDTEST", "--secret", "secret/for+tests"});
    ASSERT_GT(storage.Port(), 0);
    const std::string credentials = root + "/ReportStorage.conf";
    std::ofstream(credentials) << "access_key_id=AKIDTEST\nsecret_access_key=secret/for+tests\npublic_key_file="
                               << kFixtures << "report-test-pub.pem\n";
    ASSERT_EQ(chmod(credentials.c_str(), 0600), 0);
    Agent::GetAgentSettings().updateService.reportCredentialsFile = credentials;

    Nginx seed(root + "/nginx", root + "/www");
    const std::string torrent = MakeTorrent(root, seed.Url(), "");
    Downloader::ConfigurationRef c(new Downloader::Configuration());
    c->RefreshOptions();
    c->SetTargetPath(root + "/save");
    const std::string reporting =
        "<settings><setting name=\"ReportEnabled\" value=\"1\"/>"
        "<setting name=\"ReportHost\" value=\"127.0.0.1:" +
        std::to_string(storage.Port()) + "\"/></settings>";
    ASSERT_TRUE(c->LoadSettingsXml(reporting.data(), reporting.size()));
    Downloader::NetworkFeatures network;
    network.listenInterface = "127.0.0.1";
    c->SetNetworkFeatures(network);
    const uint16_t port = Loopback::FreePort();
    c->SetListenPortRange({port, port});
    Agent::StatusInfo status;
    Agent::NodeRef<Agent::DownloaderObj> task(new Agent::DownloaderObj(torrent, &status, c.Get()));
    task->OpenSession();
    ASSERT_TRUE(task->Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!task->HasFinished() && std::chrono::steady_clock::now() < deadline)
        status.WaitForEvent(Agent::kEventStatus, 100);
    ASSERT_TRUE(task->HasFinished()) << "download did not end in time";
    task = nullptr;
    Agent::GetAgentSettings().updateService.reportCredentialsFile.clear();

    const std::string log = ReadAll(root + "/storage.log");
    EXPECT_EQ(log.rfind("200 /", 0), 0u) << log;
    EXPECT_EQ(log.find("\n") + 1, log.size()) << "more than one upload: " << log;
    const std::vector<std::string> names = Objects(objects);
    ASSERT_EQ(names.size(), 1u);
    // TS "-" info-hash "-" Base32 of an MD5 digest.
    EXPECT_EQ(names[0].size(), 15 + 1 + 40 + 1 + 32u) << names[0];
    EXPECT_EQ(names[0][8], 'T');
    EXPECT_EQ(names[0].substr(names[0].size() - 6), "======");
    const std::string xml = DecryptObject(root, objects + "/" + names[0]);
    std::ofstream(root + "/report.xml") << xml;
    EXPECT_EQ(std::system(("xmllint --noout " + root + "/report.xml").c_str()), 0) << xml;
    EXPECT_NE(xml.find("<reason>shutdown</reason>"), std::string::npos);
    EXPECT_NE(xml.find("<session_settings>"), std::string::npos);
    EXPECT_NE(xml.find("<torrent_hash>" + names[0].substr(16, 40) + "</torrent_hash>"), std::string::npos);
}

TEST_F(StatsReportLoopback, SlowDownloadWritesSessionTotalsEveryTick) {
    const std::string root = dir.Path();
    const std::string objects = root + "/objects";
    ASSERT_EQ(mkdir(objects.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/every").c_str(), 0700), 0);
    TestSupport::ScriptServer storage("Tests/Tools/storagestub.py",
                                      {"--dir", objects, "--every", root + "/every", "--log", root + "/storage.log",
                                       "--key-id", "AKIDTEST", "--secret", "s"});
    ASSERT_GT(storage.Port(), 0);
    const std::string credentials = root + "/ReportStorage.conf";
    std::ofstream(credentials) << "access_key_id=AKIDTEST\nsecret_access_key=s\npublic_key_file=" << kFixtures
                               << "report-test-pub.pem\n";
    ASSERT_EQ(chmod(credentials.c_str(), 0600), 0);

    Nginx seed(root + "/nginx", root + "/www");
    const std::string torrent = MakeTorrent(root, seed.Url(), "");
    OrderSink sink;
    LoopbackConfig config;
    Shared::BitTorrent::DownloaderParams params;
    params.periodMs = 200;
    params.report.host = "127.0.0.1:" + std::to_string(storage.Port());
    params.report.bucket = "reports";
    params.report.statsInterval = 1;
    params.report.submissionInterval = 5;  // a report about every second, read as it arrives
    params.reportCredentialsFile = credentials;
    std::unique_ptr<Shared::BitTorrent::Downloader> d;
    Shared::BitTorrent::CreateDownloader(d, &config, &sink, params);
    d->SetRateLimits(1500000, 0, 0, 0, 200);  // about two seconds for the 3.2 MB
    const std::string data = TestSupport::ReadText(torrent);
    const std::string savePath = root + "/save";
    Shared::BitTorrent::AddTorrentParams add;
    add.savePath = savePath.c_str();
    add.startReport = true;
    Shared::BitTorrent::TorrentEntry* entry = d->AddTorrentBuffer(data.data(), data.size(), add);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(d->Report());
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.finished.load() > 0; }, std::chrono::seconds(60)));
    // Each line counts what had come when it was written, so a line after
    // the end counts the whole download.
    Arrivals arrivals(root);
    ASSERT_TRUE(TestSupport::Eventually(
        [&] {
            const std::vector<std::string>& reports = arrivals.Take();
            return std::any_of(reports.begin(), reports.end(), [](const std::string& xml) {
                const std::vector<long long> totals = StatsTotals(xml);
                return !totals.empty() && totals.back() >= kWhole;
            });
        },
        std::chrono::seconds(20)));
    d->RemoveTorrent(entry);  // returns once the shutdown upload has ended
    // A closed report has nothing to upload and answers at once.
    std::atomic<int> probes{0};
    d->Report()->Submit(
        "probe", [&] { ++probes; }, false);
    EXPECT_EQ(probes.load(), 1) << "the report stayed open";
    d.reset();  // waits for the uploads still in flight
    const std::vector<std::string> reports = arrivals.Take();
    ASSERT_GE(reports.size(), 2u);
    const std::string log = ReadAll(root + "/storage.log");
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), reports.size())
        << "an upload was refused: " << log;
    std::string xml;
    for (size_t i = 0; i < reports.size(); ++i) {
        const bool last = i + 1 == reports.size();
        EXPECT_NE(reports[i].find("<torrent_hash>"), std::string::npos) << reports[i];
        EXPECT_NE(reports[i].find(last ? "<reason>shutdown</reason>" : "<reason>interval</reason>"), std::string::npos)
            << reports[i];
        // A statistics line every tick: five to each interval report.
        if (!last) {
            EXPECT_EQ(StatsTotals(reports[i]).size(), 5u) << reports[i];
        }
        xml += reports[i];
    }
    // Totals only grow, up to the last line: none written while the report
    // closed reads a torrent already let go.
    const std::vector<long long> totals = StatsTotals(xml);
    ASSERT_FALSE(totals.empty()) << xml;
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end())) << xml;
    EXPECT_GE(totals.back(), kWhole) << xml;
    // The seed got requests one after another: some line shows their average gap.
    // Whoever hears of the start finds the piece classes' progress already published.
    const std::vector<std::string> events = sink.Events();
    const auto started = std::find(events.begin(), events.end(), "started");
    ASSERT_NE(started, events.end());
    ASSERT_NE(started, events.begin());
    EXPECT_EQ(*(started - 1), "progress");
    const std::vector<std::vector<long long>> seeds = CdnStats(xml);
    EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(), [](const std::vector<long long>& n) { return n[2] > 0; }))
        << xml;
}

}  // namespace
