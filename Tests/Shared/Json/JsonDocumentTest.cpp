/*
 * Parses short texts with JsonDocument::Create and checks the getters, the kind tests and the line
 * logged when parsing fails. The fixture points the log hook at Capture, which appends to g_lines,
 * so a test can count the lines so far and compare their text. Create hands back a document even
 * for bad input, and Doc pairs it with Destroy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/Json/JsonDocument.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

using namespace json;

namespace {

// Capture is a plain function with nowhere to keep state, hence the global, which SetUp empties
// for each test.
std::vector<std::string> g_lines;
void Capture(const char* line) { g_lines.push_back(line); }

class JsonDocumentTest : public testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        SetJsonLogHook(&Capture);
    }
    // A null hook brings back the default one, so no later test writes into g_lines.
    void TearDown() override { SetJsonLogHook(nullptr); }

    struct Doc {
        explicit Doc(const char* text) : document(JsonDocument::Create(text)) {}
        ~Doc() { JsonDocument::Destroy(document); }
        JsonDocument* operator->() { return document; }
        JsonDocument& operator*() { return *document; }
        JsonDocument* document;
    };
};

}  // namespace

TEST_F(JsonDocumentTest, ValidBodyAndTypedGetters) {
    Doc doc("{\"forced_shutdown\":true, \"text\":\"true\", \"n\":7.9, \"o\":{\"k\":1}}");
    ASSERT_TRUE(doc->IsValid());
    EXPECT_TRUE(g_lines.empty());

    bool forced = false;
    EXPECT_TRUE(JsonGetBool(*doc, "forced_shutdown", forced));
    EXPECT_TRUE(forced);

    // A getter that fails leaves its output alone, so callers can preset a default. The string
    // "true" isn't taken as a boolean, and names are case-sensitive.
    bool fromString = false;
    EXPECT_FALSE(JsonGetBool(*doc, "text", fromString));
    EXPECT_FALSE(JsonGetBool(*doc, "missing", fromString));
    EXPECT_FALSE(JsonGetBool(*doc, "Forced_Shutdown", fromString));
    EXPECT_FALSE(fromString);

    std::string text = "default";
    EXPECT_FALSE(JsonGetString(doc->Root(), "n", text));
    EXPECT_EQ("default", text);
    EXPECT_TRUE(JsonGetString(doc->Root(), "text", text));
    EXPECT_EQ("true", text);
}

TEST_F(JsonDocumentTest, KindTests) {
    Doc doc("{\"b\":true,\"n\":1,\"s\":\"x\",\"o\":{},\"a\":[],\"z\":null}");
    const json::Object& root = doc->Root();
    EXPECT_TRUE(JsonIsBoolean(root["b"]));
    EXPECT_TRUE(JsonIsNumber(root["n"]));
    EXPECT_TRUE(JsonIsString(root["s"]));
    EXPECT_TRUE(JsonIsObject(root["o"]));
    EXPECT_TRUE(JsonIsArray(root["a"]));
    EXPECT_FALSE(JsonIsString(root["n"]) || JsonIsNumber(root["z"]) || JsonIsObject(root["a"]));
}

TEST_F(JsonDocumentTest, FailureIsLoggedOnceAndKeepsReadMembers) {
    // Offsets count from 1, and the stray brace is the eighth character. The member read before it
    // stays in the document.
    Doc doc("{\"a\":1,}");
    EXPECT_FALSE(doc->IsValid());
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ("JSON Parser failed to parse \" Unexpected token: } \" at line 1, offset 8\n", g_lines[0]);
    EXPECT_EQ(1u, doc->Root().Size());
    EXPECT_NE(doc->Root().End(), doc->Root().Find("a"));

    Doc scan("{\n  \"a\":\n  @}");
    ASSERT_EQ(2u, g_lines.size());
    EXPECT_EQ("JSON Parser failed to parse \" Unexpected character in stream: @ \" at line 3, offset 3\n", g_lines[1]);

    Doc empty(nullptr);
    EXPECT_FALSE(empty->IsValid());
    JsonDocument::Destroy(nullptr);
}

TEST_F(JsonDocumentTest, StringTokensAreNotLogged) {
    // The comma is missing, so the second string is the unexpected token. It is reported by its 16
    // bytes, without quotes, and its text stays out of the log.
    Doc doc("{\"user\":\"bob\" \"password=hunter2\":1}");
    EXPECT_FALSE(doc->IsValid());
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ("JSON Parser failed to parse \" Unexpected token: <string of 16 bytes> \" at line 1, offset 15\n",
              g_lines[0]);
    EXPECT_EQ(std::string::npos, g_lines[0].find("hunter2"));

    // The position is that of the second "k", not the first.
    Doc duplicate("{\"k\":\"x\",\"k\":\"y\"}");
    ASSERT_EQ(2u, g_lines.size());
    EXPECT_EQ(
        "JSON Parser failed to parse \" Duplicate object member token: <string of 1 bytes> \" at line 1, offset 10\n",
        g_lines[1]);
}

TEST(JsonDocumentLog, DefaultHookWritesStandardOutputOnly) {
    TestSupport::TempDir root;
    // Points the log at an empty directory, so an error written to a file would be found by the
    // last check.
    Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, (root.Path() + "/").c_str());
    SetJsonLogHook(nullptr);

    testing::internal::CaptureStdout();
    JsonDocument::Destroy(JsonDocument::Create("{"));
    std::string out = testing::internal::GetCapturedStdout();
    Tarnwell::Log::CloseAll();

    EXPECT_EQ("JSON Parser failed to parse \" Unexpected End of token stream \" at line 1, offset 1\n", out);
    EXPECT_EQ("", TestSupport::ReadText(root.Path() + "/Logs/AgentErrors.log"));
}
