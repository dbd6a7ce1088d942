/*
 * Tests the updater that compares an installed build with the one a patch service names and
 * downloads a torrent when the service's build is newer. ToolReply writes the service's answer,
 * MakeBundle fakes the installed version and Run takes a task from start to final status. The
 * cases cover the up-to-date path, the failures of a check, the choice between incremental and
 * full download, and the Agent's own updater, which keeps running between checks. At the end the
 * signature check on update payloads is tested with good, foreign, missing and damaged signatures.
 */
#include "Agent/Updates/Tasks/SimpleUpdater.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Agent/Products/TaskEndProbe.h"
#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/TestResources.h"
#include "Support/PatchServiceStub.h"

using namespace Agent;

namespace {

// Escapes quotes and backslashes and nothing else, so the text must be free of line breaks. The
// unnamed namespace keeps it apart from the function of the same name in the repair tests.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The value holds fields split by semicolons: incremental torrent, full torrent, latest build and
// the build the incremental patch starts from, then one more. An empty first field offers no
// incremental patch.
std::string ToolReply(const char* program, const std::string& value) {
    return "[{\"body\": " +
           Json(std::string("<version><record program=\"Rpnt\" component=\"Mac\">1</record><record program=\"") +
                program + "\" component=\"Mac\">" + value + "</record></version>") +
           "}]";
}

// The folders are made one level at a time, as mkdir creates no parents. If they exist already the
// calls fail without harm and the plist is written anew, so a later case can change the version in
// the same place.
void MakeBundle(const std::string& bundle, const char* version) {
    ::mkdir(bundle.c_str(), 0755);
    ::mkdir((bundle + "/Contents").c_str(), 0755);
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" << version
        << "</string></dict></plist>";
}

// Entries in the private temporary folder of the update downloads.
int TempEntries(const TestSupport::TempDir& home) {
    // A folder that was never created counts as zero, so a check that downloads nothing and one
    // that tidies up after itself look the same here.
    DIR* dir = ::opendir((home / "tmp/Tarnwell").c_str());
    if (!dir) return 0;
    int count = 0;
    // The rfind with position 0 is a prefix test: names that start with AgentUpdate_ count, and
    // the dot entries do not.
    while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name).rfind("AgentUpdate_", 0) == 0) ++count;
    ::closedir(dir);
    return count;
}

class SimpleUpdaterTest : public TestResources::LoggedTest, public ::testing::Test {
protected:
    // The home folder doubles as the install folder. A null installedVersion leaves out Game.app,
    // which gives a product whose version cannot be read.
    ProductRef MakeProduct(const std::string& patchUrl, const char* installedVersion) {
        ProductRef product(new Product("game", false));
        product->product = "WoWx";
        product->updateMethod = "simple update";
        product->patchUrl = patchUrl;
        product->installDir = m_home.Dir().Path();
        product->binaryVersionPath = "Game.app";
        if (installedVersion) MakeBundle(m_home.Dir() / "Game.app", installedVersion);
        return product;
    }

    // Takes over the raw pointer, so pass a freshly created updater and do not keep it.
    json::Object Run(IAsyncHandler* updater) {
        AsyncHandlerPtr task(updater);
        EXPECT_TRUE(task->Start());
        EXPECT_TRUE(task->Wait());
        json::Object status;
        EXPECT_EQ(task->GetStatus(status), 200);
        return status;
    }

    // Tells a missing member from one that is present with some value, which Number cannot do.
    static bool Has(const json::Object& object, const char* name) { return object.Find(name) != object.End(); }
    static double Number(json::Object& object, const char* name) { return object[name].CastTo<json::Number>().Value(); }

    // The logs' home is the logged test's; HOME and the temporary base are these.
    TestSupport::IsolatedHome m_home;
};

TEST_F(SimpleUpdaterTest, OnlySimpleAndClientUpdatesGetAnUpdater) {
    ProductRef product = MakeProduct("http://127.0.0.1:1/patch", nullptr);
    // The mixed case of "Client Update" shows that the method is matched without regard to case.
    // For other methods the factory returns an empty handler.
    struct Case {
        const char* method;
        bool made;
    } cases[] = {
        {"simple update", true}, {"Client Update", true}, {"patch on demand", false}, {"manual update", false}};
    for (const Case& c : cases) {
        product->updateMethod = c.method;
        AsyncHandlerPtr task(CreateSimpleUpdater(product.Get()));
        EXPECT_EQ(static_cast<bool>(task), c.made) << c.method;
        if (task) {
            EXPECT_EQ(task->Name(), "Update WoWx");
            EXPECT_STREQ(task->TypeName(), "simple_update");
        }
    }
    // The channel name is matched without regard to case too. An unknown name and a null pointer
    // both fall back to AgtC.
    EXPECT_STREQ(GetAgentProgramCode("Retail"), "Agnt");
    EXPECT_STREQ(GetAgentProgramCode("BETA"), "AgtB");
    EXPECT_STREQ(GetAgentProgramCode("ptr"), "AgtP");
    EXPECT_STREQ(GetAgentProgramCode("other"), "AgtC");
    EXPECT_STREQ(GetAgentProgramCode(nullptr), "AgtC");
}

TEST_F(SimpleUpdaterTest, AnUpToDateProductBecomesPlayableWithoutADownload) {
    TestSupport::PatchServiceStub service(
        ToolReply("WoWx", "http://127.0.0.1:1/i.torrent;http://127.0.0.1:1/f.torrent;5;4;1"));
    ProductRef product = MakeProduct(service.Url(), "1.0.0.5");
    json::Object status = Run(CreateSimpleUpdater(product.Get()));
    EXPECT_EQ(Number(status, "state"), 1004);
    EXPECT_FALSE(Has(status, "error"));
    EXPECT_FALSE(Has(status, "critical_update"));
    // Being up to date is not the same as having applied an update, so this member has to be
    // missing as well.
    EXPECT_FALSE(Has(status, "update_applied"));
    EXPECT_TRUE(status["playable"].CastTo<json::Boolean>().Value());
    EXPECT_TRUE(product->playable);
    // The request carries the installed build, the last number of the bundle's version, and not
    // the whole version text.
    EXPECT_NE(service.Body(0).find("<record program=\"WoWx\" component=\"Mac\" version=\"5\" />"), std::string::npos);
    EXPECT_EQ(TempEntries(m_home.Dir()), 0);
}

// Installed build 5 against the latest build the service names: an older or
// equal latest build is up to date, a newer one is fetched (here from a
// server that has nothing, so the download fails).
TEST_F(SimpleUpdaterTest, OnlyANewerRemoteBuildIsFetched) {
    TestSupport::PatchServiceStub files("[]", "{}");  // every GET answers 404
    const struct {
        int latest;
        int state;
    } cases[] = {{4, 1004}, {5, 1004}, {6, 1200}};
    for (const auto& c : cases) {
        // The empty first field rules out the incremental patch, so a failure can come from the
        // full torrent alone.
        TestSupport::PatchServiceStub service(
            ToolReply("WoWx", ";" + files.Base() + "/f.torrent;" + std::to_string(c.latest) + ";4;1"));
        ProductRef product = MakeProduct(service.Url(), "1.0.0.5");
        json::Object status = Run(CreateSimpleUpdater(product.Get()));
        EXPECT_EQ(Number(status, "state"), c.state) << c.latest;
        // The product's playable flag has to follow the state: set for builds 4 and 5, clear after
        // the failed fetch of build 6.
        EXPECT_EQ(product->playable, c.state == 1004) << c.latest;
        if (c.state == 1200) EXPECT_EQ(Number(status, "error"), 2212) << c.latest;
        else EXPECT_FALSE(Has(status, "error")) << c.latest;
    }
}

TEST_F(SimpleUpdaterTest, FailuresOfOneCheck) {
    TestSupport::PatchServiceStub files("[]", "{}");  // every GET answers 404
    // The answers given name build 6 against the installed 5, so a download is due. An address
    // that does not end in .torrent, or has no name before that suffix, stops with 2112 before the
    // transfer; a proper name that the server lacks gives 2212.
    struct Case {
        const char* name;
        std::string reply;
        int error;
        const char* log;
    } cases[] = {
        {"no answer", "[{\"close\": true}]", 2220, "UpdaterImpl - Failed to get remote version info for 'WoWx'."},
        {"no torrent name", ToolReply("WoWx", files.Base() + "/i.bin;" + files.Base() + "/f.zip;6;5;1"), 2112,
         "UpdaterImpl - Failed to write."},
        {"only a suffix", ToolReply("WoWx", ";" + files.Base() + "/.torrent;6;5;1"), 2112,
         "UpdaterImpl - Failed to write."},
        {"torrent missing", ToolReply("WoWx", ";" + files.Base() + "/f.torrent;6;5;1"), 2212,
         "UpdaterImpl - Failed to download ("},
    };
    for (const Case& c : cases) {
        TestSupport::PatchServiceStub service(c.reply);
        ProductRef product = MakeProduct(service.Url(), "1.0.0.5");
        json::Object status = Run(CreateSimpleUpdater(product.Get()));
        EXPECT_EQ(Number(status, "state"), 1200) << c.name;
        EXPECT_EQ(Number(status, "error"), c.error) << c.name;
        EXPECT_FALSE(status["playable"].CastTo<json::Boolean>().Value()) << c.name;
        EXPECT_NE(LogText("Logs/AgentErrors.log").find(c.log), std::string::npos) << c.name;
        // Holds for failures before and during the transfer alike, so the clean-up must not depend
        // on how far the check came.
        EXPECT_EQ(TempEntries(m_home.Dir()), 0) << c.name << ": the temporary folder is removed";
    }
    // The downloads' folders lie in the private temporary base.
    struct stat info;
    // lstat does not follow links, so a symbolic link in place of the folder would fail the
    // directory check. The folder must belong to this user and be closed to others.
    ASSERT_EQ(::lstat((m_home.Dir() / "tmp/Tarnwell").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

TEST_F(SimpleUpdaterTest, TheIncrementalPatchOnlyFromItsBaseAndTheFullDownloadAfterIt) {
    // The installed build is 5 and the latest is 6 in both cases. An incremental patch from base 5
    // fits and is tried first; one from base 4 does not and must be skipped.
    struct Case {
        const char* name;
        const char* base;
        bool incremental;
    } cases[] = {{"from the installed build", "5", true}, {"from another build", "4", false}};
    // The log runs on over the cases: count the attempts each case added.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after the last hit, which cannot find the same hit
        // twice, and ends at npos.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    size_t incremental = 0, full = 0;
    for (const Case& c : cases) {
        // Nothing is expected to listen at these addresses, so both kinds of download fail and the
        // fallback from incremental to full can be seen in the log.
        TestSupport::PatchServiceStub service(ToolReply(
            "WoWx", "http://127.0.0.1:1/i.torrent;http://127.0.0.1:1/f.torrent;6;" + std::string(c.base) + ";1"));
        ProductRef product = MakeProduct(service.Url(), "1.0.0.5");
        json::Object status = Run(CreateSimpleUpdater(product.Get()));
        EXPECT_EQ(Number(status, "error"), 2212) << c.name;
        const std::string log = LogText("Logs/Agent.log");
        const size_t nowIncremental = count(log, "Incremental patch:\n\t-source url: http://127.0.0.1:1/i.torrent");
        const size_t nowFull = count(log, "Full download patch:\n\t-source url: http://127.0.0.1:1/f.torrent");
        // The totals run over the whole log, so the difference to the previous case is what
        // counts: 1 then 0 for the incremental patch, 1 and 1 for the full one.
        EXPECT_EQ(nowIncremental - incremental, c.incremental ? 1u : 0u) << c.name;
        EXPECT_EQ(nowFull - full, 1u) << c.name << ": the full download follows in the same check";
        incremental = nowIncremental;
        full = nowFull;
        EXPECT_EQ(TempEntries(m_home.Dir()), 0) << c.name;
    }
}

// An update's end shows only once its operation has ended: a repair asked
// for the moment the update says it is complete or failed is granted.
TEST_F(SimpleUpdaterTest, TheEndShowsOnlyOnceTheOperationHasEnded) {
    const struct {
        const char* name;
        const char* installed;
        int end;
    } cases[] = {{"up to date", "1.0.0.5", 1004}, {"no newer build fetched", "1.0.0.4", 1200}};
    TestSupport::PatchServiceStub files("[]", "{}");  // every GET answers 404
    for (const auto& c : cases) {
        TestSupport::PatchServiceStub service(ToolReply("WoWx", ";" + files.Base() + "/f.torrent;5;4;1"));
        ProductRef product = MakeProduct(service.Url(), c.installed);
        AsyncHandlerPtr task(CreateSimpleUpdater(product.Get()));
        // Asks for a repair as soon as the end shows. The state seen at the release must be a real
        // one, not -1, and must not yet be the final state.
        const TestSupport::TaskEnd end =
            TestSupport::RunHoldingOperation(*task, *product, kOperationUpdate, kOperationRepair);
        EXPECT_EQ(end.atEnd, c.end) << c.name;
        EXPECT_NE(end.atRelease, -1) << c.name << ": the operation was let go";
        EXPECT_NE(end.atRelease, c.end) << c.name << ": the end showed while the operation was open";
        EXPECT_TRUE(end.nextGranted) << c.name;
    }
}

TEST_F(SimpleUpdaterTest, AnUnreadableInstallIsACriticalUpdate) {
    TestSupport::PatchServiceStub service(ToolReply("WoWx", ";http://127.0.0.1:1/f.zip;6;5;1"));
    // The null version means no Game.app is written, so there is no build to compare with the
    // latest.
    ProductRef product = MakeProduct(service.Url(), nullptr);
    json::Object status = Run(CreateSimpleUpdater(product.Get()));
    EXPECT_TRUE(status["critical_update"].CastTo<json::Boolean>().Value());
    // Nothing readable is installed: the service is asked with build 1.
    EXPECT_NE(service.Body(0).find("<record program=\"WoWx\" component=\"Mac\" version=\"1\" />"), std::string::npos);
}

TEST_F(SimpleUpdaterTest, TheAgentWaitsForItsNextCheckAndAStopEndsTheWait) {
    // The bundle path does not exist and the service address does not answer, so the first check
    // fails quickly and the updater goes on to its wait.
    AsyncHandlerPtr task(CreateAgentSelfUpdater("http://127.0.0.1:1/patch", "/nowhere/Agent.app", "retail"));
    EXPECT_EQ(task->Name(), "Agent Self Update");
    ASSERT_TRUE(task->Start());
    json::Object status;
    ASSERT_TRUE(TestSupport::Eventually([&] {
        // A fresh object for each poll keeps members of an earlier status from being taken for
        // current ones.
        status = json::Object();
        task->GetStatus(status);
        // A failed check leaves the Agent in state 1004 with the error beside it, whereas a
        // product's updater ends in 1200. Waiting for both members together skips the states in
        // between.
        return Has(status, "error") && Number(status, "state") == 1004;
    }));
    EXPECT_EQ(Number(status, "error"), 2220);
    EXPECT_TRUE(task->IsRunning()) << "the Agent keeps checking every hour";
    // The time is taken before Cancel, and Wait must return within 5 seconds: the stop has to wake
    // the hourly wait instead of sitting it out.
    const auto before = std::chrono::steady_clock::now();
    task->Cancel();
    EXPECT_TRUE(task->Wait());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // Cancelling the updater must end this task alone and not ask the whole Agent to shut down.
    EXPECT_FALSE(GetShutdownState().IsShutdownRequested());
}

}  // namespace

#include "Agent/Updates/SignedArchiveFixture.h"

namespace {

TEST(PayloadAuthenticationTest, OnlyThePublishersSignaturePasses) {
    UpdatesFixture::SigningKeys& keys = UpdatesFixture::SigningKeys::Shared();
    ASSERT_TRUE(keys.Ok());
    TestSupport::TempDir dir;
    const std::string path = dir / "agent-2";
    // A null key writes an archive without a signature. Flip damages an archive that was signed
    // correctly, so the content check is tested apart from the key check.
    struct Case {
        const char* name;
        const SignatureTool::TestKey* key;
        bool flip;
        bool authentic;
    } cases[] = {
        {"publisher", &keys.Publisher(), false, true},
        {"another key", &keys.Other(), false, false},
        {"unsigned", nullptr, false, false},
        {"one flipped byte", &keys.Publisher(), true, false},
    };
    for (const Case& c : cases) {
        // The same path is written anew for each case, so a result cannot come from an earlier
        // archive as long as the write succeeds, which is why this is an ASSERT.
        ASSERT_TRUE(keys.WriteArchive(path, {{"Agent.app/Contents/Info.plist", "<plist/>"}}, c.key)) << c.name;
        if (c.flip) {
            auto bytes = KvrrefFixture::ReadFile(path);
            // Flips a single bit of the middle byte, which keeps the length and both ends of the
            // archive as they were.
            bytes[bytes.size() / 2] ^= 0x40;
            KvrrefFixture::WriteFile(path, bytes);
        }
        EXPECT_EQ(Agent::IsAuthenticPayload(path), c.authentic) << c.name;
    }
    // A path that does not exist and a path that is a directory must both give false instead of
    // counting as having nothing to object to.
    EXPECT_FALSE(Agent::IsAuthenticPayload(dir / "missing"));
    EXPECT_FALSE(Agent::IsAuthenticPayload(dir.Path()));
}

}  // namespace
