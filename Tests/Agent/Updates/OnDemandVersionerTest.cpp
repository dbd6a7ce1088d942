/*
 * Follows a version query from the request text to the build configuration it yields. The
 * identifier is turned into an XML request; the answer's record is split at semicolons into a
 * configuration address, two digests and a build number; the document at that address is then
 * fetched and read. One stub plays the version service and another the host of the configuration,
 * so the second has to be up before the answer naming it is composed.
 */
#include <gtest/gtest.h>

#include "Agent/Updates/OnDemandVersioner.h"
#include "Support/PatchServiceStub.h"

namespace {

// Each digest is 32 hex digits, or 16 bytes. One is in upper case and the other in lower case, to
// show that both are read.
const std::string kTorrent = "00112233445566778899AABBCCDDEEFF";
const std::string kManifest = "ffeeddccbbaa99887766554433221100";

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The answer goes into the XML as it is, so a caller has to write & as &amp; itself.
std::string Reply(const std::string& answer) {
    return "<version><record program=\"Rpnt\" component=\"Mac\">1</record>"
           "<record program=\"WoWx\" component=\"enUS\">" +
           answer + "</record></version>";
}

const char* kConfig =
    "<config><version product=\"WoWx\"><server id=\"cdn\" url=\"http://127.0.0.1:9/data\"/></version></config>";

// Holds one reference to the versioner for the length of a scope. It must not be copied: a copy
// would take no reference of its own, yet its destructor would release one.
struct Held {
    Held(const std::string& url, const std::string& identifier)
        : versioner(new Agent::OnDemandVersioner(url, "WoWx", identifier)) {
        versioner->AddRef();
    }
    ~Held() { versioner->Release(); }
    Agent::OnDemandVersioner* operator->() { return versioner; }
    Agent::OnDemandVersioner* versioner;
};

// A missing region still gives a component attribute, only an empty one, as the second case shows.
TEST(OnDemandVersionerTest, RequestCarriesProductRegionAndVariant) {
    struct Case {
        const char* identifier;
        const char* record;
    } cases[] = {
        {"product=WoWx;region=enUS;productvariant=3", "<record program=\"WoWx\" component=\"enUS\" version=\"3\" />"},
        {"product=WoWx;productvariant=1", "<record program=\"WoWx\" component=\"\" version=\"1\" />"},
    };
    for (const Case& c : cases) {
        // No server is needed behind this address, as the test only formats the request.
        Held held("http://127.0.0.1:1/patch", c.identifier);
        std::string request;
        ASSERT_TRUE(held->Format(c.identifier, request));
        EXPECT_EQ(request, std::string("<version program=\"WoWx\"><record program=\"Rpnt\" component=\"Mac\" "
                                       "version=\"1\" />") +
                               c.record + "</version>");
    }
}

TEST(OnDemandVersionerTest, ReadsTheAnswerAndFetchesTheConfiguration) {
    // The address holds an entity reference: the character data arrives in
    // pieces and must be read whole.
    TestSupport::PatchServiceStub config("[]",
                                         std::string("{\"/cfg.xml?a=1&b=2\": {\"body\": ") + Json(kConfig) + "}}");
    // The &amp; reaches the parser as an entity and comes out as &, which is the path the stub
    // knows. The word "extra" sticks to the second digest on purpose: its first 32 digits are used
    // and the rest up to the semicolon is ignored.
    const std::string answer = config.Base() + "/cfg.xml?a=1&amp;b=2;" + kTorrent + ";" + kManifest + "extra;1234";
    TestSupport::PatchServiceStub service("[{\"body\": " + Json(Reply(answer)) + "}]");
    Held held(service.Url(), "product=WoWx;region=enUS;productvariant=1");
    ASSERT_TRUE(held->Query(true));
    const Agent::ProductBuildConfig& build = held->buildConfig;
    EXPECT_EQ(build.configUrl, config.Base() + "/cfg.xml?a=1&b=2");
    EXPECT_EQ(Agent::HashToHex(build.torrentHash), kTorrent);
    // The digest was sent in lower case and comes back in upper case, because HashToHex writes
    // capitals.
    EXPECT_EQ(Agent::HashToHex(build.mfilHash), "FFEEDDCCBBAA99887766554433221100");
    EXPECT_EQ(build.build, 1234);
    ASSERT_EQ(build.servers.size(), 1u);
    EXPECT_EQ(build.servers[0].id, "cdn");
    EXPECT_EQ(build.configXml, kConfig);
}

TEST(OnDemandVersionerTest, FailingAnswersAndDocuments) {
    TestSupport::PatchServiceStub config("[]", std::string("{\"/cfg.xml\": {\"body\": ") + Json(kConfig) +
                                                   "}, \"/empty\": {\"body\": \"\"}, \"/bad\": {\"body\": \"<x>\"}}");
    struct Case {
        const char* name;
        // The first four answers are malformed themselves, for example a digest of 31 digits made
        // with substr(1). The last three are well formed but name a document that is missing,
        // empty or broken, so the query fails one step later.
        std::string answer;
    } cases[] = {
        {"short digest", config.Base() + "/cfg.xml;" + kTorrent.substr(1) + ";" + kManifest + ";1"},
        {"no build", config.Base() + "/cfg.xml;" + kTorrent + ";" + kManifest},
        {"no semicolon", config.Base() + "/cfg.xml"},
        {"empty", ""},
        {"document missing", config.Base() + "/none;" + kTorrent + ";" + kManifest + ";1"},
        {"document empty", config.Base() + "/empty;" + kTorrent + ";" + kManifest + ";1"},
        {"document not XML", config.Base() + "/bad;" + kTorrent + ";" + kManifest + ";1"},
    };
    for (const Case& c : cases) {
        // The service is new for each case since its answer differs; the host of the documents is
        // shared.
        TestSupport::PatchServiceStub service("[{\"body\": " + Json(Reply(c.answer)) + "}]");
        Held held(service.Url(), "product=WoWx;region=enUS;productvariant=1");
        EXPECT_FALSE(held->Query(true)) << c.name;
    }
}

}  // namespace
