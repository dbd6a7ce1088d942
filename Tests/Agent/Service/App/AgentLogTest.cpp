#include "Agent/Service/App/AgentLog.h"

#include <gtest/gtest.h>

#include <string>

#include "Shared/Json/JsonDocument.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

TEST(AgentJsonLog, ParseFailuresGoToTheAgentErrorLogAndStandardOutput) {
    TestSupport::TempDir root;
    Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, (root.Path() + "/").c_str());
    json::SetJsonLogHook(&Agent::AgentJsonLogHook);

    testing::internal::CaptureStdout();
    json::JsonDocument::Destroy(json::JsonDocument::Create("{"));
    std::string out = testing::internal::GetCapturedStdout();
    Tarnwell::Log::CloseAll();
    json::SetJsonLogHook(nullptr);

    const std::string line = "JSON Parser failed to parse \" Unexpected End of token stream \" at line 1, offset 1\n";
    EXPECT_EQ(line, out);
    const std::string content = TestSupport::ReadText(root.Path() + "/Logs/AgentErrors.log");
    EXPECT_NE(std::string::npos, content.find(line)) << content;
}

}  // namespace
