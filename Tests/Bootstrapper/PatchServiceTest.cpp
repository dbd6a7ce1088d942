// The setup's question to the patch service, against a stand-in on
// 127.0.0.1 that drops connections or answers as each test asks.
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/Versioner.h"
#include "Bootstrapper/Media/PatchReply.h"
#include "SetupFixture.h"
#include "Support/PatchServiceStub.h"

namespace {

using namespace Bootstrapper;

// Four pieces split at semicolons: the first becomes the manifest address, the one at index 3 the
// latest build, 42. The quotes are escaped twice, for C++ and for the JSON around the body.
constexpr const char* kAnswer =
    "{\"status\": 200, \"body\": \"<version><record program=\\\"TAVR\\\" component=\\\"Mac\\\">"
    "http://127.0.0.1/setup/manifest.txt;  x; y ;42</record></version>\"}";

class PatchService : public SetupTest::SetupFixture {
protected:
    // Runs the check against a stand-in with these replies; answers the
    // error number thrown (0 for none).
    int Check(const std::string& replies) {
        m_stub = std::make_unique<TestSupport::PatchServiceStub>(replies);
        SetupPaths::Get().patchUrl = m_stub->Url();
        SetupLog::Get().OpenIn(m_dir / "log");
        int error = 0;
        try {
            Versioner versioner;
            versioner.Check(m_manifest, m_latest);
        } catch (const BootstrapperException& failure) {
            // Other exception types are not caught and fail the test.
            error = failure.GetErrorId();
        }
        // The newest log belongs to this run, even when an earlier Check left one in the same
        // folder.
        m_log = SetupTest::NewestSetupLog(m_dir / "log");
        SetupLog::Get().Close("Closing logs.");
        return error;
    }
    std::string LogText() const { return TestSupport::ReadText(m_log); }

    std::unique_ptr<TestSupport::PatchServiceStub> m_stub;
    // A marker that shows whether the check wrote to its output at all.
    std::string m_manifest = "unchanged";
    int m_latest = 0;
    std::string m_log;
};

TEST_F(PatchService, AnswerAfterNineDroppedConnections) {
    std::string replies = "[";
    for (int i = 0; i < 9; ++i) replies += "{\"close\": true}, ";
    replies += std::string(kAnswer) + "]";
    EXPECT_EQ(Check(replies), 0);
    EXPECT_EQ(m_manifest, "http://127.0.0.1/setup/manifest.txt");
    EXPECT_EQ(m_latest, 42);
    EXPECT_EQ(m_stub->Requests(), 10);
    const std::string log = LogText();
    EXPECT_NE(log.find(" - Post to Patch Service succeeded (10 attempts).\n"), std::string::npos) << log;
    // A dropped connection has no HTTP status, so 0 is logged.
    EXPECT_NE(log.find(" - URL: " + m_stub->Url() + " -- Status: 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Response: <version>"), std::string::npos);
    // Three records, in order, in the version request.
    const std::string body = m_stub->Body(9);
    const std::size_t rpnt = body.find("program=\"Rpnt\" component=\"Mac\"");
    const std::size_t agnt = body.find("program=\"Agnt\" component=\"cdn\"");
    const std::size_t product = body.find("program=\"TAVR\" component=\"Mac\"");
    // npos is the largest value, so a missing record breaks the chain or the last test: this
    // proves all three are present as well as ordered.
    EXPECT_TRUE(rpnt < agnt && agnt < product && product != std::string::npos) << body;
    EXPECT_EQ(m_stub->Head(9), "POST\n/patch\ntext/html\n");
}

TEST_F(PatchService, ConnectionAndServerFailuresAfterTenPosts) {
    EXPECT_EQ(Check("[{\"close\": true}]"), 2);
    EXPECT_EQ(m_stub->Requests(), 10);
    EXPECT_NE(LogText().find("Post to Patch Service failed (10 attempts)."), std::string::npos);
    EXPECT_EQ(LogText().find("Response:"), std::string::npos);
    EXPECT_EQ(m_manifest, "unchanged");

    // An answer with a failing status is also retried ten times, but ends in error 3 where a lost
    // connection ends in 2.
    EXPECT_EQ(Check("[{\"status\": 404, \"body\": \"gone\"}]"), 3);
    EXPECT_EQ(m_stub->Requests(), 10);
}

TEST_F(PatchService, ShortAndEmptyAnswers) {
    EXPECT_EQ(Check("[{\"status\": 200, \"body\": \"<version><record program=\\\"TAVR\\\" component=\\\"Mac\\\">"
                    "http://m/one</record></version>\"}]"),
              0);
    EXPECT_EQ(m_manifest, "http://m/one");
    // With one piece, index 3 is out of range. The exception is caught and logged inside the
    // check, so the address is kept and the build stays 0.
    EXPECT_EQ(m_latest, 0);
    EXPECT_NE(LogText().find("Versioner caught string out of range exception using index: 3 - "), std::string::npos);

    // Reset because the first answer overwrote it.
    m_manifest = "unchanged";
    // An empty body with status 200 counts as success: one post, no retry, no response line, and
    // the outputs stay untouched.
    EXPECT_EQ(Check("[{\"status\": 200, \"body\": \"\"}]"), 0);
    EXPECT_EQ(m_stub->Requests(), 1);
    EXPECT_EQ(m_manifest, "unchanged");
    EXPECT_NE(LogText().find("Post to Patch Service succeeded (1 attempts)."), std::string::npos);
    EXPECT_EQ(LogText().find("Response:"), std::string::npos);
}

TEST(PatchValues, CutAtSemicolons) {
    // Spaces at the start of a piece are dropped but a tab is kept. Empty pieces count, so "a;;b"
    // gives three, and empty text gives one empty piece rather than none.
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"  a; b;c", {"a", "b", "c"}}, {"one", {"one"}},        {"", {""}},
        {"a;;b", {"a", "", "b"}},      {"a;\tb", {"a", "\tb"}}, {"a; ", {"a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitValueText(c.text), c.pieces) << c.text;
}

}  // namespace
