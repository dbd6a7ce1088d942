// The installer's streaming manifest through the real patch-service path:
// a stub on 127.0.0.1 answers the version query and serves the product
// configuration; the text must come out exactly, and a configuration that
// lives elsewhere is not fetched.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/StreamingManifestOperation.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Products/Install/StreamingManifestSource.h"
#include "Agent/Products/ProductsRegistration.h"
#include "Support/PatchServiceStub.h"
#include "Support/TestSupport.h"

namespace {

using namespace Agent::Installer;

// Quotes text as a JSON string: id="one" becomes id=\"one\". Only quotes and backslashes are
// escaped, so text with line breaks or other control characters must not be passed in.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The first url lacks the closing slash and the second has it. Both locations in the manifest are
// expected to end in exactly one.
const char* kDocument =
    "<config><version product=\"WoWx\">"
    "<server id=\"one\" url=\"http://127.0.0.1:9/a\"/><server id=\"two\" url=\"http://127.0.0.1:9/b/\"/>"
    "</version></config>";

// Supplies the engine with a product that has a component blueprint; everything else stays as the
// base class answers it.
class BlueprintProduct : public BaseProductSpecific {
public:
    Version::BlueprintRegistry* GetComponentBlueprint() override { return Version::GetBlueprints(0); }
};

class StreamingManifestSource : public InstallerTest::CleanInstaller {
protected:
    // The base prepares the installer's state first, then the product is filled in. The code and
    // locale set here equal the program and component of the second record in Reply, which is how
    // the answer for this product is found.
    void SetUp() override {
        CleanInstaller::SetUp();
        GetInstallerEngine().SetProduct(std::unique_ptr<BaseProductSpecific>(new BlueprintProduct()));
        GetSymbols().Set("LdapProductCode", "WoWx");
        GetSymbols().Set("LdapProductVariant", "1");
        GetInstallerProductData().Set("ProductLocaleCode", "enUS");
        Agent::UseStreamingManifestSource();
    }
    void TearDown() override {
        // The source is shared by the whole process, so it is taken out before other tests run.
        SetStreamingManifestSource(nullptr);
        CleanInstaller::TearDown();
    }
    // The answer for the product's record names the configuration at `configUrl`.
    static std::string Reply(const std::string& configUrl) {
        // The last two fields of the product's record end up in the manifest's name: TT;MM;42 for
        // WoWx gives wowx-42-MM.mfil, with the product in lower case. The Rpnt record comes first,
        // so taking merely the first record would give a wrong name.
        const std::string reply =
            "<version><record program=\"Rpnt\" component=\"Win\">x;y;z;1</record>"
            "<record program=\"WoWx\" component=\"enUS\">" +
            configUrl + ";TT;MM;42</record></version>";
        return "[{\"body\": " + Json(reply) + "}]";
    }
    static std::string Documents() { return std::string("{\"/c.xml\": {\"body\": ") + Json(kDocument) + "}}"; }

    // The stub speaks plain HTTP. As a member this is set before SetUp runs and lasts until the
    // test is over.
    TestSupport::ScopedEnv m_plain{"TARNWELL_ALLOW_PLAIN_HTTP", "1"};
};

TEST_F(StreamingManifestSource, WritesTheServersAndPartialManifestOfTheAnswer) {
    // The reply carries @BASE@ for the stub to replace, as its address is not known before it is
    // constructed.
    TestSupport::PatchServiceStub service(Reply("@BASE@/c.xml"), Documents());
    GetSymbols().Set("LdapPatchUrl", service.Url().c_str());
    std::string text;
    ASSERT_FALSE(CreateStreamingManifest::GetStreamingManifestContents(text).IsError());
    EXPECT_EQ(text,
              "version=2\r\nserver=one\r\n\tlocation=http://127.0.0.1:9/a/\r\n"
              "server=two\r\n\tlocation=http://127.0.0.1:9/b/\r\nmanifest_partial=wowx-42-MM.mfil");
    // The server lines above can only come from /c.xml, yet the count is 1: it covers the version
    // query and not the fetch of the configuration.
    ASSERT_EQ(service.Requests(), 1);
    // Both records, the variant where the version request carries it.
    const std::string body = service.Body(0);
    EXPECT_NE(body.find("Rpnt"), std::string::npos) << body;
    EXPECT_NE(body.find("enUS"), std::string::npos) << body;
    // Kept for the run: a second ask does not reach the service.
    ASSERT_FALSE(CreateStreamingManifest::GetStreamingManifestContents(text).IsError());
    EXPECT_EQ(service.Requests(), 1);
}

// Not only the install task: every installer run of an Agent whose products
// area is registered (a repair or an update right after the start) asks the
// service.
TEST_F(StreamingManifestSource, TheProductsAreaGivesEveryInstallerRunTheService) {
    // SetUp has already installed the source; it is removed so that only the registration can have
    // brought it back.
    SetStreamingManifestSource(nullptr);
    Agent::RegisterProductsArea();
    TestSupport::PatchServiceStub service(Reply("@BASE@/c.xml"), Documents());
    GetSymbols().Set("LdapPatchUrl", service.Url().c_str());
    std::string text;
    ASSERT_FALSE(CreateStreamingManifest::GetStreamingManifestContents(text).IsError());
    EXPECT_NE(text.find("manifest_partial=wowx-42-MM.mfil"), std::string::npos) << text;
    EXPECT_EQ(service.Requests(), 1);
}

TEST_F(StreamingManifestSource, ConfigurationsOutsideTheServiceAreNotFetched) {
    // This second stub does serve the document, so a fetch from it would succeed and add server
    // lines to the text. Their absence is what proves that nothing was fetched.
    TestSupport::PatchServiceStub elsewhere("[]", Documents());
    const std::string away[] = {elsewhere.Base() + "/c.xml",
                                "http://127.0.0.1@" + elsewhere.Base().substr(7) + "/c.xml"};
    for (const std::string& url : away) {
        SCOPED_TRACE(url);
        // The text is kept for the run, so without this the second address would be answered from
        // the first round.
        GetInstallerState().streamingManifestText.clear();
        TestSupport::PatchServiceStub service(Reply(url), Documents());
        GetSymbols().Set("LdapPatchUrl", service.Url().c_str());
        std::string text;
        ASSERT_FALSE(CreateStreamingManifest::GetStreamingManifestContents(text).IsError());
        // A configuration that is not fetched is no error: the manifest keeps its name and merely
        // lists no servers.
        EXPECT_EQ(text, "version=2\r\nmanifest_partial=wowx-42-MM.mfil");
    }
}

TEST_F(StreamingManifestSource, AServiceWithoutAnAnswerForTheProductFails) {
    TestSupport::PatchServiceStub service("[{\"body\": \"<version></version>\"}]");
    GetSymbols().Set("LdapPatchUrl", service.Url().c_str());
    std::string text;
    EXPECT_TRUE(CreateStreamingManifest::GetStreamingManifestContents(text).IsError());
    // A failure leaves nothing behind that a later ask could take for an answer.
    EXPECT_TRUE(GetInstallerState().streamingManifestText.empty());
}

}  // namespace
