/*
 * Checks the line-based text files and the keyword lookup the installer uses. The reader walks a
 * block of memory by lines or by words, and the two kinds of read can be mixed because words do
 * not cross a line end. The writer gathers lines in memory and passes them to the file when enough
 * has built up, on a flush or on closing.
 */
#include <gtest/gtest.h>

#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/KeywordTable.h"

using namespace Agent::Installer;

namespace {

TEST(LineReader, LineEnds) {
    // "\r\n" is one line end, but "\n\r" is two. So the lone "\r" after the first line gives an
    // empty line, and so does the one after "B\n".
    const std::string text = "A\r\n\rB\n\rC";
    LineReader r;
    EXPECT_TRUE(r.Open(text.data(), static_cast<int>(text.size())).IsOk());
    std::vector<std::string> lines;
    while (!r.AtEnd()) lines.push_back(r.ReadLine());
    EXPECT_EQ(lines, (std::vector<std::string>{"A", "", "B", "", "C"}));
    // Reading past the end gives an empty line, so callers have to ask AtEnd to tell it from a
    // real one.
    EXPECT_EQ(r.ReadLine(), "");
}

TEST(LineReader, WordsStopAtBlanksNotAtLineEnds) {
    const std::string text = "  \nword  next\tx";
    LineReader r;
    EXPECT_TRUE(r.Open(text.data(), static_cast<int>(text.size())).IsOk());
    // The text starts with blanks, so the first word is empty. Blanks after a word are consumed
    // with it, which is why "next" follows "word" directly.
    EXPECT_EQ(r.ReadWord(), "");
    r.SkipBlanks();
    EXPECT_EQ(r.ReadWord(), "");  // at the line feed
    // Only ReadLine takes the line feed; without this call ReadWord would keep returning an empty
    // word.
    EXPECT_EQ(r.ReadLine(), "");
    EXPECT_EQ(r.ReadWord(), "word");
    EXPECT_EQ(r.ReadWord(), "next");
    EXPECT_EQ(r.ReadWord(), "x");
    EXPECT_TRUE(r.AtEnd());
}

class LineWriterTest : public InstallerTest::CleanInstaller {};

TEST_F(LineWriterTest, BufferReachesTheFileAtFourKilobytesOrOnFlush) {
    std::string path = m_home.Dir() / "lines.txt";
    LineWriter w;
    ASSERT_TRUE(w.Create(path.c_str()).IsOk());
    EXPECT_TRUE(w.WriteLine(std::string(10, 'a')).IsOk());
    // The line is still in memory, so the file exists but is empty.
    EXPECT_EQ(InstallerTest::ReadText(path), "");
    EXPECT_TRUE(w.Flush().IsOk());
    EXPECT_EQ(InstallerTest::ReadText(path), std::string(10, 'a') + "\r\n");
    EXPECT_TRUE(w.WriteLine(std::string(5000, 'b')).IsOk());
    // Each line gains two bytes for "\r\n": 10 + 2 and 5000 + 2. The second line passes the buffer
    // limit and reaches the file with no flush.
    EXPECT_EQ(InstallerTest::ReadText(path).size(), 12u + 5002u);
    EXPECT_TRUE(w.Close().IsOk());

    LineWriter again;
    ASSERT_TRUE(again.OpenAppend(path.c_str()).IsOk());
    EXPECT_TRUE(again.WriteLine("tail").IsOk());
    EXPECT_TRUE(again.Close().IsOk());
    std::string all = InstallerTest::ReadText(path);
    EXPECT_EQ(all.size(), 12u + 5002u + 6u);
    EXPECT_EQ(all.substr(all.size() - 6), "tail\r\n");
}

TEST_F(LineWriterTest, ErrorsOfOpenAndWrite) {
    LineWriter w;
    // Opening to append does not create a missing file; it fails with kDetailOpen.
    InstallerStatus open = w.OpenAppend((m_home.Dir() / "missing.txt").c_str());
    EXPECT_EQ(open.Code(), kError);
    EXPECT_EQ(open.DetailCode(), kDetailOpen);
    EXPECT_EQ(open.Message(),
              "<CouldntOpenFile" + (m_home.Dir() / "missing.txt") + "> <ContactTechSupport> (InstallerFile::Open)");
    // Nothing open: lines stay buffered and nothing fails.
    EXPECT_TRUE(w.WriteLine("x").IsOk());
    InstallerFile f;
    // Unlike the buffered writer, a direct overwrite needs an open file.
    EXPECT_EQ(f.Overwrite(1, "x").DetailCode(), kDetailOpen);
}

TEST(KeywordTable, CaseSensitiveFirstValueWins) {
    KeywordTable t;
    // Keywords and values alternate until a null keyword ends the list. The cast makes sure that
    // the end mark is passed as a pointer of the right type.
    t.Init("file", 0, "folder", 1, "recursive_folder", 2, "file", 9, static_cast<const char*>(nullptr));
    int v = -1;
    EXPECT_TRUE(t.Lookup("file", v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(t.Lookup("recursive_folder", v));
    EXPECT_EQ(v, 2);
    // A failed lookup must leave the output as it was, so callers can preset a default.
    v = -1;
    EXPECT_FALSE(t.Lookup("File", v));
    EXPECT_EQ(v, -1);
    KeywordTable empty;
    empty.Init(static_cast<const char*>(nullptr));
    EXPECT_TRUE(empty.Empty());
}

}  // namespace
