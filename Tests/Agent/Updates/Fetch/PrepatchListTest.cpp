/*
 * Runs lists of extract, delete and execute lines that travel inside a signed archive, and checks
 * what they do to the folder the archive lies in. Each test writes an archive into a temporary
 * folder, lets the runner walk its list, and then compares the result code, the detail string and
 * the files left on disk. The signature is settled before any line takes effect, lines run in
 * order, and the first failing line ends the walk. The signing keys are shared by the whole suite,
 * while folder and archive are new for each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Agent/Updates/Fetch/PrepatchList.h"
#include "Agent/Updates/SignedArchiveFixture.h"
#include "Support/TestSupport.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

class PrepatchListTest : public ::testing::Test {
protected:
    // The key set is taken once for the suite; SetUp then stops each test early if the keys could
    // not be made.
    static void SetUpTestSuite() { m_keys = &UpdatesFixture::SigningKeys::Shared(); }
    void SetUp() override { ASSERT_TRUE(m_keys->Ok()); }

    // Writes the archive beside the files it acts on and runs its list.
    Zedaz::PrepatchRunner Run(const std::string& list, const Files& extra = {},
                              const SignatureTool::TestKey* key = nullptr, int skip = 0) {
        // The list and two members are in each archive made here. The member name with a backslash
        // shows that it lands in a subfolder: sub\c is read back as sub/c.
        Files files = {{"prepatch.lst", list}, {"a", "content of a"}, {"sub\\c", "content of c"}};
        files.insert(files.end(), extra.begin(), extra.end());
        // A null key means the publisher's key in this helper, whereas WriteArchive itself takes
        // null as "do not sign". The check is an EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(m_keys->WriteArchive(m_archive, files, key ? key : &m_keys->Publisher()));
        Zedaz::PrepatchRunner runner;
        Zedaz::RunPrepatchList(runner, m_archive, skip);
        return runner;
    }
    void Put(const std::string& name) { std::ofstream(m_dir / name) << "old"; }
    bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

    static UpdatesFixture::SigningKeys* m_keys;
    TestSupport::TempDir m_dir;
    // Built from m_dir, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    std::string m_archive = m_dir / "patch.kvr";
};

UpdatesFixture::SigningKeys* PrepatchListTest::m_keys = nullptr;

TEST_F(PrepatchListTest, ExtractsAndDeletesLineByLine) {
    Put("b");
    Put("last");
    // Covers both verbs, a line with neither verb that is passed over without an error, and a
    // final line that lacks its CR LF and so leaves its file in place.
    const auto runner = Run("extract a\r\ndelete b\r\nother line\r\nextract sub\\c\r\ndelete last");
    EXPECT_EQ(runner.result, Zedaz::kPrepatchDone);
    EXPECT_EQ(runner.detail, "");
    EXPECT_EQ(runner.baseFolder, m_dir.Path());
    EXPECT_EQ(TestSupport::ReadText(m_dir / "a"), "content of a");
    EXPECT_EQ(TestSupport::ReadText(m_dir / "sub/c"), "content of c");
    EXPECT_FALSE(Exists(m_dir / "b"));
    EXPECT_TRUE(Exists(m_dir / "last")) << "a last line without CR LF is not run";
}

TEST_F(PrepatchListTest, SkipFlagsAndTheEndOfTheWalk) {
    Put("b");
    // Skipped lines count as done, not as failed, so the result is the same as after a full run.
    auto runner = Run("extract a\r\ndelete b\r\n", {}, nullptr, Zedaz::kSkipExtract | Zedaz::kSkipDelete);
    EXPECT_EQ(runner.result, Zedaz::kPrepatchDone);
    EXPECT_FALSE(Exists(m_dir / "a"));
    EXPECT_TRUE(Exists(m_dir / "b"));
    // A line that begins with NUL ends the walk.
    runner = Run(std::string("delete b\r\n\0extract a\r\n", 23));
    // The explicit length of 23 keeps the NUL and what follows it in the list: 10 bytes for the
    // delete line, 1 for the NUL, 11 for the extract line and 1 for the literal's own terminator.
    // Without it the string would end at the NUL and the extract line would not be in the list at
    // all.
    EXPECT_EQ(runner.result, Zedaz::kPrepatchDone);
    EXPECT_FALSE(Exists(m_dir / "b"));
    EXPECT_FALSE(Exists(m_dir / "a"));
}

TEST_F(PrepatchListTest, FailuresStopTheWalk) {
    struct Case {
        const char* name;
        std::string list;
        int result;
        // What the detail holds depends on the failure: the full target path for a program that
        // cannot be started, the archive's path for a member it lacks, and nothing when the line
        // names no file.
        std::string detail;
    } cases[] = {
        {"missing program", "execute tool\r\nextract a\r\n", Zedaz::kPrepatchExecuteFailed, m_dir / "tool"},
        {"empty execute", "execute \r\nextract a\r\n", Zedaz::kPrepatchExecuteFailed, ""},
        {"not archived", "extract nothere\r\nextract a\r\n", Zedaz::kPrepatchExtractFailed, m_archive},
        {"empty extract", "extract \r\nextract a\r\n", Zedaz::kPrepatchExtractFailed, ""},
        {"empty delete", "delete \r\nextract a\r\n", Zedaz::kPrepatchDeleteFailed, ""},
    };
    // File a is removed before each run, so a copy from elsewhere cannot pass for an extraction.
    // Every list ends with "extract a", which makes the file's absence the proof that the walk
    // stopped.
    for (const Case& c : cases) {
        ::unlink((m_dir / "a").c_str());
        const auto runner = Run(c.list);
        EXPECT_EQ(runner.result, c.result) << c.name;
        EXPECT_EQ(runner.detail, c.detail) << c.name;
        EXPECT_FALSE(Exists(m_dir / "a")) << c.name << ": nothing runs after the failure";
    }
}

TEST_F(PrepatchListTest, ExecuteStartsTheExtractedProgram) {
    const std::string marker = m_dir / "ran";
    const auto runner =
        Run("extract tool.sh\r\nexecute tool.sh\r\n", {{"tool.sh", "#!/bin/sh\ntouch '" + marker + "'\n"}});
    // The extracted file is no program until it may be run.
    EXPECT_EQ(runner.result, Zedaz::kPrepatchExecuteFailed);
    ::chmod((m_dir / "tool.sh").c_str(), 0755);
    Zedaz::PrepatchRunner again;
    // Extraction is skipped on the second walk so that the file whose mode was just changed is the
    // one started, not a fresh copy without the execute permission.
    Zedaz::RunPrepatchList(again, m_archive, Zedaz::kSkipExtract);
    EXPECT_EQ(again.result, Zedaz::kPrepatchDone);
    // The marker is polled for, because the walk may return before the started script has run its
    // touch.
    EXPECT_TRUE(TestSupport::Eventually([&] { return Exists(marker); }));
}

TEST_F(PrepatchListTest, NamesStayInTheArchivesFolder) {
    TestSupport::TempDir outside;
    const std::string victim = outside / "victim";
    std::ofstream(victim) << "keep";
    // Leads from the archive's folder to the victim through the common parent. If the other folder
    // is /tmp/x, this gives ../x/victim, which works because both temporary folders lie side by
    // side.
    const std::string climb = "../" + outside.Path().substr(outside.Path().find_last_of('/') + 1) + "/victim";
    auto runner =
        Run("extract " + climb + "\r\nextract /tmp/x\r\nextract a\r\n", {{climb, "evil"}, {"/tmp/x", "evil"}});
    // An extract line whose name leaves the folder is passed over and the walk goes on, so a still
    // arrives. Delete and execute lines with such names fail instead, as the runs below show.
    EXPECT_EQ(runner.result, Zedaz::kPrepatchDone);
    EXPECT_EQ(TestSupport::ReadText(victim), "keep");
    EXPECT_EQ(TestSupport::ReadText(m_dir / "a"), "content of a");
    runner = Run("delete " + climb + "\r\n");
    EXPECT_EQ(runner.result, Zedaz::kPrepatchDeleteFailed);
    EXPECT_TRUE(Exists(victim));
    runner = Run("execute ../../bin/true\r\n");
    EXPECT_EQ(runner.result, Zedaz::kPrepatchExecuteFailed);
    // Backslashes count as separators: one step down into x and two steps up end above /b, so the
    // result is empty. In the next case "..y" is an ordinary file name that merely starts with
    // dots, and the 1100 characters after it are refused for their length.
    EXPECT_EQ(Zedaz::ConfinedTarget("/b", "x\\..\\..\\y"), "");
    EXPECT_EQ(Zedaz::ConfinedTarget("/b", "x/..y"), "/b/x/..y");
    EXPECT_EQ(Zedaz::ConfinedTarget("/b", std::string(1100, 'n')), "");
}

TEST_F(PrepatchListTest, OnlyTheConfiguredKeyAuthenticates) {
    // One file serves all the cases, since none of them may get as far as the delete line.
    Put("b");
    struct Case {
        const char* name;
        const SignatureTool::TestKey* key;
        bool unsign;
        bool flip;
    } cases[] = {
        {"another key", &m_keys->Other(), false, false},
        {"unsigned", nullptr, true, false},
        {"one flipped byte", nullptr, false, true},
    };
    for (const Case& c : cases) {
        Files files = {{"prepatch.lst", "delete b\r\n"}};
        // Chooses the key in two steps: null for the unsigned case, otherwise the case's own key,
        // or the publisher's when it has none. The flipped case therefore starts from a correctly
        // signed archive.
        ASSERT_TRUE(m_keys->WriteArchive(m_archive, files, c.unsign ? nullptr : c.key ? c.key : &m_keys->Publisher()));
        if (c.flip) {
            auto bytes = KvrrefFixture::ReadFile(m_archive);
            // Inverts the lowest bit of one byte a third of the way in, which changes the content
            // but not the length.
            bytes[bytes.size() / 3] ^= 0x01;
            KvrrefFixture::WriteFile(m_archive, bytes);
        }
        Zedaz::PrepatchRunner runner;
        Zedaz::RunPrepatchList(runner, m_archive, 0);
        EXPECT_EQ(runner.result, Zedaz::kPrepatchNotAuthentic) << c.name;
        EXPECT_EQ(runner.detail, m_archive) << c.name;
        EXPECT_TRUE(Exists(m_dir / "b")) << c.name;
    }
}

TEST_F(PrepatchListTest, ArchiveProblems) {
    Zedaz::PrepatchRunner runner;
    Zedaz::RunPrepatchList(runner, m_dir / "none.kvr", 0);
    EXPECT_EQ(runner.result, Zedaz::kPrepatchNotOpened);
    EXPECT_EQ(runner.detail, m_dir / "none.kvr");
    ASSERT_TRUE(m_keys->WriteArchive(m_archive, {{"a", "x"}}, &m_keys->Publisher()));
    // The same runner is used again, so this also shows that a new run overwrites the result and
    // detail of the one before. The archive is properly signed and lacks only its list.
    Zedaz::RunPrepatchList(runner, m_archive, 0);
    EXPECT_EQ(runner.result, Zedaz::kPrepatchNoList);
    EXPECT_EQ(runner.detail, m_archive);
}

}  // namespace
