/*
 * Runs a whole product update on the loopback interface, from the service's answer through the
 * torrent download to the installed files. Update packs and signs a payload, makes a torrent of
 * it, optionally seeds it, serves the torrent file over http and has a stub service announce it.
 * It then starts an updater task on a small fake installation and returns the task's status once
 * the task has ended. The tests vary the signing key, the seeding and the stall limit, and judge
 * the run by its status numbers, the logs, the installed file and the emptied temporary folder.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/Products/Loopback/LoopbackPeers.h"
#include "Agent/Service/TestResources.h"
#include "Agent/Updates/SignedArchiveFixture.h"
#include "Agent/Updates/Tasks/SimpleUpdater.h"
#include "Support/PatchServiceStub.h"
#include "Support/ScriptServer.h"

using namespace Agent;

namespace {

// The red and yellow marks a download's torrent is given.
struct Marks {
    // Both start at -1, so a test that finds other values knows that PrepareDownload was reached.
    int32_t red = -1;
    int32_t yellow = -1;
};

// A product updater whose downloader stays on the loopback interface; a
// download without progress gives up after `stall`. The marks of its
// download go to `marks`.
class LoopbackProductImpl : public ProductImpl {
public:
    LoopbackProductImpl(Product* product, std::chrono::milliseconds stall, Marks& marks)
        : ProductImpl(product), m_stall(stall), m_marks(marks) {}

protected:
    std::chrono::milliseconds DownloadStallLimit() const override { return m_stall; }
    void PrepareDownload(Downloader::Configuration& configuration) override {
        Downloader::NetworkFeatures network;
        network.listenInterface = "127.0.0.1";
        configuration.SetNetworkFeatures(network);
        // The range has a single port in it, so the download listens on the port that was found
        // free and nowhere else.
        const uint16_t port = Loopback::FreePort();
        configuration.SetListenPortRange({port, port});
        // The marks are read from the configuration as it was handed in; this override leaves them
        // alone, so they are the ones the download gets.
        m_marks = {configuration.GetRedThreshold(), configuration.GetYellowThreshold()};
    }

private:
    std::chrono::milliseconds m_stall;
    // A reference into the fixture, which has to outlive the update task that owns this object.
    Marks& m_marks;
};

// Quotes a text as a JSON string. Just the quote and the backslash are escaped, so the text must
// be free of line breaks and other control characters.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class SelfUpdateLoopback : public TestResources::LoggedTest, public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_keys.Ok()); }

    // Seeds the payload signed with `key` (unless nobody is to seed it),
    // serves its torrent and runs one update of a product at build 1 that
    // the service says is at build 2.
    json::Object Update(const SignatureTool::TestKey* key, bool seeded = true,
                        std::chrono::milliseconds stall = std::chrono::minutes(10)) {
        const std::string root = m_root.Path();
        // A simple patch that brings the game's bundle to build 2.
        const char* kPlist = "Game.app\\Contents\\Info.plist";
        // Packs the patch with the new Info.plist as its only content for the product. A null key
        // would leave the archive unsigned.
        EXPECT_TRUE(m_keys.WriteArchive(root + "/agent-2",
                                        {{"Localization.xml", "<localization>InstallSuccessful Done.\n</localization>"},
                                         {"ProductData.xml", "<product_data>ProductName Game\n</product_data>"},
                                         {"patch.cmd", "Universal\r\nTargetVersion 1.0.0.2\r\n"},
                                         {"patch.lst", std::string(kPlist) + ";" + kPlist + ";base\r\n"},
                                         {"hdfiles.lst", std::string(kPlist) + ";base\r\n"},
                                         {"revert.lst", ""},
                                         {"delete.lst", ""},
                                         {kPlist, kNewPlist}},
                                        key));
        // The tracker's port has to be picked before the torrent is made, because mktorrent writes
        // the announce address into it.
        const uint16_t trackerPort = Loopback::FreePort();
        const std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
        // An old torrent is removed first, since mktorrent does not write over an existing file.
        // The option -l 15 sets pieces of 2 to the power of 15, or 32768, bytes.
        Loopback::Run("cd '" + root + "' && rm -f agent-2.torrent && mktorrent -a " + announce +
                      " -l 15 -o agent-2.torrent agent-2 >/dev/null 2>&1");
        const std::string torrent = root + "/agent-2.torrent";
        // The file is read back for its info hash, which the swarm needs. The constructor throws
        // if the torrent is missing or broken, so a failed mktorrent ends the test at this point.
        lt::torrent_info info(torrent);
        // Declared outside the condition so that the seeder lives until Update returns. It stays
        // null when nobody is to seed; the torrent file is still served, and the download then
        // starts but finds no peer.
        std::unique_ptr<Loopback::Swarm> swarm;
        if (seeded)
            swarm = std::make_unique<Loopback::Swarm>(root, "agent-2", lt::aux::to_hex(info.info_hashes().v1), torrent,
                                                      trackerPort);
        TestSupport::ScriptServer files("Tests/Tools/rangeserver.py", {"--port", "0", "--root", root});
        const std::string base = "http://127.0.0.1:" + std::to_string(files.Port());
        // Started after the file server, because the answer contains that server's address and
        // port. The answer for WoWx begins with a semicolon, which leaves its first field empty
        // and puts the torrent's address in the second.
        TestSupport::PatchServiceStub service(
            "[{\"body\": " +
            Json("<version><record program=\"Rpnt\" component=\"Mac\">1</record><record program=\"WoWx\" "
                 "component=\"Mac\">;" +
                 base + "/agent-2.torrent;2;1;1</record></version>") +
            "}]");

        ProductRef product(new Product("game", false));
        product->product = "WoWx";
        product->updateMethod = "simple update";
        product->patchUrl = service.Url();
        product->installDir = m_install.Path();
        product->binaryVersionPath = "Game.app";
        ::mkdir((m_install / "Game.app").c_str(), 0755);
        ::mkdir((m_install / "Game.app/Contents").c_str(), 0755);
        Loopback::WriteText(m_install / "Game.app/Contents/Info.plist",
                            "<plist><dict><key>CFBundleVersion</key><string>1.0.0.1</string></dict></plist>");
        AsyncHandlerPtr task(new SimpleUpdater(new LoopbackProductImpl(product.Get(), stall, m_marks), "Update WoWx"));
        EXPECT_TRUE(task->Start());
        // The status is read after the task has ended. The servers and the swarm are local to this
        // function, so returning before the end would take them away from a running download.
        EXPECT_TRUE(task->Wait());
        json::Object status;
        task->GetStatus(status);
        return status;
    }

    // Counts what is left in the temporary folder. readdir also reports "." and "..", hence the 2
    // taken off: one leftover folder gives 3 - 2 = 1. A folder that does not exist counts as 0.
    int TempEntries() {
        DIR* dir = ::opendir((m_home.Dir() / "tmp/Tarnwell").c_str());
        int count = 0;
        while (dir && ::readdir(dir)) ++count;
        if (dir) ::closedir(dir);
        return dir ? count - 2 : 0;
    }

    static constexpr const char* kNewPlist =
        "<plist><dict><key>CFBundleVersion</key><string>1.0.0.2</string></dict></plist>";

    static double Number(json::Object& object, const char* name) { return object[name].CastTo<json::Number>().Value(); }

    UpdatesFixture::SigningKeys& m_keys = UpdatesFixture::SigningKeys::Shared();
    TestSupport::IsolatedHome m_home;
    TestSupport::TempDir m_root;
    TestSupport::TempDir m_install;
    Marks m_marks;
};

TEST_F(SelfUpdateLoopback, APayloadSignedWithAnotherKeyNeverReachesTheInstaller) {
    json::Object status = Update(&m_keys.Other());
    // The stalled download below ends in state 1200 as well; the error number is what tells the
    // two apart, 2600 here and 2212 there.
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_EQ(Number(status, "error"), 2600);
    EXPECT_FALSE(status.Find("update_applied") != status.End());
    const std::string log = LogText("Logs/AgentErrors.log");
    EXPECT_NE(log.find("UpdaterImpl - Applying full download patch failed."), std::string::npos) << log;
    EXPECT_NE(log.find("UpdaterImpl - The patch is not signed with the publisher's key."), std::string::npos) << log;
    // This entry shows that the run got as far as the full download, so the refusal is about the
    // payload and not about an earlier step.
    EXPECT_NE(LogText("Logs/Agent.log").find("Full download patch:"), std::string::npos);
    EXPECT_EQ(TempEntries(), 0) << "the download folder is removed";
}

TEST_F(SelfUpdateLoopback, TheSignedPayloadArrivesAndTheInstallerAppliesIt) {
    json::Object status = Update(&m_keys.Publisher());
    const std::string log = LogText("Logs/AgentErrors.log");
    // Looks for the bare prefix, so any error logged under it fails the test, whatever its
    // wording.
    EXPECT_EQ(log.find("UpdaterImpl - "), std::string::npos) << log;
    EXPECT_EQ(Number(status, "state"), 1004);
    EXPECT_TRUE(status["update_applied"].CastTo<json::Boolean>().Value());
    EXPECT_EQ(TestSupport::ReadText(m_install / "Game.app/Contents/Info.plist"), kNewPlist);
    EXPECT_EQ(TempEntries(), 0);
    // The payload is one file, so all its pieces are in bin 0 and red under
    // any red mark: the marks the torrent is given are all there is to see.
    // Red 99 and yellow 98 are the installation's own.
    EXPECT_EQ(m_marks.red, 99);
    EXPECT_EQ(m_marks.yellow, 98);
}

// Nobody seeds: the download ends once it made no progress for its bound,
// so the check (which for the Agent holds the concurrency guard) ends too.
TEST_F(SelfUpdateLoopback, ADownloadWithoutProgressEndsAfterItsBound) {
    const auto began = std::chrono::steady_clock::now();
    json::Object status = Update(&m_keys.Publisher(), false, std::chrono::seconds(2));
    // Sixty seconds leave ample room for making the torrent and starting the servers, yet are far
    // below the default limit of ten minutes. Passing therefore shows that the two seconds given
    // to Update are in force.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_EQ(Number(status, "error"), 2212);
    const std::string log = LogText("Logs/AgentErrors.log");
    EXPECT_NE(log.find("UpdaterImpl - The download made no progress."), std::string::npos) << log;
    // The listing is made only when the check fails, since gtest does not evaluate the streamed
    // message otherwise.
    EXPECT_EQ(TempEntries(), 0) << Loopback::Run("ls -laR '" + std::string(m_home.Dir() / "tmp/Tarnwell") + "'");
}

}  // namespace
