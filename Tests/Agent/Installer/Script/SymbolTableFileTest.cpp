/*
 * Checks how symbol tables are read from plain lines and from a localization XML element, and how
 * they are written back. Text goes through a LineReader into ReadTable, while XML goes through
 * SymbolTableParser, which either replaces the table or merges into it. Duplicate keys and
 * overlong lines give warnings and reading goes on; a wrong or oversized element gives an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Script/SymbolTableParser.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

// The reader works on the caller's characters in memory, with the length passed along, so text
// containing a NUL arrives whole.
InstallerStatus ReadText(SymbolTable& t, const std::string& text) {
    LineReader reader;
    EXPECT_TRUE(reader.Open(text.data(), static_cast<int>(text.size())).IsOk());
    return t.ReadTable(reader);
}

// With replace set, earlier entries are dropped, even when the new XML turns out to be wrong.
// Without it they stay and win over new ones.
InstallerStatus ReadXml(SymbolTable& t, const std::string& xml, bool replace = true) {
    SymbolTableParser parser(&t, "localization", replace);
    return parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size()));
}

TEST(SymbolTableText, LineForms) {
    Symbols t;
    // A "#" starts a comment at the start of a line or of a value and inside a value, but not
    // inside a key. Blanks before the key go, while the two before Key's comment stay in its
    // value. CR, LF and both pairs end a line.
    std::string text = std::string("OnlyName\n") + "Commented   # note\n" + "  Key   some text  # comment\n" +
                       "# skipped value\n" + "\n" + "   \t \n" + "Tab\tv\r\n" + "Cr\ta\r" + "Lf\tb\n\r" + "Na#me v\n" +
                       std::string("Nul\0x\n", 6) + "Last z";
    EXPECT_EQ(ReadText(t, text).Code(), kSuccess);
    EXPECT_EQ(*t.Find("OnlyName"), "");
    EXPECT_EQ(*t.Find("Commented"), "");
    EXPECT_EQ(*t.Find("Key"), "some text  ");
    EXPECT_EQ(*t.Find("Tab"), "v");
    EXPECT_EQ(*t.Find("Cr"), "a");
    EXPECT_EQ(*t.Find("Lf"), "b");
    EXPECT_EQ(*t.Find("Na#me"), "v");
    EXPECT_EQ(*t.Find("Nul"), "x");
    EXPECT_EQ(*t.Find("Last"), "z");
    // Nine keys: the comment line and the two blank ones add none, and the last line counts
    // without a line end.
    EXPECT_EQ(t.Size(), 9u);
}

TEST(SymbolTableText, DuplicateKeepsTheFirstValueAndWarns) {
    Symbols t;
    InstallerStatus s = ReadText(t, "K first\nK second\n");
    EXPECT_EQ(s.Code(), kWarning);
    EXPECT_EQ(s.Message(), "A symbol table contains multiple entries with the key \"K\". (SymbolTable::ReadTable)");
    EXPECT_EQ(s.DetailCode(), kDetailNone);
    EXPECT_EQ(*t.Find("K"), "first");
}

TEST(SymbolTableText, OverlongLineIsSkippedWithAWarning) {
    Symbols t;
    // The whole line is dropped and not cut short, so no "Long" key appears, and reading resumes
    // at the next line.
    InstallerStatus s = ReadText(t, "Long " + std::string(5000, 'v') + "\nShort ok\n");
    EXPECT_EQ(s.Code(), kWarning);
    EXPECT_FALSE(t.Has("Long"));
    EXPECT_EQ(*t.Find("Short"), "ok");
}

TEST(SymbolTableXml, EntitiesMergeAndReplace) {
    Symbols t;
    EXPECT_EQ(ReadXml(t, "<localization>A one &amp; &lt;two&gt;\nB b</localization>").Code(), kSuccess);
    EXPECT_EQ(*t.Find("A"), "one & <two>");
    // Merge: the earlier value wins and the result warns.
    InstallerStatus merged = ReadXml(t, "<localization>A other\nC c</localization>", false);
    EXPECT_EQ(merged.Code(), kWarning);
    EXPECT_EQ(*t.Find("A"), "one & <two>");
    EXPECT_EQ(*t.Find("C"), "c");
    EXPECT_TRUE(t.Has("B"));
    // Replace: an empty element leaves an empty table.
    EXPECT_EQ(ReadXml(t, "<localization/>").Code(), kSuccess);
    EXPECT_EQ(t.Size(), 0u);
}

TEST(SymbolTableXml, OtherRootIsAnErrorAndTheTableStaysEmpty) {
    Symbols t;
    t.Set("Old", "1");
    // The root's name is checked against "localization". The old entry is gone as well, so a
    // failed load does not bring the former table back.
    InstallerStatus s = ReadXml(t, "<metrics>A 1</metrics>");
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "Unknown element \"metrics\"! (SymbolTableParser::EndElement)");
    EXPECT_EQ(s.DetailCode(), kDetailGeneral);
    EXPECT_EQ(t.Size(), 0u);
}

TEST(SymbolTableXml, InnerElementIsAnError) {
    Symbols t;
    // The error does not end the reading: text after the inner element still reaches the table.
    InstallerStatus s = ReadXml(t, "<localization>A 1<b>x</b>\nC 2</localization>");
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(*t.Find("C"), "2");
}

TEST(SymbolTableXml, OversizedTableTextIsAnError) {
    Symbols t;
    // One character over the limit, before the "A 1" line is counted. The short entry is lost too,
    // because none of an oversized text is read.
    std::string big(SymbolTableParser::kMaxTableText + 1, 'x');
    InstallerStatus s = ReadXml(t, "<localization>A 1\n" + big + "</localization>");
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "The symbol table is too large. (SymbolTableParser::EndElement)");
    EXPECT_EQ(t.Size(), 0u);
}

TEST(SymbolTableWrite, EscapedPaddedAndReadBack) {
    Symbols t;
    t.Set("Name", "a & \"b\" <c>");
    t.Set(std::string(60, 'N').c_str(), "long");
    std::string text = t.WriteTableText();
    // Keys are padded to 49 columns and one blank follows: four letters and 45 spaces here. The
    // 60-letter key exceeds that width and is written whole, with just the one blank.
    EXPECT_NE(text.find(std::string("Name") + std::string(45, ' ') + " a &amp; &quot;b&quot; &lt;c&gt;\r\n"),
              std::string::npos);
    EXPECT_NE(text.find(std::string(60, 'N') + " long\r\n"), std::string::npos);
    Symbols back;
    EXPECT_EQ(ReadXml(back, "<localization>" + text + "</localization>").Code(), kSuccess);
    EXPECT_EQ(back.Current(), t.Current());
}

// Uses the installer fixture for its home folder, where the written file goes.
class SymbolTableWriter : public InstallerTest::CleanInstaller {};

TEST_F(SymbolTableWriter, WritesThroughALineWriter) {
    Symbols empty;
    LineWriter w;
    std::string path = m_home.Dir() / "t.txt";
    ASSERT_TRUE(w.Create(path.c_str()).IsOk());
    // An empty table succeeds and writes nothing, so the file below holds the line for "K" alone.
    EXPECT_EQ(empty.WriteTable(w).Code(), kSuccess);
    Symbols t;
    t.Set("K", "v");
    EXPECT_EQ(t.WriteTable(w).Code(), kSuccess);
    // Closed before the file is read back, so that all of the text has been written out.
    EXPECT_TRUE(w.Close().IsOk());
    EXPECT_EQ(InstallerTest::ReadText(path), "K" + std::string(48, ' ') + " v\r\n");
}

}  // namespace
