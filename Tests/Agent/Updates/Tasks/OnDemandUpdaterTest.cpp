/*
 * Runs the on-demand update task against loopback stub servers and a temporary install, then
 * checks how each run ends: its state, error, step, log and the files it leaves. Serve comes
 * first, because MakeProduct and MarkComplete copy the address and configuration text that it sets
 * up. Run then starts the updater, waits for it and reads the final status. The tables at the end
 * need no server: they check the arithmetic of progress and the mapping from step and error to the
 * reported state.
 */
#include "Agent/Updates/Tasks/OnDemandUpdater.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "Agent/Products/TaskEndProbe.h"
#include "Agent/Service/TestResources.h"
#include "Support/PatchServiceStub.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace Agent;

namespace {

// Serve names these two digests when it is given no manifest, and MarkComplete stores the same two
// in the product. An install can therefore match the service only after a plain Serve().
const char* kTorrent = "00112233445566778899AABBCCDDEEFF";
const char* kManifest = "FFEEDDCCBBAA99887766554433221100";

// Quotes text for the stub's JSON, so that a"b becomes "a\"b". Only quotes and backslashes are
// escaped, so the text must hold no line breaks or other control characters.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Gives two upper-case digits for each byte, high half first: 0x3F becomes "3F". The digest call
// gets no length, so the text must not contain a zero byte.
std::string Md5Hex(const std::string& bytes) {
    uint8_t digest[16];
    Tarnwell::MD5::ComputeString(bytes.c_str(), digest);
    std::string hex;
    for (uint8_t byte : digest) hex += "0123456789ABCDEF"[byte >> 4], hex += "0123456789ABCDEF"[byte & 15];
    return hex;
}

// A download whose engine never adds its torrent nor ends: it tells the
// status board nothing until it is stopped.
class SilentDownload : public DownloaderObj {
public:
    SilentDownload(StatusInfo* status, Downloader::Configuration* configuration)
        : DownloaderObj("/nonexistent/game.torrent", status, configuration) {}
    // Blocks until Stop has set the flag. The wait tests the flag before it sleeps, so a Stop that
    // comes before Run makes it return at once.
    int Run() override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_woken.wait(hold, [&] { return m_stopped; });
        return 0;
    }
    void Stop() override {
        // The flag changes under the lock. Otherwise it could be set between the waiter's test and
        // its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopped = true;
        m_woken.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_woken;
    // Guarded by m_lock and never cleared, so one object serves a single run.
    bool m_stopped = false;
};

// Replaces only the download. The rest of the update is the real task, and the engine wait is
// handed in so that a test need not sit through the default.
class UpdaterWithASilentDownload : public OnDemandUpdater {
public:
    UpdaterWithASilentDownload(Product* product, std::chrono::milliseconds engineWait)
        : OnDemandUpdater(product, engineWait) {}

protected:
    // Ignores the torrent path but passes on the updater's own status board and configuration, so
    // the updater watches the very board that the silent download leaves untouched.
    NodeRef<DownloaderObj> MakeDownloader(const std::string&, StatusInfo* status,
                                          Downloader::Configuration* configuration) override {
        // Keeps anything that listens by this configuration on the loopback interface.
        Downloader::NetworkFeatures loopback;
        loopback.listenInterface = "127.0.0.1";
        configuration->SetNetworkFeatures(loopback);
        return NodeRef<DownloaderObj>(new SilentDownload(status, configuration));
    }
};

class OnDemandUpdaterTest : public TestResources::LoggedTest, public ::testing::Test {
protected:
    // A service that names build 7 and a configuration with one content
    // server (which has no torrent). Given a build's manifest, the content
    // server serves it, and the service names its digest and the torrent's.
    void Serve(const std::string& manifest = "", const std::string& torrent = "") {
        // Nothing in these tests listens at the default content server address, so a torrent asked
        // for there cannot be had. The upper-case digests are replaced below when a manifest is
        // given.
        std::string cdn = "http://127.0.0.1:1/d", torrentDigest = kTorrent, manifestDigest = kManifest;
        if (!manifest.empty()) {
            // Both digests are taken from the real bytes, so that the served manifest and a
            // torrent file placed by the test agree with what the service names.
            manifestDigest = Md5Hex(manifest);
            torrentDigest = Md5Hex(torrent);
            // The servers start in the order content, configuration, service, since each later
            // text holds the address of the one before. Only the manifest is served here: a test
            // that needs the torrent writes it into the install itself.
            m_cdn.reset(new TestSupport::PatchServiceStub(
                "[]", "{\"/d/wowx-7-" + manifestDigest + ".mfil\": {\"body\": " + Json(manifest) + "}}"));
            cdn = m_cdn->Base() + "/d";
        }
        // Kept in a member because MarkComplete parses the same text into the product.
        m_config = "<c><version product=\"WoWx\"><server id=\"cdn\" url=\"" + cdn + "\"/></version></c>";
        m_documents.reset(new TestSupport::PatchServiceStub("[]", "{\"/c.xml\": {\"body\": " + Json(m_config) + "}}"));
        m_configUrl = m_documents->Base() + "/c.xml";
        // The fields are split by semicolons: configuration address, torrent digest, manifest
        // digest, build. The build is 7 in each test that calls Serve.
        const std::string answer = m_configUrl + ";" + torrentDigest + ";" + manifestDigest + ";7";
        // The answer is XML inside a JSON string, hence the quoting. Its first record belongs to
        // another program, so the updater has to pick the one for WoWx and enUS, the product and
        // locale set in MakeProduct.
        m_service.reset(new TestSupport::PatchServiceStub(
            "[{\"body\": " +
            Json("<version><record program=\"Rpnt\" component=\"Mac\">1</record><record program=\"WoWx\" "
                 "component=\"enUS\">" +
                 answer + "</record></version>") +
            "}]"));
    }

    // The installed build is whatever the bundle's Info.plist says: 6 is written as version
    // 1.0.0.6. It is set apart from the build configuration, so a test can vary either one alone.
    ProductRef MakeProduct(const std::string& patchUrl, int installedBuild) {
        ProductRef product(new Product("game", false));
        // The log messages name the product by "game", while the service record is found by this
        // name.
        product->product = "WoWx";
        product->updateMethod = "patch on demand";
        product->patchUrl = patchUrl;
        product->selectedLocale = "enUS";
        product->installDir = m_install.Path();
        product->manifestFilePath = "game.mfil";
        product->torrentFilePath = "game.torrent";
        product->binaryVersionPath = "Game.app";
        ::mkdir((m_install / "Game.app").c_str(), 0755);
        ::mkdir((m_install / "Game.app/Contents").c_str(), 0755);
        // The unnamed stream closes at the end of the statement, so the whole file is on disk
        // before the version info is given its path.
        std::ofstream(m_install / "Game.app/Contents/Info.plist")
            << "<plist><dict><key>CFBundleVersion</key><string>1.0.0." << installedBuild << "</string></dict></plist>";
        product->version.info.SetBinaryPath(product->GetBinaryVersionPath());
        return product;
    }

    // The build configuration the service names is the one the product
    // has, and its download and patching are done.
    void MarkComplete(Product& product) const {
        // Needs an earlier Serve() without a manifest: before it the address and text are empty,
        // and with a manifest the digests would differ from the two constants.
        product.buildConfig.configUrl = m_configUrl;
        HexToHash(kTorrent, product.buildConfig.torrentHash);
        HexToHash(kManifest, product.buildConfig.mfilHash);
        product.buildConfig.build = 7;
        product.buildConfig.LoadXml(m_config, "WoWx");
        product.version.downloadComplete = true;
        product.version.patchApplicationComplete = true;
    }

    // Waits before it reads, so the status is the final one. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    json::Object Run(OnDemandUpdater& updater) {
        EXPECT_TRUE(updater.Start());
        EXPECT_TRUE(updater.Wait());
        json::Object status;
        EXPECT_EQ(updater.GetStatus(status), 200);
        return status;
    }

    static double Number(json::Object& object, const char* name) { return object[name].CastTo<json::Number>().Value(); }
    static bool Has(const json::Object& object, const char* name) { return object.Find(name) != object.End(); }

    TestSupport::IsolatedHome m_home;
    TestSupport::TempDir m_install;
    // Null until Serve runs, and m_cdn stays null unless a manifest was given.
    std::unique_ptr<TestSupport::PatchServiceStub> m_cdn, m_documents, m_service;
    std::string m_config, m_configUrl;
};

// Build 7 is installed and named, and the stored configuration is marked complete, so the run ends
// at the comparison: one request to the service, nothing sized and nothing written.
TEST_F(OnDemandUpdaterTest, AnInstallAtTheCurrentBuildIsUpToDateWithoutADownload) {
    Serve();
    ProductRef product = MakeProduct(m_service->Url(), 7);
    MarkComplete(*product);
    NodeRef<OnDemandUpdater> updater(new OnDemandUpdater(product.Get()));
    EXPECT_STREQ(updater->TypeName(), "update");
    EXPECT_EQ(updater->Name(), "Update WoWx");
    json::Object status = Run(*updater);
    EXPECT_EQ(Number(status, "state"), 1004);
    EXPECT_EQ(Number(status, "progress"), 100);
    EXPECT_TRUE(status["playable"].CastTo<json::Boolean>().Value());
    EXPECT_FALSE(Has(status, "error"));
    EXPECT_FALSE(Has(status, "size")) << "nothing was sized";
    EXPECT_EQ(product->updateProgress, 100);
    EXPECT_EQ(updater->CurrentStep(), OnDemandUpdater::kStepUpToDate);
    EXPECT_EQ(m_service->Requests(), 1);
    EXPECT_NE(::access((m_install / "game.mfil").c_str(), F_OK), 0) << "no manifest request was written";
}

// The update's end shows only once its operation has ended: a repair asked
// for the moment the update says it is complete is granted.
TEST_F(OnDemandUpdaterTest, TheEndShowsOnlyOnceTheOperationHasEnded) {
    Serve();
    ProductRef product = MakeProduct(m_service->Url(), 7);
    MarkComplete(*product);
    NodeRef<OnDemandUpdater> updater(new OnDemandUpdater(product.Get()));
    // The helper records the state at the moment the operation is released, with -1 for no release
    // seen. The two checks on it thus demand a release that was seen and that came before state
    // 1004.
    const TestSupport::TaskEnd end =
        TestSupport::RunHoldingOperation(*updater, *product, kOperationUpdate, kOperationRepair);
    EXPECT_EQ(end.atEnd, 1004);
    EXPECT_NE(end.atRelease, -1) << "the operation was let go";
    EXPECT_NE(end.atRelease, 1004) << "the end showed while the operation was open";
    EXPECT_TRUE(end.nextGranted);
}

// A release rolled back: the installed build is above the one the service
// names, so the install is not current however complete it was.
TEST_F(OnDemandUpdaterTest, AnInstallAboveTheTargetBuildIsNotCurrent) {
    Serve();
    // The installed build, 8 instead of 7, is the only difference from the up-to-date test, so it
    // alone must send the update on.
    ProductRef product = MakeProduct(m_service->Url(), 8);
    MarkComplete(*product);
    NodeRef<OnDemandUpdater> updater(new OnDemandUpdater(product.Get()));
    json::Object status = Run(*updater);
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_EQ(Number(status, "error"), 2212) << "it went on to fetch the target build's torrent";
    EXPECT_FALSE(status["playable"].CastTo<json::Boolean>().Value());
    EXPECT_EQ(updater->CurrentStep(), OnDemandUpdater::kStepFailed);
    EXPECT_EQ(product->currentVersion, 7);
    EXPECT_EQ(::access((m_install / "game.mfil").c_str(), F_OK), 0) << "the target's manifest was asked for";
}

// The stub closes the connection without a reply. Although build 7 is installed, there is no
// target to compare it with, so the run fails and is not taken as up to date.
TEST_F(OnDemandUpdaterTest, NoAnswerFromTheService) {
    TestSupport::PatchServiceStub service("[{\"close\": true}]");
    ProductRef product = MakeProduct(service.Url(), 7);
    NodeRef<OnDemandUpdater> updater(new OnDemandUpdater(product.Get()));
    json::Object status = Run(*updater);
    EXPECT_EQ(Number(status, "error"), 2220);
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_NE(LogText("Logs/AgentErrors.log").find("OnDemandUpdater - Failed to get remote version info for 'game'."),
              std::string::npos);
}

// The manifest request is written before the torrent is fetched, so the file is there although the
// run then fails with 2212.
TEST_F(OnDemandUpdaterTest, AnOlderInstallWritesTheManifestRequestAndFailsWithoutItsTorrent) {
    Serve();
    ProductRef product = MakeProduct(m_service->Url(), 6);
    NodeRef<OnDemandUpdater> updater(new OnDemandUpdater(product.Get()));
    json::Object status = Run(*updater);
    EXPECT_EQ(Number(status, "error"), 2212);
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_FALSE(status["playable"].CastTo<json::Boolean>().Value());
    EXPECT_EQ(updater->CurrentStep(), OnDemandUpdater::kStepFailed);
    EXPECT_EQ(product->currentVersion, 7) << "the target build is the service's";
    // The text is compared byte for byte: CRLF line ends, a tab before the location, a slash added
    // to the server's address and no final line end. The name joins the product in lower case,
    // build 7 and the manifest digest.
    EXPECT_EQ(TestSupport::ReadText(m_install / "game.mfil"),
              "version=2\r\nserver=cdn\r\n\tlocation=http://127.0.0.1:1/d/\r\n"
              "manifest_partial=wowx-7-FFEEDDCCBBAA99887766554433221100.mfil");
    EXPECT_NE(LogText("Logs/AgentErrors.log").find("OnDemandUpdater - Failed to initialize update - 2212."),
              std::string::npos);
}

// The download never tells its files: past the engine wait the patcher
// gives up and the whole update fails with the patcher's end.
TEST_F(OnDemandUpdaterTest, ADownloadThatNeverTellsItsFilesFailsTheUpdateAfterTheEngineWait) {
    const std::string torrent = "torrent bytes";
    Serve("version=2", torrent);
    ProductRef product = MakeProduct(m_service->Url(), 6);
    // With the named digest already on disk the torrent need not be fetched, which lets the run
    // get as far as the patcher. Without this file it would end with 2212, before the engine wait
    // matters.
    std::ofstream(m_install / "game.torrent") << torrent;
    NodeRef<OnDemandUpdater> updater(new UpdaterWithASilentDownload(product.Get(), std::chrono::milliseconds(300)));
    ASSERT_TRUE(updater->Start());
    // Well within the default wait of ten minutes, whatever the load.
    const bool ended = TestSupport::Eventually([&] { return updater->HasFinished(); }, std::chrono::seconds(60));
    // Ends a run that is still waiting, so that the Wait below returns and the test fails instead
    // of hanging. The assertion comes after Wait, so that the task is over before the fixture
    // goes.
    if (!ended) updater->Cancel();
    EXPECT_TRUE(updater->Wait());
    ASSERT_TRUE(ended) << "the update waited past its engine wait";
    json::Object status;
    EXPECT_EQ(updater->GetStatus(status), 200);
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_EQ(Number(status, "error"), 2100);
    EXPECT_EQ(updater->CurrentStep(), OnDemandUpdater::kStepFailed);
    const std::string log = LogText("Logs/AgentErrors.log");
    EXPECT_NE(log.find("Patcher - the download did not tell its files in time."), std::string::npos) << log;
}

// The manifest's name is a link to a file outside the install. The run must stop with 2112, not
// reach the torrent's 2212, and leave that file's text and mode as they were.
TEST_F(OnDemandUpdaterTest, AManifestRequestNameThatIsALinkIsNotWrittenThrough) {
    Serve();
    ProductRef product = MakeProduct(m_service->Url(), 6);
    TestSupport::TempDir outside;
    const std::string victim = outside / "victim";
    std::ofstream(victim) << "kept";
    ::chmod(victim.c_str(), 0600);
    ASSERT_EQ(::symlink(victim.c_str(), (m_install / "game.mfil").c_str()), 0);
    NodeRef<OnDemandUpdater> updater(new OnDemandUpdater(product.Get()));
    json::Object status = Run(*updater);
    EXPECT_EQ(Number(status, "error"), 2112);
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_EQ(TestSupport::ReadText(victim), "kept");
    // stat follows links and tells of the file itself; the mask drops the file type bits and keeps
    // the permissions, still 0600.
    struct stat info = {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(OnDemandUpdaterTest, ATorrentWithTheExpectedDigestIsNotFetchedAgain) {
    TestSupport::TempDir dir;
    const std::string path = dir / "kept.torrent";
    std::ofstream(path) << "torrent bytes";
    uint8_t digest[16];
    Tarnwell::MD5::ComputeString("torrent bytes", digest);
    // A value that no measurement gives, so that it shows whether the call wrote a speed.
    int64_t speed = -1;
    EXPECT_TRUE(DownloadIfChanged(path, digest, {"http://127.0.0.1:1/none.torrent"}, &speed));
    EXPECT_EQ(speed, -1) << "no speed is measured";
    // Flipping one bit makes the file on disk count as changed. The call then turns to the
    // address, where nothing answers, and returns false.
    digest[0] ^= 1;
    EXPECT_FALSE(DownloadIfChanged(path, digest, {"http://127.0.0.1:1/none.torrent"}, &speed));
}

TEST(OnDemandUpdaterProgress, TheFractionOfEachStage) {
    // Work in seconds: installer (stage 0 only), downloader, patcher.
    const std::vector<double> work[3] = {{2}, {10, 20, 30}, {4, 6, 8}};
    // The total is 80 seconds. By stage, the three kinds of work add up to 2 + 10 + 4 = 16, 20 + 6
    // = 26 and 30 + 8 = 38.
    const double total = 2 + 10 + 20 + 30 + 4 + 6 + 8;
    // Earlier stages count in full, and live and download add the seconds done in the current one:
    // stage 1 with 1 and 5 gives (16 + 6) / 80. Sizing is 0 and both finished steps are 1,
    // whatever the work.
    struct Case {
        const char* name;
        int32_t step;
        double live, download;
        // Seconds already done at an earlier start, by stage. They come off both sides: 3 + 17 -
        // 10 over 80 - 10. A baseline of 10 against 2 seconds done is ignored, giving 2 / 80. The
        // last row's baseline is the whole 80, which leaves nothing to divide by, and gives 1.
        std::vector<double> recorded;
        double fraction;
    } cases[] = {
        {"sizing", OnDemandUpdater::kStepSizing, 5, 5, {}, 0},
        {"stage 0", OnDemandUpdater::kStepStage0, 3, 7, {}, 10 / total},
        {"stage 1 counts stage 0 done", OnDemandUpdater::kStepStage1, 1, 5, {}, (16 + 6) / total},
        {"stage 2", OnDemandUpdater::kStepStage2, 0, 0, {}, 42 / total},
        {"finished", OnDemandUpdater::kStepFinished, 0, 0, {}, 1},
        {"up to date", OnDemandUpdater::kStepUpToDate, 0, 0, {}, 1},
        {"a recorded baseline", OnDemandUpdater::kStepStage0, 3, 17, {10}, 10 / (total - 10)},
        {"a baseline above the work done is dropped", OnDemandUpdater::kStepStage0, 1, 1, {10}, 2 / total},
        {"a baseline of all the work", OnDemandUpdater::kStepStage2, 0, 0, {16, 26, 38}, 1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(OnDemandUpdater::Fraction(c.step, work, total, c.live, c.download, c.recorded), c.fraction)
            << c.name;
}

TEST(OnDemandUpdaterState, ADownloadProblemHoldsTheUpdateUpWithoutFailingIt) {
    const int applying = Code(TaskState::kApplying), impeded = Code(TaskState::kImpeded),
              failed = Code(TaskState::kFailed), complete = Code(TaskState::kComplete);
    // Codes 800 to 808 only hold up an update that is under way, and clearing them returns it to
    // applying. The rows at 800, 808 and 809 pin both ends of that range. Complete and failed are
    // final, so a late 803 does not turn a failure into a hold-up.
    struct Case {
        const char* name;
        int state, error, reported;
    } cases[] = {
        {"no error", applying, 0, applying},
        {"no peers or seeds", applying, 803, impeded},
        {"the first download problem", applying, 800, impeded},
        {"the last download problem", impeded, 808, impeded},
        {"the problem cleared", impeded, 0, applying},
        {"a download error", applying, 2213, failed},
        {"a download error while impeded", impeded, 2213, failed},
        {"just past the problems", applying, 809, failed},
        {"the update's own error", applying, 2100, failed},
        {"a finished update", complete, 0, complete},
        {"a failed update keeps its state", failed, 803, failed},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportedState(c.state, c.error), c.reported) << c.name;
}

// How a run ends, as a client then reads it: a download problem that passed
// leaves no error behind a finished update; one that never cleared fails the
// update rather than stopping it.
TEST(OnDemandUpdaterState, ARunEndsCompleteFailedOrStopped) {
    struct Case {
        const char* name;
        int32_t step, error, reported, reportedError;
    } cases[] = {
        {"finished", OnDemandUpdater::kStepFinished, 0, 1004, 0},
        {"finished after a passing download problem", OnDemandUpdater::kStepFinished, 803, 1004, 0},
        {"up to date after a download problem", OnDemandUpdater::kStepUpToDate, 800, 1004, 0},
        {"finished with an error of its own", OnDemandUpdater::kStepFinished, 2100, 1200, 2100},
        {"ended by a problem that never cleared", OnDemandUpdater::kStepFailed, 808, 1200, 808},
        {"ended by a download error", OnDemandUpdater::kStepFailed, 2212, 1200, 2212},
        {"stopped on the way", OnDemandUpdater::kStepStage0, 0, 1202, 0},
    };
    for (const Case& c : cases) {
        // Both functions are applied in turn, since the state alone does not tell the outcome.
        // Step finished with 803 drops the error and reads 1004; step failed with 808 keeps it and
        // reads 1200, not impeded. No error at an unfinished step means stopped, 1202.
        const RunEnd end = EndOfRun(c.step, c.error);
        EXPECT_EQ(ReportedState(end.state, end.error), c.reported) << c.name;
        EXPECT_EQ(end.error, c.reportedError) << c.name;
    }
}

}  // namespace
