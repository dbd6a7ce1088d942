/*
 * Checks the text of log lines and where they end up: formatting against the C library, parse
 * failures in the error log, the batching of echoed lines and the removal of old logs. The tests
 * that write logs first point the log root at a temporary folder and call CloseAll before that
 * folder goes away. Standard output is captured or redirected where the echo matters, and put back
 * before the results are compared.
 */
#include "Agent/Service/App/AgentLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "Shared/Json/JsonDocument.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

std::string Formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out;
    EXPECT_TRUE(Agent::FormatLogText(out, format, args));
    va_end(args);
    return out;
}

// The reference text from the C library. It is cut at 511 characters, so longer lines need another
// way to be checked.
std::string Printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A line reads as printf writes it, whether the conversions are the common
// ones written without printf or others it leaves to printf.
TEST(AgentLogFormat, LinesReadAsPrintfWritesThem) {
    const char* text = "a body";
    const char* none = nullptr;
// The arguments are expanded twice, once for each formatter, so they must have no side effects.
#define KEEPS_PRINTF_TEXT(...) EXPECT_EQ(Printed(__VA_ARGS__), Formatted(__VA_ARGS__))
    KEEPS_PRINTF_TEXT("Request Issued: GET %s\n%s\n", "/agent", text);
    KEEPS_PRINTF_TEXT("Response: %d\n%s\n", 200, text);
    // INT_MIN has no positive counterpart in int, so a formatter that simply negates it would
    // overflow.
    KEEPS_PRINTF_TEXT("%d %d %i %u %c%%", INT_MIN, -7, 0, UINT_MAX, 'x');
    KEEPS_PRINTF_TEXT("%ld %lu %lld %llu %zu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, SIZE_MAX);
    // For a null string glibc writes (null), and the log must write the same.
    KEEPS_PRINTF_TEXT("[%s]", none);
    KEEPS_PRINTF_TEXT("no conversion at all");
    // The %.*s takes two arguments, the length 2 and then "xyz", and prints "xy"; losing count
    // there would spoil the %p after it.
    KEEPS_PRINTF_TEXT("%5d|%-4s|%02x|%.*s|%p", 42, "ab", 10, 2, "xyz", static_cast<void*>(nullptr));
    // The number reads 0003.142. It follows a common %s, so the switch to printf must still pick
    // up the right argument.
    KEEPS_PRINTF_TEXT("%s and then %08.3f", "mixed", 3.14159);
#undef KEEPS_PRINTF_TEXT
    // Longer than the buffer in Printed, so it is compared with a string built here; nothing may
    // be cut off.
    EXPECT_EQ(std::string(3000, 'x') + "!", Formatted("%s!", std::string(3000, 'x').c_str()));
}

TEST(AgentJsonLog, ParseFailuresGoToTheAgentErrorLogAndStandardOutput) {
    TestSupport::TempDir root;
    Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, (root.Path() + "/").c_str());
    json::SetJsonLogHook(&Agent::AgentJsonLogHook);

    testing::internal::CaptureStdout();
    // The document is not wanted, only the message that the hook receives. The input is one
    // character long, which gives offset 1 in the expected line.
    json::JsonDocument::Destroy(json::JsonDocument::Create("{"));
    std::string out = testing::internal::GetCapturedStdout();
    Tarnwell::Log::CloseAll();
    json::SetJsonLogHook(nullptr);

    const std::string line = "JSON Parser failed to parse \" Unexpected End of token stream \" at line 1, offset 1\n";
    EXPECT_EQ(line, out);
    const std::string content = TestSupport::ReadText(root.Path() + "/Logs/AgentErrors.log");
    EXPECT_NE(std::string::npos, content.find(line)) << content;
}

// The lines a request echoes wait in its batch, not in standard output's
// buffer, and go out together once the request is answered; a batch opened
// inside another leaves the first in charge.
TEST(AgentLogEcho, ARequestsLinesGoOutTogetherWhenItIsAnswered) {
    if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "a terminal gets every line at once";
    TestSupport::TempDir root;
    Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, (root.Path() + "/").c_str());
    const std::string echoed = root.Path() + "/echoed";
    // Anything still buffered has to leave before the redirection, or it would land in the file
    // and break the exact comparisons.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open(echoed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_GE(dup2(file, STDOUT_FILENO), 0);
    // Flushing first means that a line waiting in standard output's own buffer would show up; an
    // empty result therefore proves that it is held in the batch.
    auto shown = [&] {
        std::fflush(stdout);
        return TestSupport::ReadText(echoed);
    };
    // The texts are only collected while output is redirected and compared after it is restored,
    // so failure messages do not end up in the file.
    std::string whileServing, answered, ended;
    {
        Agent::EchoedLineBatch request;
        Agent::AgentLog("first line\n");
        {
            Agent::EchoedLineBatch nested;
            Agent::AgentLog("second line\n");
        }
        whileServing = shown();
        Agent::FlushEchoedLines();
        answered = shown();
        // Written after the flush, this line waits again and goes out when the batch ends, without
        // another flush call.
        Agent::AgentLog("third line\n");
    }
    ended = shown();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    Tarnwell::Log::CloseAll();

    EXPECT_EQ("", whileServing);
    EXPECT_EQ("first line\nsecond line\n", answered);
    EXPECT_EQ("first line\nsecond line\nthird line\n", ended);
}

// However small the bound of the earlier runs' logs, the run's own log is
// none of them: it stays, with its first line.
TEST(AgentLogBound, TheRunsOwnLogOutlivesTheSmallestBound) {
    TestSupport::TempDir root;
    Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, (root.Path() + "/").c_str());
    // This comes first because it creates the run's log, and with it the Logs folder that the
    // earlier files are then written into.
    Agent::AgentLog("this run's first line\n");
    const std::string logs = root.Path() + "/Logs/";
    const char* earlier[] = {"Agent-20200101-000000000.log", "AgentErrors-20200102-000000000.log"};
    for (const char* name : earlier) std::ofstream(logs + name) << std::string(100, 'x');
    // Each earlier log holds 100 characters against a bound of 1, so neither may stay.
    Agent::BoundEarlierRunLogs(logs, 1);
    Tarnwell::Log::CloseAll();
    char own[1024];
    // The run's log is not stored under the plain name, so the real one has to be asked for before
    // reading it.
    Agent::MakeLogFileName("Logs/Agent.log", own, sizeof own);
    EXPECT_NE(TestSupport::ReadText(root.Path() + "/" + own).find("this run's first line"), std::string::npos) << own;
    for (const char* name : earlier) EXPECT_NE(access((logs + name).c_str(), F_OK), 0) << name;
}

}  // namespace
