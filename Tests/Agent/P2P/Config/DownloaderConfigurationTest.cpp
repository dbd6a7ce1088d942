/*
 * Checks the downloader's configuration and how its values reach a session. A Configuration object
 * stands at the centre: setters, settings XML and the option record supplied by OptionsFixture
 * change it, and ProvidedConfig reads it out into a libtorrent settings_pack or a Downloader's
 * gateway. Much of it concerns the speed thresholds, whose red and yellow marks depend on the
 * fastest speed seen so far. The last test changes thresholds in one thread while another reads
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "Agent/P2P/Config/DownloaderConfiguration.h"
#include "Agent/P2P/Config/ProvidedConfig.h"
#include "Agent/P2P/Config/SettingNames.h"
#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"

using Downloader::Configuration;
using Downloader::ConfigurationRef;

namespace {

// Kept global because the lookup is a plain function pointer and can't carry the fixture with it.
// Tests edit the record through this reference, and the configuration sees the edits when it
// refreshes.
Agent::OptionsRef g_options;
Agent::OptionsRef CurrentOptions() { return g_options; }

struct OptionsFixture : ::testing::Test {
    void SetUp() override {
        g_options = new Agent::Options();
        Agent::SetOptionsLookup(&CurrentOptions);
    }
    void TearDown() override {
        // Removes the lookup before the record goes, so that tests without the fixture get default
        // options and not this test's leftovers.
        Agent::SetOptionsLookup(nullptr);
        g_options = nullptr;
    }
};

}  // namespace

TEST(DownloaderConfiguration, MarksWithoutThresholdsAreTheLargestInt) {
    ConfigurationRef c(new Configuration());
    // No int is greater than INT_MAX, so without thresholds no value can exceed either mark.
    EXPECT_EQ(c->GetRedThreshold(), INT_MAX);
    EXPECT_EQ(c->GetYellowThreshold(), INT_MAX);
}

TEST(DownloaderConfiguration, SpeedMovesTheThresholdDownOnlyWhenFaster) {
    ConfigurationRef c(new Configuration());
    // Each entry holds the red mark, the yellow mark and the speed it needs, fastest first. Before
    // a speed is set the entry for 0 applies, hence 50 and 40.
    c->SetThresholds({{99, 98, 1000000}, {50, 40, 0}});
    EXPECT_EQ(c->GetRedThreshold(), 50);
    EXPECT_EQ(c->GetYellowThreshold(), 40);
    // The result tells whether another entry now applies, not whether the speed was higher: 500000
    // beats 0 but misses the 1000000 of entry 0.
    EXPECT_FALSE(c->SetSpeed(500000));  // faster than before, but below entry 0
    EXPECT_EQ(c->GetRedThreshold(), 50);
    EXPECT_TRUE(c->SetSpeed(2000000));
    EXPECT_EQ(c->GetRedThreshold(), 99);
    EXPECT_EQ(c->GetYellowThreshold(), 98);
    EXPECT_EQ(c->GetSpeed(), 2000000);
    // A slower or equal speed is ignored; the highest one, 2000000, is kept.
    EXPECT_FALSE(c->SetSpeed(500000));
    EXPECT_FALSE(c->SetSpeed(2000000));
    EXPECT_EQ(c->GetSpeed(), 2000000);
}

TEST(DownloaderConfiguration, SpeedWalksOverSeveralEntriesAndStopsAtAFasterOne) {
    ConfigurationRef c(new Configuration());
    c->SetThresholds({{9, 9, 3000}, {8, 8, 2000}, {7, 7, 1000}, {6, 6, 0}});
    // From the last entry the walk passes 1000 and 2000, since 2500 reaches both, and stops before
    // 3000. That leaves the entry with mark 8.
    EXPECT_TRUE(c->SetSpeed(2500));
    EXPECT_EQ(c->GetRedThreshold(), 8);
}

TEST(DownloaderConfiguration, GettersServeTheirNumbersOnly) {
    ConfigurationRef c(new Configuration());
    int32_t i = -5;
    bool b = true;
    std::string s;
    EXPECT_TRUE(c->GetIntSetting(7, i));
    EXPECT_EQ(i, 100);  // from the rate limits, not the table's "50"
    EXPECT_TRUE(c->GetIntSetting(5, i));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(c->GetBoolSetting(4, b));
    EXPECT_FALSE(b);
    // Set back to true so that the false below must come from this call and not from the one
    // before.
    b = true;
    EXPECT_TRUE(c->GetBoolSetting(13, b));
    EXPECT_FALSE(b);
    // A getter refuses a number it doesn't serve and leaves the output alone; -5 is a marker that
    // would show a write.
    i = -5;
    EXPECT_FALSE(c->GetIntSetting(18, i));
    EXPECT_EQ(i, -5);
    EXPECT_FALSE(c->GetBoolSetting(5, b));
    EXPECT_TRUE(c->GetStringSetting(6, s));
    EXPECT_EQ(s.rfind("TarnwellAgent/", 0), 0u);
    EXPECT_STREQ(Shared::BitTorrent::GetSettingName(0), "EnableOutgoingTCP");
    EXPECT_STREQ(Shared::BitTorrent::GetSettingName(30), "ReportDetailLevel");
    // 31 is past the last name and gives null, not an empty string, so callers have to check for
    // it.
    EXPECT_EQ(Shared::BitTorrent::GetSettingName(31), nullptr);
}

TEST(DownloaderConfiguration, SettingsXmlSwitchesReportingOnAndStopsAtAParseError) {
    ConfigurationRef c(new Configuration());
    EXPECT_FALSE(c->IsReportingEnabled());
    // Element and attribute names match in any case. A setting without a value is passed over, so
    // MaxPexPeers keeps its 10, and an element with another name is ignored, so ConnectionSpeed
    // keeps 6 despite the 99.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings>"
        "<Setting NAME=\"ReportEnabled\" Value=\"1\"/>"
        "<setting name=\"ReportHost\" value=\"stats.example\"/>"
        "<setting name=\"MaxPexPeers\"/>"
        "<other name=\"ConnectionSpeed\" value=\"99\"/></settings>";
    EXPECT_TRUE(c->LoadSettingsXml(xml.data(), xml.size()));
    EXPECT_TRUE(c->IsReportingEnabled());
    int32_t value = 0;
    c->GetIntSetting(Shared::BitTorrent::kMaxPexPeers, value);
    EXPECT_EQ(value, 10);
    c->GetIntSetting(Shared::BitTorrent::kConnectionSpeed, value);
    EXPECT_EQ(value, 6);

    // Settings take effect while the text is parsed. The load returns false at the unclosed
    // element, but the 12 read before it stays, so a false result doesn't mean that nothing
    // changed.
    const std::string broken = "<s><setting name=\"ConnectionSpeed\" value=\"12\"/><unclosed>";
    EXPECT_FALSE(c->LoadSettingsXml(broken.data(), broken.size()));
    c->GetIntSetting(Shared::BitTorrent::kConnectionSpeed, value);
    EXPECT_EQ(value, 12);
}

TEST(DownloaderConfiguration, SettersKeepWhatTheSessionReads) {
    ConfigurationRef c(new Configuration());
    c->SetStopAtBin(3);
    c->SetListenPortRange({7000, 7010});
    c->SetTargetPath("C:\\Games\\Tarn");
    c->AddTags({"base", "enUS"});
    Downloader::RateLimits limits;
    limits.remoteDownload = 100000;
    c->SetRateLimits(limits);
    EXPECT_EQ(c->GetStopAtBin(), 3);
    EXPECT_EQ(c->GetListenPortRange().min, 7000);
    EXPECT_EQ(c->GetListenPortRange().max, 7010);
    EXPECT_EQ(c->GetTags(), (std::vector<std::string>{"base", "enUS"}));
    EXPECT_EQ(c->GetRateLimits().remoteDownload, 100000);
    // Backslashes are turned into slashes on the way in, so readers see one form.
    EXPECT_EQ(c->GetTargetPath(), "C:/Games/Tarn");
    // Reading the flag also clears it, so each change is reported once and a second reader would
    // miss it.
    EXPECT_TRUE(c->TakeRateLimitsChanged());
    EXPECT_FALSE(c->TakeRateLimitsChanged());

    c->SetTargetPath(std::string(3000, 'p'));
    // A path longer than 1023 characters is cut without an error.
    EXPECT_EQ(c->GetTargetPath().size(), 1023u);
}

TEST_F(OptionsFixture, RefreshFollowsTheOptionRecordAndReportsOnlyChanges) {
    ConfigurationRef c(new Configuration());
    g_options->p2penable = false;
    EXPECT_TRUE(c->RefreshOptions());
    EXPECT_FALSE(c->IsUpdateP2PEnabled());
    // The record is unchanged since the last refresh, so there is nothing to report.
    EXPECT_FALSE(c->RefreshOptions());
    EXPECT_FALSE(c->IsUpdateP2PEnabled());

    c->SetThresholds({{99, 98, 1000000}, {50, 40, 0}});
    EXPECT_EQ(c->GetRedThreshold(), 50);
    g_options->ignorespeedtest = true;  // the same record, changed in place
    // SetSpeed also picks up ignorespeedtest from the record. With the switch on, the first entry
    // applies whatever the speed, which gives 99 and 98 even at 0.
    EXPECT_TRUE(c->SetSpeed(0));        // not faster, but the switch changed
    EXPECT_EQ(c->GetRedThreshold(), 99);
    EXPECT_EQ(c->GetYellowThreshold(), 98);
}

TEST(DownloaderConfiguration, OptionsWithoutTheResourceAreTheDefaults) {
    // No lookup is installed here, so GetOptions has to supply a default record instead of leaving
    // the reference null.
    Agent::OptionsRef options;
    Agent::GetOptions(options);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->p2penable);
    EXPECT_FALSE(options->ignorespeedtest);
}

TEST(DownloaderConfiguration, ApplyWritesTheSessionSettingsWithDiscoveryOff) {
    ConfigurationRef c(new Configuration());
    Shared::BitTorrent::ProvidedConfig<Downloader::Configuration> provider(c.Get());
    lt::settings_pack pack;
    // Switched on first, so that the false below proves Apply writes the value and doesn't just
    // leave it alone.
    pack.set_bool(lt::settings_pack::enable_dht, true);
    provider.Apply(pack);
    EXPECT_EQ(pack.get_int(lt::settings_pack::connections_limit), 100);
    EXPECT_EQ(pack.get_int(lt::settings_pack::max_pex_peers), 10);
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::strict_end_game_mode));
    EXPECT_TRUE(pack.get_bool(lt::settings_pack::enable_outgoing_tcp));
    EXPECT_EQ(pack.get_str(lt::settings_pack::user_agent).rfind("TarnwellAgent/", 0), 0u);
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_lsd));
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_upnp));
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_natpmp));
    EXPECT_EQ(pack.get_str(lt::settings_pack::listen_interfaces), "0.0.0.0:6881");

    Downloader::NetworkFeatures loopback;
    loopback.listenInterface = "127.0.0.1";
    c->SetNetworkFeatures(loopback);
    // A single setting element is accepted without a surrounding settings element.
    const std::string noUtp = "<setting name=\"EnableOutgoingUTP\" value=\"0\"/>";
    ASSERT_TRUE(c->LoadSettingsXml(noUtp.data(), noUtp.size()));
    // Applying again to the same pack must overwrite the earlier values: the interface changes
    // while port 6881 stays.
    provider.Apply(pack);
    EXPECT_EQ(pack.get_str(lt::settings_pack::listen_interfaces), "127.0.0.1:6881");
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_outgoing_utp));
}

// Stands in for the thread starter and starts nothing, so the Downloader created below runs no
// worker.
bool NoThread(Tarnwell::Thread::Entry, void*, Tarnwell::Thread::ThreadRecord**, const char*) { return false; }

TEST(DownloaderConfiguration, PrivateDirectSeedsFollowTheSettingIntoTheGateway) {
    // Private seeds are off by default, and of the values tried "1" turns them on while "yes" does
    // not.
    struct Case {
        const char* xml;
        bool allowed;
    } cases[] = {
        {"<settings/>", false},
        {"<settings><setting name=\"AllowPrivateDirectSeeds\" value=\"1\"/></settings>", true},
        {"<settings><setting name=\"AllowPrivateDirectSeeds\" value=\"yes\"/></settings>", false},
    };
    for (const Case& c : cases) {
        ConfigurationRef config(new Configuration());
        Downloader::NetworkFeatures loopback;
        loopback.listenInterface = "127.0.0.1";
        config->SetNetworkFeatures(loopback);
        ASSERT_TRUE(config->LoadSettingsXml(c.xml, std::strlen(c.xml)));
        // Declared before d, so that it is destroyed after the Downloader that was given its
        // address.
        Shared::BitTorrent::ProvidedConfig<Downloader::Configuration> provider(config.Get());
        Shared::BitTorrent::DownloaderParams params;
        params.threadStart = &NoThread;
        std::unique_ptr<Shared::BitTorrent::Downloader> d;
        Shared::BitTorrent::CreateDownloader(d, &provider, nullptr, params);
        ASSERT_NE(d->Gateway(), nullptr);
        EXPECT_EQ(d->Gateway()->AllowsPrivateSeeds(), c.allowed) << c.xml;
    }
}

TEST_F(OptionsFixture, UpdaterSetupOrderKeepsTheSwitchAndTheFasterSpeed) {
    ConfigurationRef c(new Configuration());
    g_options->ignorespeedtest = true;
    c->RefreshIgnoreSpeedTest();  // nothing held yet: stays false
    // From this call on the configuration holds the option record, so the switch set above takes
    // effect.
    c->RefreshOptions();
    c->SetTargetPath("/games/Tarn");
    c->AddTags({"base"});
    c->SetThresholds({{99, 98, 0}});
    c->SetListenPortRange({7000, 7001});
    c->SetSpeed(4000);
    // The slower second speed must not replace 4000, which is checked further down.
    c->SetSpeed(1000);
    EXPECT_TRUE(c->IsIgnoreSpeedTest());
    EXPECT_EQ(c->GetRedThreshold(), 99);
    // Tags are added to those already there; ClearTags is what empties the list.
    c->AddTags({"enUS"});
    c->SetPriorityFilePath("/games/Tarn/prio");
    c->SetUseSparse(true);
    EXPECT_EQ(c->GetSpeed(), 4000);
    EXPECT_EQ(c->GetTags(), (std::vector<std::string>{"base", "enUS"}));
    EXPECT_EQ(c->GetPriorityFilePath(), "/games/Tarn/prio");
    EXPECT_TRUE(c->GetUseSparse());
    c->ClearTags();
    EXPECT_TRUE(c->GetTags().empty());
}

TEST(DownloaderConfiguration, ThresholdsChangeWhileTheWorkerReadsThem) {
    ConfigurationRef c(new Configuration());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The speed rises with each round, so every call counts as faster and walks the thresholds
        // while the main thread swaps the list between two entries and none.
        for (int64_t speed = 1; !done.load(); ++speed) {
            c->SetSpeed(speed);
            // The marks possible here are 9, 5 and INT_MAX, so a negative one would mean that the
            // list was read in the middle of a change.
            EXPECT_GE(c->GetRedThreshold(), 0);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        c->SetThresholds(i % 2 ? std::vector<Agent::DownloadThreshold>{{9, 8, 100}, {5, 4, 0}}
                               : std::vector<Agent::DownloadThreshold>{});
    }
    // Must be set before the join, as the worker loops until it sees the flag.
    done = true;
    worker.join();
}
