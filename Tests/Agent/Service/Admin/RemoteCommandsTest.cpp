/*
 * Checks how remote commands are read from JSON, written back and carried out. ParseCommand turns
 * the members of an object into one typed command, ToJson writes the form that ParseCommand reads,
 * and Run does the work within the policy given by SetPolicy. The parsing and round-trip tests
 * need only text, while the execution tests work on real files in a temporary folder.
 */
#include "Agent/Service/Admin/RemoteCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Agent/Service/TestResources.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Writer.h"

using namespace Agent::Admin;

namespace {

// The root is taken before the document is destroyed and used by the callers afterwards. The text
// must be well-formed JSON, because the created document is used at once.
json::Object Parse(const std::string& text) {
    json::JsonDocument* document = json::JsonDocument::Create(text.c_str());
    json::Object root = document->Root();
    json::JsonDocument::Destroy(document);
    return root;
}

std::string TypeOf(const RemoteCommandPtr& command) { return command ? command->TypeName() : "null"; }

TEST(ParseCommandTest, PicksTheLastMemberThatNamesACommand) {
    struct Case {
        const char* body;
        const char* type;
    };
    // Only a known name with an object as its value counts, so "ping_task": true gives no command.
    // Of two valid commands the later one wins, but "junk" after Set_Process_Token names no
    // command and does not displace it.
    const Case cases[] = {
        {R"({"PING_TASK": {}})", "ping_task"},
        {R"({"ping_task": true})", "null"},
        {R"({"nothing": {}})", "null"},
        {R"({"fix_file_permissions": {"file_path": "/a"}, "delete_folder": {"folder_path": "/b"}})", "delete_folder"},
        {R"({"Set_Process_Token": {}, "junk": {"x": 1}})", "set_process_token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.type, TypeOf(ParseCommand(Parse(c.body))));
    }
}

TEST(ParseCommandTest, FieldsByNameInAnyCaseOfTheRightKindLastWins) {
    RemoteCommandPtr command = ParseCommand(Parse(
        R"({"create_link": {"TARGET": "/t1", "target": "/t2", "link": 5, "Link": "/l", "args": "-x", "other": "y"}})"));
    // TARGET and target are one field, so /t2 overwrites /t1. The number 5 is passed over as the
    // wrong kind, and Link then sets /l. The unknown member is ignored, and workingDir, which was
    // not given, stays empty.
    auto* link = dynamic_cast<CreateLinkCommand*>(command.Get());
    ASSERT_NE(nullptr, link);
    EXPECT_EQ("/t2", link->target);
    EXPECT_EQ("/l", link->link);
    EXPECT_EQ("-x", link->args);
    EXPECT_EQ("", link->workingDir);
}

TEST(ParseCommandTest, FolderPathsTakeSlashes) {
    // After JSON unescaping the path is C:\Games\Tarn; the command then holds it with forward
    // slashes.
    RemoteCommandPtr command = ParseCommand(Parse(R"({"create_folder": {"folder_path": "C:\\Games\\Tarn"}})"));
    auto* create = dynamic_cast<CreateFolderCommand*>(command.Get());
    ASSERT_NE(nullptr, create);
    EXPECT_EQ("C:/Games/Tarn", create->folderPath);
}

// The single 3 discards the whole list, including the valid "a", yet the blocking member after it
// is still read.
TEST(ParseCommandTest, LaunchArgumentsWithANonStringAreNotTaken) {
    RemoteCommandPtr command = ParseCommand(
        Parse(R"({"execute": {"binary_path": "/bin/true", "launch_arguments": ["a", 3], "blocking": true}})"));
    auto* execute = dynamic_cast<ExecuteBinaryCommand*>(command.Get());
    ASSERT_NE(nullptr, execute);
    EXPECT_TRUE(execute->launchArguments.empty());
    EXPECT_TRUE(execute->blocking);
}

// Each command written by ToJson and read back by ParseCommand keeps its fields.
TEST(RemoteCommandJsonTest, RoundTrips) {
    // The preallocation size is 9223372036854779904, above the largest signed 64-bit value, so it
    // survives only if it is written and read as unsigned.
    std::vector<RemoteCommandPtr> commands = {
        new CreateFolderCommand("/a/b"),
        new FixFilePermissionsCommand("/f"),
        new FixFolderPermissionsCommand("/d"),
        new PreallocateFileCommand("/p", (uint64_t(1) << 63) + 4096),
        new AddFirewallExceptionCommand("/app", "App"),
        new CreateLinkCommand("/t", "/l", "", "/w", "desc"),
        new DeleteFolderCommand("/x"),
        new ExecuteBinaryCommand("/bin/echo", {"one", "two"}, true),
        new MovePathCommand("/o", "/n"),
        new KeepAdminAliveCommand,
        new SetProcessTokenCommand(4242, "ABCD", true),
    };
    // The commands have different types, so they are compared by their JSON: object to text, text
    // to a new command, and that command to text again. A field that ToJson leaves out would go
    // unnoticed here.
    for (const RemoteCommandPtr& command : commands) {
        SCOPED_TRACE(command->TypeName());
        json::Object body;
        command->ToJson(body);
        std::string first;
        json::Writer::Write(body, first);
        RemoteCommandPtr back = ParseCommand(Parse(first));
        ASSERT_TRUE(back);
        json::Object again;
        back->ToJson(again);
        std::string second;
        json::Writer::Write(again, second);
        EXPECT_EQ(first, second);
    }
}

TEST(RemoteCommandJsonTest, OptionalMembersOnlyWhenSet) {
    json::Object link, execute;
    CreateLinkCommand("/t", "/l", "", "", "").ToJson(link);
    ExecuteBinaryCommand("/b", {}, false).ToJson(execute);
    const json::Object& linkFields = link["create_link"].CastTo<json::Object>();
    // The two are target and link; the three empty strings leave no member behind.
    EXPECT_EQ(2u, linkFields.Size());
    const json::Object& executeFields = execute["execute"].CastTo<json::Object>();
    // An empty argument list is left out, whereas blocking is written even when it is false.
    EXPECT_EQ(executeFields.End(), executeFields.Find("launch_arguments"));
    EXPECT_NE(executeFields.End(), executeFields.Find("blocking"));
}

class CommandExecuteTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir / name; }
    // Commands run here with this folder as their only allowed root.
    template <typename T>
    bool Run(T&& command) {
        // Only the roots are set; the policy's user keeps its default. The policy has to be in
        // place before Run.
        CommandPolicy policy;
        policy.roots.push_back(m_dir.Path());
        command.SetPolicy(policy);
        return command.Run();
    }
    TestResources::LoggedTest m_logs;
    TestSupport::TempDir m_dir;
};

TEST_F(CommandExecuteTest, FileOperationsAndTheirFailures) {
    // The backslash becomes a slash, and since "made" does not exist yet, both levels have to be
    // created.
    EXPECT_TRUE(Run(CreateFolderCommand(Path("made\\deep"))));
    struct stat st;
    EXPECT_EQ(0, ::stat(Path("made/deep").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_FALSE(Run(DeleteFolderCommand(Path("missing"))));
    // The folder still holds "deep", so the delete has to take the contents with it.
    EXPECT_TRUE(Run(DeleteFolderCommand(Path("made"))));
    EXPECT_NE(0, ::stat(Path("made").c_str(), &st));

    // A move does not overwrite: with "new" present it fails and leaves "old" in place, which the
    // second move then needs as its source.
    std::ofstream(Path("old")) << "1";
    std::ofstream(Path("new")) << "2";
    EXPECT_FALSE(Run(MovePathCommand(Path("old"), Path("new"))));
    EXPECT_TRUE(Run(MovePathCommand(Path("old"), Path("moved"))));

    // The file's size must be exactly 1048576 bytes; reserving disk blocks without changing the
    // length would not pass.
    EXPECT_TRUE(Run(PreallocateFileCommand(Path("big"), 1 << 20)));
    EXPECT_EQ(0, ::stat(Path("big").c_str(), &st));
    EXPECT_EQ(1 << 20, st.st_size);
}

TEST_F(CommandExecuteTest, CreateLinkReplacesAFileButNeverAFolder) {
    std::ofstream(Path("target")) << "t";
    std::ofstream(Path("link")) << "old file";
    EXPECT_TRUE(Run(CreateLinkCommand(Path("target"), Path("link"), "", "", "")));
    // readlink writes no terminator. The zeroed buffer and the limit of 511 leave one in place.
    char text[512] = {};
    ASSERT_GT(::readlink(Path("link").c_str(), text, sizeof text - 1), 0);
    EXPECT_EQ(Path("target"), text);

    // With a .desktop name and a description the result is a text entry that names the target by
    // URL, not a symbolic link.
    EXPECT_TRUE(Run(CreateLinkCommand(Path("target"), Path("Game.desktop"), "", "", "My Game")));
    std::string all = TestSupport::ReadText(Path("Game.desktop"));
    EXPECT_NE(std::string::npos, all.find("[Desktop Entry]"));
    EXPECT_NE(std::string::npos, all.find("Name=My Game"));
    EXPECT_NE(std::string::npos, all.find("URL=file://" + Path("target")));

    ::mkdir(Path("folder").c_str(), 0755);
    EXPECT_FALSE(Run(CreateLinkCommand(Path("target"), Path("folder"), "", "", "")));
}

TEST_F(CommandExecuteTest, ExecuteBlockingWaitsForTheProgram) {
    std::string flag = Path("ran");
    // The program lies inside the command's roots, as root requires.
    std::ofstream(Path("touch")) << TestSupport::ReadText("/usr/bin/touch");
    ::chmod(Path("touch").c_str(), 0755);
    EXPECT_TRUE(Run(ExecuteBinaryCommand(Path("touch"), {flag}, true)));
    // The flag is looked for right after Run without any waiting, so it is there only if Run
    // returned after the program had finished.
    EXPECT_EQ(0, ::access(flag.c_str(), F_OK));
    EXPECT_FALSE(Run(ExecuteBinaryCommand(Path("no-such-program"), {}, true)));
}

TEST_F(CommandExecuteTest, TokenNeverReachesTheLog) {
    EXPECT_TRUE(Run(SetProcessTokenCommand(77, "0123456789ABCDEF0123456789ABCDEF", true)));
    std::string log = m_logs.LogText("Logs/Agent.log");
    // The entry with the pid must be present, or the missing token would prove nothing. The search
    // below uses 16 of the token's 32 characters, so it also finds a token that was cut in half.
    EXPECT_NE(std::string::npos, log.find("--processID=77")) << log;
    EXPECT_EQ(std::string::npos, log.find("0123456789ABCDEF")) << log;
}

}  // namespace
