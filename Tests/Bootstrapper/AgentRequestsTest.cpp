// The bodies the setup sends to the Agent, read back with the JSON reader,
// and the typed reading of a command's result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bootstrapper/AgentLink/AgentBodies.h"
#include "Bootstrapper/AgentLink/CommandResults.h"
#include "Shared/Json/Reader.h"

namespace {

using Bootstrapper::GetCommandResult;

// Each body test builds a JSON text with one of the setup's functions, parses it with json::Reader
// and compares names and values, so a wrongly escaped character shows as a parse failure, an extra
// member or a changed value. Names keeps the members in the order they are iterated, and Text
// reads one member as a string. The result test fills a ResultHandle by hand instead and checks
// what GetCommandResult returns or throws for it.
std::vector<std::string> Names(const json::Object& object) {
    std::vector<std::string> names;
    for (const auto& member : object) names.push_back(member.name);
    return names;
}

std::string Text(const json::Object& object, const char* name) { return object[name].CastTo<json::String>().Value(); }

TEST(AgentBodies, RegistrationKeepsOrderAndEscapesTheFolder) {
    struct Case {
        const char* folder;
        const char* expected;
    };
    // Backslashes are expected back as slashes, while quotes and control characters must survive
    // unchanged. The third folder is shaped like a second uid member and has to stay plain text
    // inside install_dir.
    const Case cases[] = {
        {"/Users/Shared/Tarnwell/Client", "/Users/Shared/Tarnwell/Client"},
        {"C:\\Games\\Tarnwell\\", "C:/Games/Tarnwell/"},
        {"/tmp/a\",\"uid\":\"evil", "/tmp/a\",\"uid\":\"evil"},
        {"/tmp/line\nfeed\ttab\x01", "/tmp/line\nfeed\ttab\x01"},
    };
    for (const Case& c : cases) {
        const std::string body = Bootstrapper::RegistrationBody(c.folder);
        json::Object read;
        ASSERT_NO_THROW(json::Reader::Read(read, body)) << body;
        // The whole list is compared, so a member slipped in through the folder fails here even if
        // uid still reads "client".
        EXPECT_EQ(Names(read), (std::vector<std::string>{"uid", "install_dir"})) << body;
        EXPECT_EQ(Text(read, "uid"), "client");
        EXPECT_EQ(Text(read, "install_dir"), c.expected) << body;
    }
}

TEST(AgentBodies, LaunchCarriesEveryArgumentInOrder) {
    // Unlike the folder above, an argument keeps its backslash, and the empty last one must not be
    // dropped.
    const std::vector<std::string> arguments = {"--gamepath=/Applications/Rally \"Point\"", "--game=enUS",
                                                "--extra=back\\slash", ""};
    const std::string body = Bootstrapper::LaunchBody(arguments);
    json::Object read;
    ASSERT_NO_THROW(json::Reader::Read(read, body)) << body;
    EXPECT_EQ(Names(read), (std::vector<std::string>{"uid", "launch_arguments"}));
    EXPECT_EQ(Text(read, "uid"), "client");
    std::vector<std::string> got;
    for (const auto& element : read["launch_arguments"].CastTo<json::Array>())
        got.push_back(element.CastTo<json::String>().Value());
    EXPECT_EQ(got, arguments);

    // Without arguments the member is still there, as an empty array.
    json::Object none;
    ASSERT_NO_THROW(json::Reader::Read(none, Bootstrapper::LaunchBody({})));
    EXPECT_EQ(none["launch_arguments"].CastTo<json::Array>().Size(), 0u);
}

TEST(CommandResults, TypedResultOrTheEngineErrorItStands) {
    Aurelis::BackendCommand command;
    command.uid = "client";
    Aurelis::ResultHandle holder;
    try {
        GetCommandResult<Aurelis::GamePresentResult>(holder);
        ADD_FAILURE() << "an empty holder has no result";
    } catch (const Aurelis::EngineException& e) {
        EXPECT_EQ(e.GetCode(), 7);
    }

    // The holder remembers the type it was filled with: asking for another type throws instead of
    // returning a wrongly cast object.
    Aurelis::CreateResult<Aurelis::GameRunningResult>(command, holder)->running = true;
    EXPECT_TRUE(GetCommandResult<Aurelis::GameRunningResult>(holder).running);
    EXPECT_THROW(GetCommandResult<Aurelis::LaunchResult>(holder), Aurelis::EngineException);

    // The same holder is filled again, now with an ErrorResult. Asking for a progress result must
    // throw the stored exception, with its own code 4 and text.
    command.failed = true;
    Aurelis::CreateResult<Aurelis::ErrorResult>(command, holder)
        ->SetException(Aurelis::EngineException(4, "connection refused"));
    try {
        GetCommandResult<Aurelis::AurelisUpdateProgressResult>(holder);
        ADD_FAILURE() << "a failed command throws its stored error";
    } catch (const Aurelis::EngineException& e) {
        EXPECT_EQ(e.GetCode(), 4);
        EXPECT_STREQ(e.GetMessage(), "connection refused");
    }
}

}  // namespace
