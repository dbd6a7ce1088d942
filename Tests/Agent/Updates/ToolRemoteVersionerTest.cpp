/*
 * Checks how the versioner asks the patch service for a program's newest build: the XML it sends,
 * how it splits the reply into URLs and build numbers, and when it reuses an answer. The first two
 * tests work on Format and Parse directly. The last two run Query against a local stub that plays
 * a script of replies, so the request counts show when a query really went out.
 */
#include <gtest/gtest.h>

#include "Agent/Updates/ToolRemoteVersioner.h"
#include "Support/PatchServiceStub.h"

namespace {

// A reply whose record answers (program, "Mac") with the value.
std::string Reply(const std::string& program, const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<version>\n<record program=\"Rpnt\" component=\"Mac\">1</record>\n"
           "<record program=\"" +
           program + "\" component=\"Mac\">" + value + "</record>\n</version>\n";
}

// Line breaks are escaped as well, because Reply puts them between its elements and a JSON string
// may not hold them raw.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A versioner held the way its users hold it: by a counted reference.
struct Held {
    // The one reference added here is given back in the destructor. A Held must not be copied,
    // since the copy would release a reference it never added.
    explicit Held(const std::string& url, const char* program = "Agnt")
        : versioner(new Agent::ToolRemoteVersioner(url, program)) {
        versioner->AddRef();
    }
    ~Held() { versioner->Release(); }
    Agent::ToolRemoteVersioner* operator->() { return versioner; }
    Agent::ToolRemoteVersioner* versioner;
};

// Only the last part of the Quad is sent: Quad(1, 0, 0, 42) becomes version 42, and an empty Quad
// becomes 1, not 0. Two records after two Format calls show that the list does not grow with each
// call.
TEST(ToolRemoteVersionerTest, RequestNamesTheServiceAndTheProgram) {
    Held held("http://127.0.0.1:1/patch");
    std::string request;
    held->SetLocalVersion(Quad(1, 0, 0, 42));
    ASSERT_TRUE(held->Format("", request));
    EXPECT_EQ(request,
              "<version program=\"Agnt\"><record program=\"Rpnt\" component=\"Mac\" version=\"1\" />"
              "<record program=\"Agnt\" component=\"Mac\" version=\"42\" /></version>");
    held->SetLocalVersion(Quad());
    ASSERT_TRUE(held->Format("", request));
    EXPECT_NE(request.find("<record program=\"Agnt\" component=\"Mac\" version=\"1\" />"), std::string::npos);
    EXPECT_EQ(held->Records().size(), 2u);
}

// The value is split at semicolons into incremental URL, full URL, latest, base and minimum build;
// a sixth field is ignored. A build stays at -1 until a reply sets it, while text that is no
// number gives 0.
TEST(ToolRemoteVersionerTest, ReadsTheProductSpecFromTheReply) {
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        std::string incremental, incrementalName, full, fullName;
        int latest, base, minimum;
    } cases[] = {
        {"all five fields", Reply("Agnt", "a/p-1-2.torrent;a\\f-2.torrent;2;1;1"), true, "a/p-1-2.torrent",
         "p-1-2.torrent", "a\\f-2.torrent", "f-2.torrent", 2, 1, 1},
        // Three fields: the URLs are taken, the builds keep their values.
        {"too few fields", Reply("Agnt", "u;v;7"), false, "u", "u", "v", "v", -1, -1, -1},
        {"empty value", Reply("Agnt", ""), true, "", "", "", "", -1, -1, -1},
        {"no answer for the program", Reply("Othr", "x;y;1;2;3"), true, "", "", "", "", -1, -1, -1},
        // Entity references do not cut the value.
        {"query strings", Reply("Agnt", "http://h/i?a=1&amp;b=2;;9;8;7;extra"), true, "http://h/i?a=1&b=2", "i?a=1&b=2",
         "", "", 9, 8, 7},
        {"line breaks around the value", Reply("Agnt", "\nu/i;u/f;3;2;1\n"), true, "u/i", "i", "u/f", "f", 3, 2, 1},
        {"not numbers", Reply("Agnt", ";;x;y;z"), true, "", "", "", "", 0, 0, 0},
        {"not XML", "<version><record", false, "", "", "", "", -1, -1, -1},
        // Only the first text run of an element counts.
        {"two runs", Reply("Agnt", "a/i;b/f;5;4;3<b/>c;d;1;1;1"), true, "a/i", "i", "b/f", "f", 5, 4, 3},
        // An unknown attribute before program and component: nothing answered.
        {"unknown attribute first", "<v><record id=\"1\" program=\"Agnt\" component=\"Mac\">a;b;1;1;1</record></v>",
         true, "", "", "", "", -1, -1, -1},
    };
    for (const Case& c : cases) {
        // Each case needs a new versioner: a short or empty reply leaves the builds as they were,
        // so numbers from the case before would show through.
        Held held("http://127.0.0.1:1/patch");
        std::string request;
        held->Format("", request);
        // True does not mean that a build was learnt: an empty value or a reply for another
        // program also gives true, with latestBuild still -1.
        EXPECT_EQ(held->Parse(c.reply), c.ok) << c.name;
        EXPECT_EQ(held->incrementalUrl, c.incremental) << c.name;
        // The name is whatever follows the last slash or backslash, including a query string.
        EXPECT_EQ(held->incrementalFileName, c.incrementalName) << c.name;
        EXPECT_EQ(held->fullUrl, c.full) << c.name;
        EXPECT_EQ(held->fullFileName, c.fullName) << c.name;
        EXPECT_EQ(held->latestBuild, c.latest) << c.name;
        EXPECT_EQ(held->incrementalBaseBuild, c.base) << c.name;
        EXPECT_EQ(held->minimumBuild, c.minimum) << c.name;
    }
    Held held("http://127.0.0.1:1/patch");
    held->latestBuild = 10;
    held->minimumBuild = 5;
    EXPECT_TRUE(held->HasLatestBuild(Quad(1, 0, 0, 10)));
    // Only the last part counts, so the leading 9 does not help: 9 is not build 10. The minimum
    // check is strict, so build 5 itself is not below 5.
    EXPECT_FALSE(held->HasLatestBuild(Quad(9, 0, 0, 9)));
    EXPECT_TRUE(held->IsBelowMinimumBuild(Quad(1, 0, 0, 4)));
    EXPECT_FALSE(held->IsBelowMinimumBuild(Quad(1, 0, 0, 5)));
}

TEST(ToolRemoteVersionerTest, AnswerIsKeptForAMinute) {
    TestSupport::PatchServiceStub service(
        "[{\"status\": 200, \"body\": " + Json(Reply("Agnt", "http://h/i?a=1&amp;b=2;http://h/f;42;41;40")) + "}]");
    Held held(service.Url());
    held->SetLocalVersion(Quad(1, 0, 0, 41));
    ASSERT_TRUE(held->Query(false));
    ASSERT_EQ(service.Requests(), 1);
    EXPECT_EQ(service.Body(0),
              "<version program=\"Agnt\"><record program=\"Rpnt\" component=\"Mac\" version=\"1\" />"
              "<record program=\"Agnt\" component=\"Mac\" version=\"41\" /></version>\r\n");
    EXPECT_EQ(service.Head(0), "POST\n/patch\ntext/html\n");
    EXPECT_EQ(held->incrementalUrl, "http://h/i?a=1&b=2");
    EXPECT_EQ(held->latestBuild, 42);
    EXPECT_FALSE(held->HasLatestBuild(Quad(1, 0, 0, 41)));

    // The 7 is a marker: parsing the reply again would bring back 42.
    held->latestBuild = 7;  // a second query within the minute sends nothing and changes nothing
    EXPECT_TRUE(held->Query(false));
    EXPECT_EQ(service.Requests(), 1);
    EXPECT_EQ(held->latestBuild, 7);
    EXPECT_TRUE(held->Query(true));  // forced: asked again
    EXPECT_EQ(service.Requests(), 2);
    EXPECT_EQ(held->latestBuild, 42);
}

// The first query uses up the 500 and the closed connection and fails; the second gets the 404,
// then the good reply. Hence 2 and then 4 requests.
TEST(ToolRemoteVersionerTest, TwoAttemptsPerQueryAndFailuresAreNotKept) {
    TestSupport::PatchServiceStub service(
        "[{\"status\": 500}, {\"close\": true}, {\"status\": 404}, {\"status\": 200, "
        "\"body\": " +
        Json(Reply("Agnt", "i;f;3;2;1")) + "}]");
    Held held(service.Url());
    EXPECT_FALSE(held->Query(false));
    EXPECT_EQ(service.Requests(), 2);
    EXPECT_EQ(held->LastSuccess(), 0);
    // A failed query leaves no fresh answer: the next one sends again.
    EXPECT_TRUE(held->Query(false));
    EXPECT_EQ(service.Requests(), 4);
    EXPECT_EQ(held->latestBuild, 3);

    // A reply that is no XML fails the query.
    TestSupport::PatchServiceStub broken("[{\"status\": 200, \"body\": \"<version><record\"}]");
    Held other(broken.Url());
    EXPECT_FALSE(other->Query(false));
    // An unreadable reply ends the query after one request, whereas an error status or a closed
    // connection gets a second attempt.
    EXPECT_EQ(broken.Requests(), 1);
    EXPECT_FALSE(other->Query(false));
    EXPECT_EQ(broken.Requests(), 2);
}

}  // namespace
