/*
 * Saves, loads and deletes typed values through KRegCompat and compares the results with the text
 * files it keeps on disk. A key such as Game\A picks its file by its first part, and the root
 * flags pick the folder. Saved values are sure to be in their file only after Flush, so the tests
 * call it before they look at one. The tests of the fixture share one home folder and therefore
 * use different keys; the escape tests need no folder and work on memory streams.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Support/TestSupport.h"

namespace {

using TestSupport::ReadText;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The store looks its folders up once per process, so every test of the
// process shares one isolated home, also when the suite runs again
// (--gtest_repeat): a fresh home per run would leave the store writing into
// the removed one. It goes at exit.
class KRegCompatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built on the first call only; later calls just set the pointer again.
        static TestSupport::IsolatedHome home;
        m_home = &home;
    }
    // Writes out what a test left pending, so that it does not spill into the next one.
    void TearDown() override { KRegCompat::Flush(); }

    static std::string UserFile(const std::string& firstPart) {
        return m_home->Dir() / (".config/Tarnwell/com.tarnwell." + firstPart + ".prefs");
    }
    static std::string SharedFolder() { return m_home->Dir() / ".local/share/Shared"; }
    // Points at the static home and does not own it. It is null until SetUpTestSuite has run, so
    // UserFile and SharedFolder work only inside the fixture's tests.
    static TestSupport::IsolatedHome* m_home;
};
TestSupport::IsolatedHome* KRegCompatTest::m_home = nullptr;

std::string Escaped(const std::string& bytes) {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = ::open_memstream(&text, &size);
    KRegCompat::WriteEscaped(file, bytes.data(), bytes.size());
    // open_memstream sets text and size reliably only on a flush or close, so this comes before
    // they are read. The buffer is then ours to free.
    std::fclose(file);
    std::string out(text, size);
    std::free(text);
    return out;
}

// Callers append a line feed, which ends the value and keeps the buffer from being empty even for
// an empty string. The cast is harmless because the stream is opened for reading only.
std::string Unescaped(const std::string& line) {
    FILE* file = ::fmemopen(const_cast<char*>(line.data()), line.size(), "r");
    std::string bytes;
    KRegCompat::ReadEscaped(file, &bytes);
    std::fclose(file);
    return bytes;
}

TEST(KRegCompatEscapeTest, EscapedFormAndBack) {
    // A percent sign alone is doubled. Bytes that are not plain go as hex between two percent
    // signs, and inside such a run a percent sign is 25. Some literals are split after \x01
    // because a following a or b would count as more hex digits.
    const std::pair<std::string, std::string> cases[] = {
        {"a%b", "a%%b"},
        {std::string("\x01\x02", 2), "%0102%"},
        {std::string("x\0yz", 4), "x%00%yz"},
        {"%", "%%"},
        {"", ""},
        {"back\\slash", "back\\slash"},
        {std::string("\x01z", 2), "%01%z"},  // a plain last byte closes the run
        {std::string("\x01"
                     "%a",
                     3),
         "%0125%a"},
        {std::string("\x01"
                     "ab",
                     3),
         "%01%ab"},
        {std::string("\x01"
                     "a%",
                     3),
         "%016125%"},  // a plain byte before '%' stays in the run
        {"line\nbreak", "line%0A%break"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Escaped(test.first), test.second);
        EXPECT_EQ(Unescaped(test.second + "\n"), test.first) << test.second;
    }
    std::string all;
    // All 256 byte values, the line feed included, must fit on a single line; the tail adds
    // doubled and lone percent signs next to plain and unprintable bytes.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    all += "%%ab%\x7f";
    EXPECT_EQ(Unescaped(Escaped(all) + "\n"), all);
}

TEST_F(KRegCompatTest, ValuesRoundTripThroughTheirFile) {
    // The length is given because a zero byte inside would otherwise end the string after bin.
    const std::string data("bin\0\n%\xff", 7);
    ASSERT_TRUE(KRegCompat::SaveNumber("Game\\A", "Count", 0, -42));
    ASSERT_TRUE(KRegCompat::SaveString("Game\\A", "Path", 0, "C:\\Games\\100%"));
    ASSERT_TRUE(KRegCompat::SaveData("Game\\B", "Blob", 0, data.data(), 7));
    KRegCompat::Flush();

    // Both keys share the file of their first part.
    EXPECT_EQ(ReadText(UserFile("Game")),
              "#Current User\\Game\\A\\Count\n-42\n"
              "$Current User\\Game\\A\\Path\nC:\\Games\\100%%\n"
              "@Current User\\Game\\B\\Blob\nbin%000A25FF%\n");

    char text[64];
    EXPECT_TRUE(KRegCompat::LoadString("Game\\A", "Path", 0, text, sizeof text));
    EXPECT_STREQ(text, "C:\\Games\\100%");
    char small[4];
    EXPECT_TRUE(KRegCompat::LoadString("Game\\A", "Path", 0, small, sizeof small));
    EXPECT_STREQ(small, "C:\\");
}

TEST_F(KRegCompatTest, WrongTypesMissingValuesAndBadArguments) {
    ASSERT_TRUE(KRegCompat::SaveNumber("Types", "N", 0, 1));
    char text[8];
    // The stored type must match; a number is not converted to text.
    EXPECT_FALSE(KRegCompat::LoadString("Types", "N", 0, text, sizeof text));
    EXPECT_FALSE(KRegCompat::LoadString("Types", "missing", 0, text, sizeof text));
    EXPECT_FALSE(KRegCompat::LoadString("", "N", 0, text, sizeof text));
    EXPECT_FALSE(KRegCompat::SaveNumber("Types", "", 0, 1));
    // The key's first part names a file and may not leave its folder.
    EXPECT_FALSE(KRegCompat::SaveNumber("../../evil", "N", 0, 1));
    // Just the part before the first backslash is the file name, so a slash in it is refused
    // although the key has a second part.
    EXPECT_FALSE(KRegCompat::SaveNumber("a/b\\c", "N", 0, 1));
    EXPECT_FALSE(KRegCompat::SaveNumber("..\\x", "N", 0, 1));
    EXPECT_FALSE(KRegCompat::SaveNumber(".", "N", 0, 1));
}

TEST_F(KRegCompatTest, RootsHaveTheirOwnFoldersAndSharedOnesAreSticky) {
    ASSERT_TRUE(KRegCompat::SaveString("Rooted", "V", KRegCompat::kRootRallypoint, "r"));
    ASSERT_TRUE(KRegCompat::SaveString("Rooted", "V", KRegCompat::kRootLocalMachine, "l"));
    // With both flags set kRootRallypoint wins: r2 replaces r there, and the l saved under
    // kRootLocalMachine stays.
    ASSERT_TRUE(
        KRegCompat::SaveString("Rooted", "V", KRegCompat::kRootRallypoint | KRegCompat::kRootLocalMachine, "r2"));
    ASSERT_TRUE(KRegCompat::SaveString("Rooted", "V", 0, "c"));
    KRegCompat::Flush();
    EXPECT_EQ(ReadText(SharedFolder() + "/Rallypoint/com.tarnwell.Rooted.prefs"), "$Rallypoint\\Rooted\\V\nr2\n");
    EXPECT_EQ(ReadText(SharedFolder() + "/Tarnwell/com.tarnwell.Rooted.prefs"), "$Local Machine\\Rooted\\V\nl\n");
    EXPECT_EQ(ReadText(UserFile("Rooted")), "$Current User\\Rooted\\V\nc\n");
    for (const char* folder : {"/Rallypoint", "/Tarnwell"}) {
        struct stat st;
        ASSERT_EQ(::stat((SharedFolder() + folder).c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits. 01777 lets every user create
        // files while the sticky bit stops them from removing those of others. mkdir alone would
        // lose bits to the umask.
        EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
    }
}

TEST_F(KRegCompatTest, DeletingEveryValueOfAKeyDeletesItsFile) {
    ASSERT_TRUE(KRegCompat::SaveNumber("Gone\\Sub", "A", 0, 1));
    ASSERT_TRUE(KRegCompat::SaveNumber("Gone\\Sub", "B", 0, 2));
    // Shares the file and begins with the same letters as Gone\Sub, so a delete that matched by
    // beginning would take it too.
    ASSERT_TRUE(KRegCompat::SaveNumber("Gone\\Subway", "C", 0, 3));
    KRegCompat::Flush();

    for (const char* name : {"A", "B"}) EXPECT_TRUE(KRegCompat::DeleteValue("Gone\\Sub", name, 0));
    KRegCompat::Flush();
    EXPECT_EQ(ReadText(UserFile("Gone")), "#Current User\\Gone\\Subway\\C\n3\n");

    // A value of an earlier run, never loaded in this one, is deleted too.
    EXPECT_TRUE(KRegCompat::DeleteValue("Gone\\Subway", "C", 0));
    KRegCompat::Flush();
    // The file itself goes with its last value, rather than staying behind empty.
    EXPECT_FALSE(Exists(UserFile("Gone")));
}

TEST_F(KRegCompatTest, UnknownTypeLinesAreSkipped) {
    ::mkdir((m_home->Dir() / ".config").c_str(), 0700);
    ::mkdir((m_home->Dir() / ".config/Tarnwell").c_str(), 0700);
    {
        // The line with the unknown sign has no value line after it, so the store must skip that
        // one line only and pick up again at the next sign. The block closes the file, which puts
        // its text on disk before the load.
        std::ofstream file(UserFile("Hand"));
        file << "?Current User\\Hand\\Odd\n"
             << "#Current User\\Hand\\N\n7\n"
             << "$Current User\\Hand\\S\na%%b\n";
    }
    char text[8];
    EXPECT_TRUE(KRegCompat::LoadString("Hand", "S", 0, text, sizeof text));
    EXPECT_STREQ(text, "a%b");
    EXPECT_FALSE(KRegCompat::LoadString("Hand", "Odd", 0, text, sizeof text));
}

TEST_F(KRegCompatTest, FailedRewriteLeavesTheOldFileReadable) {
    ASSERT_TRUE(KRegCompat::SaveString("Keep", "V", 0, "old value"));
    KRegCompat::Flush();
    const std::string old = ReadText(UserFile("Keep"));
    // If nothing had been written, comparing old with the file later would prove nothing.
    ASSERT_FALSE(old.empty());

    // A child whose files may not grow beyond 64 bytes stands for a full disk.
    fflush(nullptr);
    // Output buffers are flushed first, or parent and child could both print what was pending.
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child, so the store's own handling of a failed write runs.
        rlimit limit = {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string big(4096, 'x');
        KRegCompat::SaveString("Keep", "V", 0, big.c_str());
        // _exit follows so that the child runs no exit handlers or static destructors, which would
        // remove the home the parent still uses.
        KRegCompat::Flush();
        ::_exit(0);
    }
    int status = 0;
    // The child must be done before the file is compared.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(ReadText(UserFile("Keep")), old);

    // A temporary file left by a crash before the rename changes nothing.
    { std::ofstream(UserFile("Keep") + ".tmp-ABCDEF") << "$Current User\\Keep\\V\ntorn"; }
    char text[32];
    EXPECT_TRUE(KRegCompat::LoadString("Keep", "V", 0, text, sizeof text));
    EXPECT_STREQ(text, "old value");

    // The rewrite goes to a new file that replaces the old one whole.
    struct stat before, after;
    ASSERT_EQ(::stat(UserFile("Keep").c_str(), &before), 0);
    ASSERT_TRUE(KRegCompat::SaveString("Keep", "V", 0, "new value"));
    KRegCompat::Flush();
    ASSERT_EQ(::stat(UserFile("Keep").c_str(), &after), 0);
    // The old and the new file exist side by side until the replacement, so their inode numbers
    // must differ; a rewrite in place would keep the number.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(ReadText(UserFile("Keep")), "$Current User\\Keep\\V\nnew value\n");
}

TEST_F(KRegCompatTest, AliasResolvesWhileTheTargetStaysPut) {
    std::string target = m_home->Dir() / "target.bin";
    { std::ofstream(target) << "x"; }
    ASSERT_TRUE(KRegCompat::SaveAliasPath("Alias", "Where", 0, target.c_str()));
    // An alias can be saved only for a file that exists.
    EXPECT_FALSE(KRegCompat::SaveAliasPath("Alias", "Nowhere", 0, (m_home->Dir() / "missing").c_str()));
    KRegCompat::Flush();

    char path[4096];
    ASSERT_TRUE(KRegCompat::LoadAliasPath("Alias", "Where", 0, path, sizeof path));
    char real[4096];
    // The loaded path comes back resolved, so the expected one is resolved too in case the home
    // lies behind a symbolic link.
    ASSERT_TRUE(::realpath(target.c_str(), real));
    EXPECT_STREQ(path, real);

    // Another file at the same place is not the file the alias names.
    ASSERT_EQ(::rename(target.c_str(), (target + ".moved").c_str()), 0);
    EXPECT_FALSE(KRegCompat::LoadAliasPath("Alias", "Where", 0, path, sizeof path));
    { std::ofstream(target) << "other"; }
    // The first file still exists under its new name, so the new one cannot have taken over its
    // inode number. A matching path alone is not enough.
    EXPECT_FALSE(KRegCompat::LoadAliasPath("Alias", "Where", 0, path, sizeof path));
}

}  // namespace
