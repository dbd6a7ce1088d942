/*
 * Follows a version query from the records of a product to the answers of a patch service: the
 * request is written as XML, posted with retries, and the reply is parsed into a map from record
 * to text. Writer and parser are tested on strings alone, then the whole query runs against a stub
 * service whose answers are scripted in JSON. The parser is given the queried records and answers
 * for those alone, so most tests share the query of TwoRecords.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Shared/Shared/Version/RemoteVersions.h"
#include "Shared/Shared/Version/VersionRequest.h"
#include "Support/PatchServiceStub.h"

namespace {

using Version::ComponentRecord;
using Version::ComponentRecordList;
using Version::ProductCode;

// The path is filler: it is not part of the request, and records are not compared by it.
ComponentRecord Record(const char* program, const char* component, const char* version) {
    return ComponentRecord(ProductCode(program), ProductCode(component), "/some/path", version);
}

// The request keeps this order. Codes of two, three and four characters are mixed, so padding
// zeros that slipped into the text would show.
ComponentRecordList TwoRecords() {
    ComponentRecordList records;
    records.PushBack(Record("Rpnt", "Mac", "1.2.3.4"));
    records.PushBack(Record("ND", "base", "0.0.0.1"));
    return records;
}

// The empty version does no harm to the search, since program and component alone make the key.
// "(none)" keeps a missing answer apart from an empty one, which is a valid answer.
std::string Value(const Version::VersionReply& reply, const char* program, const char* component) {
    auto it = reply.find(Record(program, component, ""));
    return it == reply.end() ? "(none)" : it->second;
}

// JSON text of one string.
std::string Json(const std::string& text) {
    // Escapes quotes, backslashes and line feeds, which covers the replies used here. Another
    // control character, such as a tab, would make the script invalid JSON.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            // Skips the append below, which would add the raw line feed after its escaped form.
            continue;
        }
        out += c;
    }
    return out + "\"";
}

TEST(VersionRequestTest, WritesTheDocumentPieceAfterPiece) {
    EXPECT_EQ(Version::FormatVersionRequest("ND", TwoRecords()),
              "<version program=\"ND\">"
              "<record program=\"Rpnt\" component=\"Mac\" version=\"1.2.3.4\" />"
              "<record program=\"ND\" component=\"base\" version=\"0.0.0.1\" />"
              "</version>");
    // Without records the element is still written with a separate end tag.
    EXPECT_EQ(Version::FormatVersionRequest("None", {}), "<version program=\"None\"></version>");
    // A value from outside cannot end its attribute or add elements.
    ComponentRecordList hostile;
    hostile.PushBack(Record("AV", "Game", "1\" /><record program=\"x&y<"));
    // Quotes, ampersands and less-than signs are replaced, in the program name as well. The
    // greater-than sign stays as it is, which XML allows inside an attribute.
    EXPECT_EQ(Version::FormatVersionRequest("A\"V", hostile),
              "<version program=\"A&quot;V\">"
              "<record program=\"AV\" component=\"Game\" version=\"1&quot; />&lt;record program=&quot;x&amp;y&lt;\" />"
              "</version>");
}

TEST(VersionReplyParserTest, AnswersEachQueriedRecordOnce) {
    // A queried record without an answer is expected as "(none)". In the cases with line breaks,
    // the last line that holds characters is the value: two blanks after the final break replace
    // 1.2.3.4. The program has to come before the component in an element, or the element answers
    // nothing.
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        std::string mac, base;
    } cases[] = {
        {"both answered",
         "<version><record program=\"Rpnt\" component=\"Mac\">a</record>"
         "<record program=\"ND\" component=\"base\">b</record></version>",
         true, "a", "b"},
        // The program text makes a code of four characters; the component text
        // matches by the code's characters.
        {"codes",
         "<v><record program=\"NDB\" component=\"base\">x</record>"
         "<record program=\"Rpnt\" component=\"Macs\">y</record>"
         "<record program=\"ND\" component=\"bases\">z</record></v>",
         true, "y", "(none)"},
        {"empty element still answers", "<v><record program=\"ND\" component=\"base\"/></v>", true, "(none)", ""},
        {"line breaks around the value", "<v><record program=\"ND\" component=\"base\">\n1.2.3.4\n</record></v>", true,
         "(none)", "1.2.3.4"},
        {"blanks after the last line break", "<v><record program=\"ND\" component=\"base\">\n1.2.3.4\n  </record></v>",
         true, "(none)", "  "},
        {"a second element changes nothing",
         "<v><record program=\"ND\" component=\"base\">first</record>"
         "<record program=\"ND\" component=\"base\">second</record></v>",
         true, "(none)", "first"},
        {"component before program", "<v><record component=\"base\" program=\"ND\">x</record></v>", true, "(none)",
         "(none)"},
        {"other attributes are passed over",
         "<v><record id=\"1\" program=\"ND\" extra=\"2\" component=\"base\">x</record></v>", true, "(none)", "x"},
        // Entity references come as pieces of their own; the value stays whole.
        {"entities", "<v><record program=\"ND\" component=\"base\">http://h/p?a=1&amp;b=2</record></v>", true, "(none)",
         "http://h/p?a=1&b=2"},
        {"broken reply keeps what was read",
         "<v><record program=\"ND\" component=\"base\">kept</record><record program=", false, "(none)", "kept"},
        {"nested elements", "<a><b><record program=\"Rpnt\" component=\"Mac\">deep</record></b></a>", true, "deep",
         "(none)"},
    };
    for (const Case& c : cases) {
        // A new parser for each case, since a record already answered takes no second value.
        Version::VersionReplyParser parser(TwoRecords());
        // False does not void the results: the last element of the broken reply was cut off, but
        // the finished one before it still counts.
        EXPECT_EQ(parser.Parse(c.reply), c.ok) << c.name;
        Version::VersionReply reply;
        // This record is not in the query. Its absence afterwards shows that TakeResults replaces
        // the map and does not merge into it.
        reply[Record("AV", "Game", "")] = "replaced";
        parser.TakeResults(reply);
        EXPECT_EQ(Value(reply, "Rpnt", "Mac"), c.mac) << c.name;
        EXPECT_EQ(Value(reply, "ND", "base"), c.base) << c.name;
        EXPECT_EQ(Value(reply, "AV", "Game"), "(none)") << c.name;
    }
}

// The registries read the preferences store: of a home of their own.
class RemoteVersionsTest : public testing::Test {
protected:
    // The tests here ask for selectors 2 and 4. Without the release, the later one would get the
    // registry of the earlier.
    void TearDown() override { Version::ReleaseBlueprints(); }
    // As a member it outlasts TearDown, so the registry is released while its home still exists.
    TestSupport::IsolatedHome m_home;
};

TEST_F(RemoteVersionsTest, PostsTheRequestAndReadsTheReply) {
    TestSupport::PatchServiceStub service(
        "[{\"status\": 200, \"body\": " +
        Json("<?xml version=\"1.0\"?>\n<version>\n<record program=\"ND\" component=\"base\">"
             "a/p-1-2.torrent;http://h/f?x=1&amp;y=2;2\n</record>\n</version>\n") +
        "}]");
    ASSERT_GT(service.Port(), 0);
    // The registry supplies the program name of the request, "ND" for selector 2.
    Version::BlueprintRegistry* registry = Version::GetBlueprints(2);
    Version::VersionReply reply;
    ASSERT_TRUE(Version::QueryRemoteVersions(*registry, service.Url(), TwoRecords(), reply));
    ASSERT_EQ(service.Requests(), 1);
    // The line end after the closing tag is added on sending; FormatVersionRequest does not write
    // one.
    EXPECT_EQ(service.Body(0),
              "<version program=\"ND\"><record program=\"Rpnt\" component=\"Mac\" version=\"1.2.3.4\" />"
              "<record program=\"ND\" component=\"base\" version=\"0.0.0.1\" /></version>\r\n");
    EXPECT_EQ(service.Head(0), "POST\n/patch\ntext/html\n");
    // The line feeds around the value are gone and the escaped ampersand is a plain one again.
    EXPECT_EQ(Value(reply, "ND", "base"), "a/p-1-2.torrent;http://h/f?x=1&y=2;2");
    // The reply has no element for this record. That is no failure: the query returns true and the
    // map simply lacks the entry.
    EXPECT_EQ(Value(reply, "Rpnt", "Mac"), "(none)");
}

TEST_F(RemoteVersionsTest, RetriesFailuresAndLeavesTheReplyToParsedAnswers) {
    Version::BlueprintRegistry* registry = Version::GetBlueprints(4);
    {
        // Two failures, then an answer that is no XML: true, nothing filled in.
        TestSupport::PatchServiceStub service(
            "[{\"status\": 500}, {\"close\": true}, {\"status\": 200, \"body\": \"not <xml\"}]");
        Version::VersionReply reply;
        reply[Record("AV", "Game", "")] = "old";
        // True means that the service answered, not that the answer could be read.
        ASSERT_TRUE(Version::QueryRemoteVersions(*registry, service.Url(), TwoRecords(), reply));
        // The error status, the closed connection and the final answer make one request each.
        EXPECT_EQ(service.Requests(), 3);
        // A retry sends the whole body again, not a remainder.
        EXPECT_EQ(service.Body(2), service.Body(0));
        // Unlike TakeResults, which replaces the map, a query whose answer does not parse leaves
        // the caller's entries alone.
        EXPECT_EQ(Value(reply, "AV", "Game"), "old");
    }
    {
        // A service that never answers: five attempts, 1.5 s of pauses, false.
        TestSupport::PatchServiceStub service("[{\"status\": 503}]");
        Version::VersionReply reply;
        // A steady clock, because a change of the system time during the pauses would spoil the
        // measurement.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Version::QueryRemoteVersions(*registry, service.Url(), TwoRecords(), reply));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(service.Requests(), 5);
        EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
        // A wide limit, so that a slow machine passes while a query that hangs for long does not.
        EXPECT_LT(elapsed, std::chrono::seconds(20));
        EXPECT_TRUE(reply.empty());
    }
}

}  // namespace
