/*
 * Runs the on-demand repair task against local stub servers and checks the state, error code, log
 * and manifest file it leaves behind. Serve sets up two stubs: one hands out a configuration
 * document, the other a version answer that points to it. MakeProduct ties a product to a service
 * and a temporary install folder, and Run starts the task, waits for it and returns its status.
 * The runs here all end in state 1200, so the error code and the log tell how far the task came.
 */
#include "Agent/Updates/Tasks/RepairTask.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Agent/Products/TaskEndProbe.h"
#include "Agent/Service/TestResources.h"
#include "Agent/Updates/SignedArchiveFixture.h"
#include "Support/PatchServiceStub.h"

using namespace Agent;

namespace {

// Quotes the text as a JSON string, escaping quotes and backslashes alone: a"b becomes "a\"b".
// Control characters pass through as they are, so the text must not contain line breaks.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The two values differ so that a mix-up of their fields would show: kManifest has to reappear in
// the name inside the manifest request.
const char* kTorrent = "00112233445566778899AABBCCDDEEFF";
const char* kManifest = "FFEEDDCCBBAA99887766554433221100";

class RepairTaskTest : public TestResources::LoggedTest, public ::testing::Test {
protected:
    // A patch service that names a configuration document with the servers.
    void Serve(const std::string& servers) {
        const std::string config = "<c><version product=\"WoWx\">" + servers + "</version></c>";
        // The document stub comes first because its address goes into the version answer below.
        // Both stubs are members, so they go on serving after this method returns; a second call
        // replaces them.
        m_documents.reset(new TestSupport::PatchServiceStub("[]", "{\"/c.xml\": {\"body\": " + Json(config) + "}}"));
        // The answer is a list split by semicolons: configuration address, torrent value, manifest
        // value and build. The last field, 77, must end up as the product's currentVersion.
        const std::string answer = m_documents->Base() + "/c.xml;" + kTorrent + ";" + kManifest + ";77";
        m_service.reset(new TestSupport::PatchServiceStub(
            "[{\"body\": " +
            Json("<version><record program=\"Rpnt\" component=\"Mac\">1</record><record program=\"WoWx\" "
                 "component=\"enUS\">" +
                 answer + "</record></version>") +
            "}]"));
    }

    // The install folder and manifestFilePath together give game.mfil in m_install, the file the
    // manifest test reads. The locale enUS matches the component of the record that Serve sends.
    ProductRef MakeProduct(const std::string& patchUrl) {
        ProductRef product(new Product("game", false));
        product->product = "WoWx";
        product->updaterProduct = "av";
        product->updateMethod = "patch on demand";
        product->patchUrl = patchUrl;
        product->selectedLocale = "enUS";
        product->installDir = m_install.Path();
        product->manifestFilePath = "game.mfil";
        return product;
    }

    json::Object Run(Product* product) {
        AsyncHandlerPtr task(new HDFileRepairOnDemand(product));
        EXPECT_STREQ(task->TypeName(), "hdfile_repairondemand");
        EXPECT_EQ(task->Name(), "AgentRepair");
        EXPECT_TRUE(task->Start());
        // The status is read after Wait, so it holds the final state and not a passing one.
        EXPECT_TRUE(task->Wait());
        json::Object status;
        EXPECT_EQ(task->GetStatus(status), 200);
        return status;
    }

    static double Number(json::Object& object, const char* name) { return object[name].CastTo<json::Number>().Value(); }

    TestSupport::IsolatedHome m_home;
    TestSupport::TempDir m_install;
    std::unique_ptr<TestSupport::PatchServiceStub> m_documents, m_service;
};

TEST_F(RepairTaskTest, NoAnswerFromTheService) {
    TestSupport::PatchServiceStub service("[{\"close\": true}]");
    ProductRef product = MakeProduct(service.Url());
    // A missing game folder is logged, but the code reported is 2220, the one for a service that
    // does not answer.
    product->installDir = m_install / "gone";
    json::Object status = Run(product.Get());
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_EQ(Number(status, "error"), 2220);
    EXPECT_EQ(Number(status, "progress"), 0);
    const std::string log = LogText("Logs/AgentErrors.log");
    EXPECT_NE(log.find("HDFileRepairOnDemand - Game folder does not exist."), std::string::npos) << log;
    EXPECT_NE(log.find("HDFileRepairOnDemand - Failed to use LDAP."), std::string::npos) << log;
}

TEST_F(RepairTaskTest, WritesTheManifestRequestOfTheNewBuild) {
    // In the first case the address ending in /x gains a slash while /y/ keeps its single one.
    // Without servers the request shrinks to the version line and the manifest line. The product
    // code is written in lower case, and no line break follows the last line.
    struct Case {
        const char* servers;
        std::string request;
    } cases[] = {
        {"<server id=\"a\" url=\"http://127.0.0.1:9/x\"/><server id=\"b\" url=\"http://127.0.0.1:9/y/\"/>",
         "version=2\r\nserver=a\r\n\tlocation=http://127.0.0.1:9/x/\r\nserver=b\r\n\tlocation=http://127.0.0.1:9/y/\r\n"
         "manifest_partial=wowx-77-FFEEDDCCBBAA99887766554433221100.mfil"},
        {"", "version=2\r\nmanifest_partial=wowx-77-FFEEDDCCBBAA99887766554433221100.mfil"},
    };
    for (const Case& c : cases) {
        Serve(c.servers);
        ProductRef product = MakeProduct(m_service->Url());
        json::Object status = Run(product.Get());
        // Both cases write the same game.mfil, so the exact comparison also proves that the
        // shorter second request leaves nothing of the first behind.
        EXPECT_EQ(TestSupport::ReadText(m_install / "game.mfil"), c.request);
        EXPECT_EQ(product->currentVersion, 77);
        for (const auto& server : product->buildConfig.servers) EXPECT_EQ(server.url.back(), '/');
        // This installer finds no tables for the product beside the folder.
        EXPECT_EQ(Number(status, "state"), 1200);
        EXPECT_EQ(Number(status, "error"), 2110);
    }
    EXPECT_NE(LogText("Logs/AgentErrors.log").find("HDFileRepairOnDemand - Failed to write."), std::string::npos);
}

// A repair's end shows only once its operation has ended: an update asked
// for the moment the repair says it ended is granted.
TEST_F(RepairTaskTest, TheEndShowsOnlyOnceTheOperationHasEnded) {
    TestSupport::PatchServiceStub silent("[{\"close\": true}]");
    Serve("");
    // One case fails at the service and the other in the installer, so both an early and a late
    // way out are covered.
    const struct {
        const char* name;
        std::string patchUrl;
    } cases[] = {{"no answer", silent.Url()}, {"the installer failed", m_service->Url()}};
    for (const auto& c : cases) {
        ProductRef product = MakeProduct(c.patchUrl);
        AsyncHandlerPtr task(new HDFileRepairOnDemand(product.Get()));
        // Runs the task under its repair operation and asks for an update operation next.
        // atRelease is the state seen when the operation was let go, with -1 for never; atEnd is
        // the final state.
        const TestSupport::TaskEnd end =
            TestSupport::RunHoldingOperation(*task, *product, kOperationRepair, kOperationUpdate);
        EXPECT_EQ(end.atEnd, 1200) << c.name;
        EXPECT_NE(end.atRelease, -1) << c.name << ": the operation was let go";
        EXPECT_NE(end.atRelease, 1200) << c.name << ": the end showed while the operation was open";
        EXPECT_TRUE(end.nextGranted) << c.name;
    }
}

TEST_F(RepairTaskTest, UnsignedUpdatesNeverReachTheInstaller) {
    UpdatesFixture::SigningKeys& keys = UpdatesFixture::SigningKeys::Shared();
    ASSERT_TRUE(keys.Ok());
    ::mkdir((m_install / "Updates").c_str(), 0755);
    // The folder is changed step by step: one archive signed by the publisher passes, a loose XML
    // file beside it fails the folder, and so does a second archive signed with another key.
    ASSERT_TRUE(keys.WriteArchive(m_install / "Updates/patch-1.kvr", {{"a", "a"}}, &keys.Publisher()));
    EXPECT_TRUE(AreUpdatesAuthentic(m_install / "Updates"));
    std::ofstream(m_install / "Updates/InstallerFileList.xml") << "<multipass_install/>";
    EXPECT_FALSE(AreUpdatesAuthentic(m_install / "Updates"));
    ::unlink((m_install / "Updates/InstallerFileList.xml").c_str());
    ASSERT_TRUE(keys.WriteArchive(m_install / "Updates/patch-2.kvr", {{"a", "a"}}, &keys.Other()));
    EXPECT_FALSE(AreUpdatesAuthentic(m_install / "Updates"));

    // patch-2.kvr is still in place, so the repair must stop with 2600 and not reach the
    // installer's 2110.
    Serve("");
    ProductRef product = MakeProduct(m_service->Url());
    json::Object status = Run(product.Get());
    EXPECT_EQ(Number(status, "state"), 1200);
    EXPECT_EQ(Number(status, "error"), 2600);
    const std::string log = LogText("Logs/AgentErrors.log");
    EXPECT_NE(log.find("HDFileRepairOnDemand - An update archive is not signed"), std::string::npos) << log;
    // The manifest test shows that this message appears when the installer runs and fails, so its
    // absence means the installer was not reached.
    EXPECT_EQ(log.find("Failed to write."), std::string::npos) << "the installer did not run";
}

}  // namespace
