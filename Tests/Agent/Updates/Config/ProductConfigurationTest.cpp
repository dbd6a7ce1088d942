/*
 * Follows a product's configuration from the patch service's answer to the text of a manifest
 * request. QueryValues fetches one answer per record, split at semicolons into the address of a
 * configuration document and further fields; BuildManifestRequest then loads that document and
 * combines its servers with the build and digest from the answer. Stub services on this machine
 * supply the replies, so the holder must be queried before a request can be built.
 */
#include <gtest/gtest.h>

#include "Agent/Updates/Config/ProductConfiguration.h"
#include "Support/PatchServiceStub.h"

namespace {

using Agent::ProductConfiguration;
using Agent::ProductConfigurationData;
using Version::ComponentRecord;
using Version::ProductCode;

// Quotes a text as a JSON string for the stub scripts. Only quotes and backslashes are escaped, so
// the text must hold no control characters.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Mixes entries to keep with entries to pass over: another product's version, a server with an
// empty id, and thresholds with a negative or missing speed. Two servers and two thresholds are
// left for the product.
const char* kDocument =
    "<config>"
    "<priorityfile product=\"WoWx\" type=\"Base\" url=\"prio/0123456789abcdef0123456789abcdef.prio\"/>"
    "<priorityfile product=\"WoWx\" type=\"short\" url=\"/0123456789abcdef0123456789abcde.x\"/>"
    "<version product=\"Othr\"><server id=\"no\" url=\"http://no/\"/></version>"
    "<version product=\"WoWx\">"
    "<server id=\"one\" url=\"http://127.0.0.1:9/a\"/><server url=\"http://127.0.0.1:9/b/\" id=\"two\"/>"
    "<server id=\"\" url=\"http://empty\"/>"
    "<threshold speed=\"1000\" red=\"50\" yellow=\"80\"/>"
    "<threshold speed=\"10\" red=\"5\" yellow=\"8\" trial_red=\"3\"/>"
    "<threshold speed=\"-1\" red=\"5\" yellow=\"8\"/><threshold red=\"5\" yellow=\"8\"/>"
    "<setting name=\"PortRangeMin\" value=\"7000\"/><setting name=\"PortRangeMax\" value=\"6900\"/>"
    "<setting name=\"baseline-Mac\" value=\"base.kvr\"/><setting name=\"localeset\" value=\"enUS\"/>"
    "</version></config>";

TEST(ProductConfigurationTest, AnswersSplitAtSemicolons) {
    // Spaces after a semicolon are dropped, but those before one or at the end stay, as in "a "
    // and "d ".
    EXPECT_EQ(Agent::SplitAnswer("a ; b;  c;d "), (std::vector<std::string>{"a ", "b", "c", "d "}));
    // An empty answer still gives one part, so the result is never an empty list here.
    EXPECT_EQ(Agent::SplitAnswer(""), (std::vector<std::string>{""}));
}

TEST(ProductConfigurationTest, ReadsTheDocumentOfTheProduct) {
    ProductConfigurationData data;
    data.productCode = ProductCode("WoWx");
    ASSERT_TRUE(data.Read(kDocument));
    ASSERT_EQ(data.servers.size(), 2u);
    // The document has this address without its final slash, which reading adds.
    EXPECT_EQ(data.servers[0].url, "http://127.0.0.1:9/a/");
    EXPECT_EQ(data.servers[1].id, "two");
    ASSERT_EQ(data.thresholds.size(), 2u);
    // Without a trial_red of its own the first threshold takes its red value, 50; the second gives
    // 3.
    EXPECT_EQ(data.thresholds[0].trialRed, 50);
    EXPECT_EQ(data.thresholds[1].trialRed, 3);
    data.build = "77";
    data.manifestDigest = "AB";
    // The product code is put in lower case while the digest keeps its case.
    EXPECT_EQ(data.ManifestName(), "wowx-77-AB.mfil");
}

TEST(ProductConfigurationTest, QueriesLoadsAndWritesTheManifestRequest) {
    // This stub must exist first, because its address goes into the reply that the second stub
    // serves.
    TestSupport::PatchServiceStub documents("[]", std::string("{\"/c.xml\": {\"body\": ") + Json(kDocument) + "}}");
    const std::string reply = "<version><record program=\"WoWx\" component=\"enUS\">" + documents.Base() +
                              "/c.xml; TT; MM ;42</record><record program=\"WoWx\" component=\"frFR\">a;b</record>"
                              "</version>";
    TestSupport::PatchServiceStub service("[{\"body\": " + Json(reply) + "}]");
    Version::BlueprintRegistry* registry = Version::GetBlueprints(0);
    ProductConfiguration* holder = ProductConfiguration::Create(*registry, ProductCode("WoWx"));
    Version::ComponentRecordList records;
    records.PushBack(ComponentRecord(ProductCode("WoWx"), ProductCode("enUS"), "", "1"));
    records.PushBack(ComponentRecord(ProductCode("WoWx"), ProductCode("frFR"), "", "1"));
    ASSERT_TRUE(holder->QueryValues(records, service.Url()));
    std::string text;
    // The answer for frFR, "a;b", has too few fields, and deDE was never queried, so neither gives
    // a request.
    EXPECT_FALSE(holder->BuildManifestRequest(ProductCode("WoWx"), ProductCode("frFR"), "1", text));
    EXPECT_FALSE(holder->BuildManifestRequest(ProductCode("WoWx"), ProductCode("deDE"), "1", text));
    ASSERT_TRUE(holder->BuildManifestRequest(ProductCode("WoWx"), ProductCode("enUS"), "1", text));
    EXPECT_TRUE(holder->Loaded());
    // The manifest name takes the fourth field, 42, as build and the third as digest. That is "MM
    // " with its space, since splitting drops only leading spaces.
    EXPECT_EQ(text,
              "version=2\r\nserver=one\r\n\tlocation=http://127.0.0.1:9/a/\r\n"
              "server=two\r\n\tlocation=http://127.0.0.1:9/b/\r\nmanifest_partial=wowx-42-MM .mfil");
    // Create returns a plain pointer, so the test has to end the holder's life itself.
    ProductConfiguration::Destroy(holder);
}

TEST(ProductConfigurationTest, AnUnreadableDocumentStillGivesTheRequest) {
    const std::string reply =
        "<version><record program=\"WoWx\" component=\"enUS\">"
        "http://127.0.0.1:1/none;T;M;5</record></version>";
    TestSupport::PatchServiceStub service("[{\"body\": " + Json(reply) + "}]");
    ProductConfiguration* holder = ProductConfiguration::Create(*Version::GetBlueprints(0), ProductCode("WoWx"));
    Version::ComponentRecordList records;
    records.PushBack(ComponentRecord(ProductCode("WoWx"), ProductCode("enUS"), "", "1"));
    ASSERT_TRUE(holder->QueryValues(records, service.Url()));
    std::string text;
    ASSERT_TRUE(holder->BuildManifestRequest(ProductCode("WoWx"), ProductCode("enUS"), "1", text));
    EXPECT_FALSE(holder->Loaded());
    // The manifest name needs only the answer's fields; just the server lines, which come from the
    // document, are absent.
    EXPECT_EQ(text, "version=2\r\nmanifest_partial=wowx-5-M.mfil");
    EXPECT_FALSE(holder->QueryValues(records, "http://127.0.0.1:1/patch"));
    // A failed query also drops the values of the earlier successful one.
    EXPECT_TRUE(holder->Values().empty());
    ProductConfiguration::Destroy(holder);
}

}  // namespace
