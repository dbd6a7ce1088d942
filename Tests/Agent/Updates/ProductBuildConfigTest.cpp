/*
 * Reads a build configuration document for one product and checks the values derived from it:
 * mirror, port range, file names and torrent addresses. Loading fills the lists of servers,
 * thresholds, settings and priority files, and the getters work on those lists. The later tests
 * cover what survives a broken document, what makes two configurations equal, and how one takes
 * over the content of another.
 */
#include "Agent/Updates/ProductBuildConfig.h"

#include <gtest/gtest.h>

#include "Agent/Service/Tree/UriKey.h"

using Agent::ProductBuildConfig;

namespace {

// Holds awkward input on purpose: thresholds out of order, two with the same speed, one with a
// negative mark, a port minimum above the maximum, a setting without a name and a priority file
// whose digest is too short.
const char kDocument[] =
    "<config>"
    "<version product=\"TAV\">"
    "<server id=\"a\" url=\"http://127.0.0.1:1/a\"/>"
    "<server url=\"http://127.0.0.1:1/b/\" id=\"b\"/>"
    "<threshold speed=\"100\" red=\"1\" yellow=\"2\"/>"
    "<threshold speed=\"500\" red=\"3\" yellow=\"4\"/>"
    "<threshold speed=\"300\" red=\"5\" yellow=\"6\"/>"
    "<threshold speed=\"300\" red=\"7\" yellow=\"8\"/>"
    "<threshold speed=\"200\" red=\"-1\" yellow=\"8\"/>"
    "<setting name=\"PortRangeMin\" value=\"7000\"/>"
    "<setting name=\"PortRangeMax\" value=\"6990\"/>"
    "<setting name=\"baseline-OSX\" value=\"base/osx.bin\"/>"
    "<setting value=\"nameless\"/>"
    "</version>"
    "<version product=\"OTHER\"><server id=\"c\" url=\"http://127.0.0.1:1/c\"/>"
    "<setting name=\"other\" value=\"x\"/></version>"
    "<priorityfile product=\"TAV\" type=\"red\" url=\"prio/0123456789ABCDEF0123456789ABCDEF.bin\"/>"
    "<priorityfile product=\"TAV\" type=\"short\" url=\"p/0123.bin\"/>"
    "</config>";

TEST(ProductBuildConfig, ReadsOnlyTheAskedProductsElementsAndPriorityFilesEverywhere) {
    ProductBuildConfig config;
    ASSERT_TRUE(config.LoadXml(kDocument, "TAV"));
    EXPECT_EQ(kDocument, config.configXml);
    ASSERT_EQ(2u, config.servers.size());
    EXPECT_EQ("a", config.servers[0].id);
    EXPECT_EQ("http://127.0.0.1:1/b/", config.servers[1].url);
    std::vector<std::pair<int64_t, int>> order;
    // The thresholds come out from the fastest to the slowest. The two at speed 300 keep their
    // order in the document, and the one at 200 is gone because its red mark is -1.
    for (const auto& t : config.thresholds) order.push_back({t.speed, t.red});
    EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{500, 3}, {300, 5}, {300, 7}, {100, 1}}), order);
    EXPECT_EQ(0u, config.settings.count("other"));
    // Both port settings and the baseline remain; the nameless one is dropped.
    EXPECT_EQ(3u, config.settings.size());
    EXPECT_EQ("base/osx.bin", config.GetBaseline("OSX"));
    EXPECT_EQ("", config.GetBaseline("Win"));

    // The entry of type "short" is left out: its file name has 4 hex digits where a digest needs
    // 32.
    ASSERT_EQ(1u, config.priorityFiles.size());
    // Everything read through this entry is read before the lookup of "green", because that lookup
    // adds an element.
    const auto& entry = config.FindPriorityFile("TAV", "red");
    EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", Agent::HashToHex(entry.digest));
    EXPECT_EQ(config.ChooseMirror() + "prio/0123456789ABCDEF0123456789ABCDEF.bin", entry.url);
    EXPECT_TRUE(config.FindPriorityFile("TAV", "green").url.empty());
    EXPECT_EQ(2u, config.priorityFiles.size());  // an unknown key is added
}

TEST(ProductBuildConfig, MirrorNamesAndPortRange) {
    ProductBuildConfig config;
    // Without any settings the default range applies.
    EXPECT_EQ(std::make_pair(6881, 6999), config.GetPortRange());
    ASSERT_TRUE(config.LoadXml(kDocument, "TAV"));
    // The minimum of 7000 is above the maximum of 6990 and is brought down to it, which leaves a
    // range of one port.
    EXPECT_EQ(std::make_pair(6990, 6990), config.GetPortRange());
    std::string mirror = config.ChooseMirror();
    // A mirror once chosen is kept, so addresses built at different times point to the same host.
    EXPECT_EQ(mirror, config.ChooseMirror());
    EXPECT_EQ('/', mirror.back());

    config.build = 12;
    for (int i = 0; i < 16; ++i) config.mfilHash[i] = config.torrentHash[i] = 0xAB;
    std::string hex(32, ' ');
    for (int i = 0; i < 16; ++i) hex.replace(i * 2, 2, "AB");
    EXPECT_EQ("tav-12-" + hex + ".mfil", config.GetManifestName("TAV"));
    // There is one address for each server, in the order of the document. Server a is written
    // without a closing slash and b with one, yet both get exactly one, and the product's name is
    // put in lower case.
    EXPECT_EQ((std::vector<std::string>{"http://127.0.0.1:1/a/tav-12-" + hex + ".torrent",
                                        "http://127.0.0.1:1/b/tav-12-" + hex + ".torrent"}),
              config.GetTorrentUrls("TAV"));
}

TEST(ProductBuildConfig, BrokenXmlKeepsWhatWasReadAndEqualityUsesTheDocumentDigest) {
    ProductBuildConfig config;
    // The load reports failure at the unclosed tag, but the server read before it stays, so the
    // return value has to be checked before the content is used.
    EXPECT_FALSE(config.LoadXml("<version product=\"TAV\"><server id=\"a\" url=\"u\"/><unclosed", "TAV"));
    EXPECT_EQ(1u, config.servers.size());

    ProductBuildConfig a, b;
    a.LoadXml(kDocument, "TAV");
    b.LoadXml(kDocument, "TAV");
    EXPECT_TRUE(a.Equals(b));
    b.build = 3;
    EXPECT_FALSE(a.Equals(b));
    // The build goes back to 0 so that the added space is the only difference left. It changes no
    // element, yet it changes the document's digest and so ends the equality.
    b.build = 0;
    b.configXml += " ";
    EXPECT_FALSE(a.Equals(b));

    ProductBuildConfig taker;
    // The contents are swapped, so a is left with the empty lists of the new object and must not
    // be used as a source afterwards.
    taker.TakeOver(a);
    EXPECT_TRUE(taker.changed);
    EXPECT_EQ(2u, taker.servers.size());
    EXPECT_TRUE(a.servers.empty());  // exchanged, not copied
    EXPECT_EQ(kDocument, taker.configXml);
}

TEST(ProductBuildConfig, HexDigestsReadEitherCaseAndCountStrayCharactersAsZero) {
    uint8_t hash[16];
    // Read in pairs, "ab" and "AB" both give AB, and "0z" gives 00 as the z counts as zero. The
    // other 13 bytes must be set to zero by the call, since the array starts uninitialised.
    Agent::HexToHash("abAB0z", hash);
    EXPECT_EQ("ABAB0000000000000000000000000000", Agent::HashToHex(hash));
}

}  // namespace
