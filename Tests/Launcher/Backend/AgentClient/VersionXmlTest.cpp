/*
 * Checks the query document an LdapSimpleParser writes for a product and what it takes from an
 * answer. Query and Answer each build a fresh parser, so no state passes from one case to the
 * next. Answer formats the query first, then parses, and hands back the record's text along with
 * two separate flags: whether the answer could be parsed and whether a usable record was found in
 * it.
 */
#include <gtest/gtest.h>

#include "Launcher/Backend/AgentClient/VersionXml.h"

using Aurelis::LdapSimpleParser;

namespace {

std::string Query(const std::string& product) {
    LdapSimpleParser parser(product);
    std::string out;
    EXPECT_TRUE(parser.Format(nullptr, out));
    return out;
}

// The product record's text for `answer`; `parsed` tells Parse's answer.
std::string Answer(const std::string& answer, bool* parsed = nullptr, bool* found = nullptr) {
    LdapSimpleParser parser("X");
    std::string query;
    parser.Format(nullptr, query);
    const bool ok = parser.Parse(answer);
    if (parsed) *parsed = ok;
    if (found) *found = parser.Found();
    return parser.Result();
}

}  // namespace

TEST(VersionXml, QueryDocumentIsExact) {
    EXPECT_EQ(Query("X"),
              "<version program=\"X\"><record program=\"Rpnt\" component=\"Mac\" version=\"1\" />"
              "<record program=\"X\" component=\"Mac\" version=\"1\" /></version>");
    EXPECT_NE(Query("a\"b").find("program=\"a\"b\""), std::string::npos);
}

TEST(VersionXml, AnswerReading) {
    // The rows pin a strict reading. The same two attributes in the other order are not found, and
    // text that begins with a newline counts as no record, while leading spaces are kept as they
    // are. Entities are decoded, and a cut-off document fails in Parse itself.
    struct Case {
        const char* answer;
        const char* result;
        bool parsed;
        bool found;
    } cases[] = {
        {R"(<v><record program="X" component="Mac">http://cdn/roe</record></v>)", "http://cdn/roe", true, true},
        {R"(<v><record component="Mac" program="X">late</record></v>)", "", true, false},
        {"<v><record program=\"X\" component=\"Mac\">\nskipped</record></v>", "", true, false},
        {R"(<v><record program="X" component="Mac">  kept</record></v>)", "  kept", true, true},
        {R"(<v><record program="Rpnt" component="Mac">agent</record></v>)", "", true, false},
        {R"(<v><record program="X" component="Mac">a&amp;b</record></v>)", "a&b", true, true},
        {"<v><record program=\"X\"", "", false, false},
        {"not xml at all", "", false, false},
    };
    for (const Case& c : cases) {
        bool parsed = false, found = false;
        EXPECT_EQ(Answer(c.answer, &parsed, &found), c.result) << c.answer;
        EXPECT_EQ(parsed, c.parsed) << c.answer;
        EXPECT_EQ(found, c.found) << c.answer;
    }
}
