// The announce parameters, the answer's "ip" and "direct" keys, the
// reconciliation of the direct seeds and the reply's log line.
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include "Agent/P2P/Gateway/TrackerAnnounce.h"

using namespace Shared::BitTorrent;

namespace {

std::string Bencoded(const lt::entry& e) {
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

int NoShuffle() { return 0; }  // swaps every entry with the first: a fixed, known order

}  // namespace

TEST(TrackerAnnounce, TotalsGoRightAfterNoPeerId) {
    const std::string base =
        "http://t/announce?info_hash=x&numwant=50&compact=1&no_peer_id=1&supportcrypto=1&event=started";
    struct Case {
        AnnounceTotals totals;
        std::string inserted;
    } cases[] = {
        {{0, false, 0, 0}, "&direct=0&stats=xl,0,ls,0,le,0"},
        {{0, true, 0, 0}, "&direct=0&stats=xl,1,ls,0,le,0"},
        {{5368709120LL, true, 7, 9}, "&direct=5368709120&stats=xl,1,ls,7,le,9"},
    };
    for (const Case& c : cases) {
        std::string url = AddAnnounceParameters(base, c.totals);
        EXPECT_EQ(url, "http://t/announce?info_hash=x&numwant=50&compact=1&no_peer_id=1" + c.inserted +
                           "&supportcrypto=1&event=started");
    }
    EXPECT_EQ(AddAnnounceParameters("http://t/scrape?info_hash=x", {}), "http://t/scrape?info_hash=x");
}

TEST(TrackerAnnounce, AnswerKeysAreReadOnlyInTheirTypes) {
    auto answerWith = [](const std::function<void(lt::entry&)>& fill) {
        lt::entry e;
        e["interval"] = 1800;
        fill(e);
        return Bencoded(e);
    };
    DirectAnswer a;
    ASSERT_TRUE(ParseAnnounceAnswer(answerWith([](lt::entry& e) {
                                        e["direct"]["url"] = "http://a/x y/|http://b/||http://c/";
                                        e["direct"]["threshold"] = 7;
                                        e["ip"] = "203.0.113.9";
                                    }),
                                    a));
    EXPECT_TRUE(a.named);
    EXPECT_EQ(a.urls, (std::vector<std::string>{"http://a/x%20y/", "http://b/", "", "http://c/"}));
    EXPECT_EQ(a.threshold, 7);
    EXPECT_EQ(a.ip, "203.0.113.9");

    ASSERT_TRUE(ParseAnnounceAnswer(answerWith([](lt::entry& e) {
                                        e["direct"]["threshold"] = 50000;
                                        e["ip"] = "not an address";
                                    }),
                                    a));
    EXPECT_FALSE(a.named);
    EXPECT_EQ(a.threshold, 50000);
    EXPECT_EQ(a.ip, "");

    ASSERT_TRUE(ParseAnnounceAnswer(answerWith([](lt::entry& e) {
                                        e["direct"] = "http://a/";  // no dictionary: absent
                                        e["external ip"] = std::string("\x01\x02\x03\x04", 4);
                                        e["ip"] = "198.51.100.1";
                                    }),
                                    a));
    EXPECT_FALSE(a.named);
    EXPECT_EQ(a.ip, "") << "libtorrent's own external address comes first";

    ASSERT_TRUE(ParseAnnounceAnswer(answerWith([](lt::entry& e) {
                                        e["direct"]["url"] = 5;
                                        e["direct"]["threshold"] = "9";
                                    }),
                                    a));
    EXPECT_FALSE(a.named);
    EXPECT_EQ(a.threshold, 0);

    EXPECT_FALSE(ParseAnnounceAnswer(answerWith([](lt::entry& e) { e["failure reason"] = "no"; }), a));
    EXPECT_FALSE(ParseAnnounceAnswer("not bencoding", a));
}

// "|" alone separates the URLs of "direct": other separators a URL may hold
// stay in it, and an empty piece stays an entry.
TEST(TrackerAnnounce, DirectUrlsSplitAtTheBarOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> urls;
    } cases[] = {
        {"http://a/p,q;r", {"http://a/p,q;r"}},
        {"http://a/p,q|http://b/s;t", {"http://a/p,q", "http://b/s;t"}},
        {"http://a/\\x\tb|", {"http://a/%5Cx%09b", ""}},
        {"|", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        lt::entry e;
        e["direct"]["url"] = c.text;
        DirectAnswer a;
        ASSERT_TRUE(ParseAnnounceAnswer(Bencoded(e), a));
        EXPECT_EQ(a.urls, c.urls);
    }
}

TEST(TrackerAnnounce, ReconciliationKeepsAddsAndDropsSeeds) {
    const std::vector<std::string> file = {"http://f1/", "http://f2/"};
    std::vector<SeedView> seeds = {{"http://f1/", false}, {"http://f2/", false}, {"http://old/", false}};
    struct Case {
        const char* what;
        DirectAnswer answer;
        std::vector<std::string> add, remove;
        std::size_t listed;
    } cases[] = {
        {"answer names two, one new",
         {{"http://f1/", "http://new/"}, 0, true, ""},
         {"http://new/"},
         {"http://f2/", "http://old/"},
         4},
        {"no URLs: the torrent file's list", {{}, 0, false, ""}, {}, {"http://old/"}, 3},
        {"threshold only: the file's list as well", {{}, 9, false, ""}, {}, {"http://old/"}, 3},
        {"an empty url string names one empty entry",
         {{""}, 0, true, ""},
         {""},
         {"http://f1/", "http://f2/", "http://old/"},
         4},
    };
    for (const Case& c : cases) {
        ReconcilePlan plan = ReconcileDirectSeeds(seeds, c.answer, file, &NoShuffle);
        std::sort(plan.remove.begin(), plan.remove.end());
        EXPECT_EQ(plan.add, c.add) << c.what;
        EXPECT_EQ(plan.remove, c.remove) << c.what;
        EXPECT_EQ(plan.list.size(), c.listed) << c.what;
    }
    // The shuffle is rand()'s: position i swaps with rand() % (i + 1).
    DirectAnswer three{{"a", "b", "c"}, 0, true, ""};
    ReconcilePlan plan = ReconcileDirectSeeds({}, three, {}, &NoShuffle);
    EXPECT_EQ(plan.list, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(plan.add, plan.list);
}

TEST(TrackerAnnounce, ReplyMessageCountsThenListsEveryUrl) {
    EXPECT_EQ(TrackerReplyMessage("Game (http://t/announce)", 3, 7, {"http://a/", "http://b/"}),
              "Game (http://t/announce) received peers: 3 -- threshold: 7 seed count: 2 http://a/, http://b/, ");
    std::string longName(500, 'n');
    std::string line = TrackerReplyMessage(longName, 1, 0, {"http://a/"});
    EXPECT_EQ(line, longName.substr(0, 399) + "http://a/, ") << "the counts are cut at 399 characters";
}
