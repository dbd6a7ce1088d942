// The generated installation file list of a patch run, whole and by
// section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty one is found at every
// position and the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The search moves on by one character, so overlapping matches count: aa occurs twice in aaa.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Sets up a game folder with one bundle and an empty updates folder, and leaves the archives to
// each test. Prepare turns them into the generated list, which the helpers read back or check from
// the temporary data folder.
class PatchFileListTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_game = m_home.Dir() / "Game";
        m_updates = m_home.Dir() / "Updates";
        PatcherTest::MakeFolders(m_game + "/Data");
        PatcherTest::MakeFolders(m_updates);
        PatcherTest::MakeBundle(m_game + "/Test Game.app", "1.2.7.9");
        InstallerSetArgument(m_updates.c_str(), ArgDataFolder);
        InstallerSetArgument(m_game.c_str(), ArgInstalledProductPath);
        // French is left out on purpose, so the frFR lines in the lists below belong to a locale
        // that is not installed.
        m_patcher.installed = {"base", "enUS", "deDE"};
        m_patcher.rules = {{"Data\\base-data.kvr", true, 0, 9, 0, false, 0},
                           {"Data\\*-data.kvr", false, 0, 9, 'x', false, 'x'}};
    }

    // Signs the archive into the updates folder and adds its bare name to the argument list.
    // Archives therefore stand in that list in the order of the calls.
    void AddPatchArchive(const std::string& name, PatcherTest::Files files) {
        PatcherTest::MakeSignedArchive(m_updates + "/" + name, files);
        InstallerGetArgumentList().push_back(name);
    }

    std::string Generated() {
        return InstallerTest::ReadText(InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName);
    }

    // xmllint ends with 0 when the text is well-formed XML, and --noout keeps it from printing the
    // document.
    bool PassesXmllint() {
        std::string path = InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName;
        return std::system(("xmllint --noout '" + path + "'").c_str()) == 0;
    }

    std::string InstallFolder() const { return InstallerToBackslashes(m_game) + "\\"; }

    TestPatcher m_patcher;
    std::string m_game;
    std::string m_updates;
};

TEST_F(PatchFileListTest, TheGeneratedListOfAFixtureGameEqualsItsGoldenFile) {
    // The fixture has a base archive, a second archive in the same folder, loose files, folders
    // both empty and filled, and leftover trash, so that one golden file covers many sections of
    // the list.
    PatcherTest::MakeArchive(m_game + "/Data/base-data.kvr",
                             {{"Data\\Art\\tex.blp", std::string(3000, 't')}, {"Data\\Sound\\a.wav", "wave"}});
    PatcherTest::MakeArchive(m_game + "/Data/base.KVR", {{"Data/Movies/intro.mov", "movie"}});
    InstallerTest::WriteText(m_game + "/Readme.txt", "old readme");
    InstallerTest::WriteText(m_game + "/Data/old.txt", "x");
    PatcherTest::MakeFolders(m_game + "/Data/Obsolete/Inner");
    PatcherTest::MakeFolders(m_game + "/Data/Folder");
    PatcherTest::MakeFolders(m_game + "/Old.APP/Contents");
    InstallerTest::WriteText(m_game + "/junk.Trash", "12345");
    // Sixteen folders are nested in one another, and the two innermost get a trash file. Their
    // sizes are 15 and 16 bytes, so the two differ in size as well as in path.
    std::string deep = m_game;
    for (int i = 1; i <= 16; ++i) {
        deep += "/d" + std::to_string(i);
        PatcherTest::MakeFolders(deep);
        if (i >= 15) InstallerTest::WriteText(deep + "/left.TRASH", std::string(static_cast<std::size_t>(i), 'z'));
    }
    InstallerTest::WriteText(m_updates + "/test-partial-1.KVR", "p1");
    InstallerTest::WriteText(m_updates + "/test-partial-2.KVR", "p2");
    // The lists mix ordinary entries with edge cases. A size of 5000000000 does not fit in 32
    // bits, ENUS differs from enUS in case alone, preallocate.lst has a comment line, and
    // delete.lst names a file that does not exist. The patch version has an arrow, an ampersand
    // and quotes, which need escaping in XML.
    AddPatchArchive(
        "test-patch.KVR",
        {{"patch.cmd",
          "PatchVersion Test Game 1.2 -> 1.3 & \"more\"\r\nSourceVersion 1.2\r\nTargetVersion 1.3\r\n"
          "SetLauncher \"$(InstallPath)\\Tarnwell Launcher.app\"\r\n"
          "FileVersionEqualTo \"Test Game.app\" 1.2.0.0 255.255.0.0\r\n"},
         {"patch.lst",
          "Data\\Art\\tex.blp;Patches\\tex.blp.ptch;base\r\n"
          "Data\\Sound\\a.wav;Patches\\a.wav.ptch;base\r\n"
          "Data\\New\\fresh.txt;Patches\\fresh.txt;base\r\n"
          "Data\\Locale\\text.txt;Patches\\text.txt;enUS\r\n"
          "Readme.txt;Patches\\Readme.ptch;base\r\n"
          "ETF\\RunOnce.etf;Patches\\RunOnce.ptch;base\r\n"
          "Uninstall.exe;Patches\\Uninstall.ptch;base\r\n"
          "Data\\Movies\\intro.mov;Patches\\intro.ptch;base\r\n"
          "D:Data\\Gone.blp;base\r\n"},
         {"Patches\\tex.blp.ptch", "tex patch"},
         {"Patches\\fresh.txt", "fresh"},
         {"Patches\\Readme.ptch", "readme patch"},
         {"revert.lst", "Data\\Movies\\intro.mov;base\r\n"},
         {"hdfiles.lst",
          "Readme.txt;base\r\nETF\\RunOnce.etf;base\r\nUninstall.exe;base\r\nData\\Movies\\intro.mov;base\r\n"},
         {"delete.lst", "Data\\old.txt\r\nF:Data\\Obsolete\r\nOld.APP\r\nMissing.txt\r\nData\\Folder\r\n"},
         {"migrate.lst", "Data\\enUS-locale.kvr;enUS;5000000000;kvrcopy;0\r\nData\\x.kvr;enUS;1;copy;5\r\n"},
         {"reuse.lst", "Data\\old-enUS.kvr;enUS\r\nData\\other.kvr;frFR\r\n"},
         {"preallocate.lst",
          "# comment\r\nenUS;Data\\enUS-locale.kvr;1048576;3\r\nENUS;Data\\x.kvr;1;1\r\nfrFR;Data\\no.kvr;1;1\r\n"},
         {"Patch.html", "<p>notes</p>"},
         {"patch-enUS.txt", "enUS notes"}});

    InstallerStatus status = m_patcher.Prepare();
    ASSERT_TRUE(status.IsOk()) << status.Message();
    std::string golden =
        InstallerTest::ReadText(std::string(TARNWELL_FIXTURES) + "/Installer/Patcher/InstallerFileList.xml");
    // The golden file has markers where the text depends on the machine or the key. The closing
    // sign belongs to each marker, so @GAME@ does not match inside @GAMESLASH@ and the order of
    // the replacements is free.
    golden = Replaced(golden, "@KEY@", PatcherTest::DeploymentKeyText());
    golden = Replaced(golden, "@GAME@", InstallFolder());
    golden = Replaced(golden, "@GAMESLASH@", m_game + "/");
    golden = Replaced(golden, "@UPDATES@", m_updates + "/");
    golden = Replaced(golden, "@UPDATESBACK@", InstallerToBackslashes(m_updates) + "\\");
    EXPECT_EQ(Generated(), golden);
    std::string expected = m_home.Dir() / "expected.xml";
    // The expected text is written out as well, so that cmp compares the two files as they lie on
    // disk.
    InstallerTest::WriteText(expected, golden);
    std::string generated = InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName;
    EXPECT_EQ(std::system(("cmp -s '" + expected + "' '" + generated + "'").c_str()), 0);
    EXPECT_TRUE(PassesXmllint());
    EXPECT_EQ(m_patcher.sourceVersion, "1.2.0.0");
    EXPECT_EQ(std::string(InstallerGetArgument(ArgInstallPath)), InstallFolder());
}

TEST_F(PatchFileListTest, ListTextsCannotAddElements) {
    // The installed archive holds the old file under its hostile subfolder name.
    const std::string hostile = "\"/><delete path=\"Data";
    PatcherTest::MakeArchive(m_game + "/Data/base-data.kvr", {{"Data\\x.txt", "x"}});
    PatcherTest::MakeArchive(m_game + "/Data/enUS-data.kvr", {{hostile + "\\Data\\file.txt", "old file"}});
    // The command file has PatchIndex 2, which is refused when the product has no locales.
    m_patcher.localeCount = 9;
    // The same kind of text is put in the patch version, the launcher path, the subfolder, a
    // target name and a source name, since each reaches the list by its own way. The other lists
    // are empty.
    AddPatchArchive("hostile.KVR", {{"patch.cmd",
                                     "PatchIndex 2\nPatchVersion <b>\"/><delete path=\"x\"/>\n"
                                     "SetLauncher \"a\"/><delete path=\"b.app\"\n"},
                                    {"patch.lst", "Data\\file.txt;Patches\\p;enUS\\" + hostile +
                                                      "\n"
                                                      "Data\\y&<z>.txt;Patches\\\"q\";enUS\n"},
                                    {"revert.lst", ""},
                                    {"hdfiles.lst", ""},
                                    {"delete.lst", ""}});
    ASSERT_TRUE(m_patcher.Prepare().IsOk());
    std::string list = Generated();
    EXPECT_TRUE(PassesXmllint());
    // As delete.lst is empty, a delete element found here could only have come from one of the
    // texts.
    EXPECT_EQ(Count(list, "<delete"), 0u) << list;
    // The texts must still be there, with quotes, ampersands and angle brackets written as
    // entities. The view keeps its backslash, while the input and target paths get forward
    // slashes.
    EXPECT_NE(list.find(" view=\"&quot;/&gt;&lt;delete path=&quot;Data\\\""), std::string::npos) << list;
    EXPECT_NE(list.find("input0=\"&quot;/&gt;&lt;delete path=&quot;Data/Data/file.txt\""), std::string::npos);
    EXPECT_NE(list.find("to=\"Data/y&amp;&lt;z&gt;.txt\""), std::string::npos);
    EXPECT_NE(list.find("input0_channel1=\"Patches/&quot;q&quot;\""), std::string::npos);
}

// Entries 0 to 99 go to the second container, 100 to 199 to the first, and 200 to 249 to the
// second again.
TEST_F(PatchFileListTest, SplittingGivesTheFirstContainerEveryOtherBlockOfAHundred) {
    PatchMap patches;
    for (int i = 0; i < 250; ++i) {
        PatchEntry e;
        e.localeTag = "enUS";
        // Padding to three digits makes the order of the names the same as the order of the
        // numbers, which the block check at the end relies on.
        e.source = MakeFormattedString("Patches/f%03d.txt", i);
        patches.emplace(MakeFormattedString("Data/f%03d.txt", i), e);
    }
    m_patcher.allowPatchSplitting = true;
    // The counter outlives a single call, so a test run earlier in the same process could
    // otherwise shift where the blocks begin.
    PatchSplitCounter() = 0;  // as in a fresh process
    PatchCommand command;
    command.Init();
    LineWriter writer;
    std::string path = m_home.Dir() / "split.xml";
    ASSERT_TRUE(writer.Create(path.c_str()).IsOk());
    ASSERT_TRUE(WriteArchivePatches(m_patcher, writer, InstallFolder(), {"enUS"}, command, patches).IsOk());
    ASSERT_TRUE(writer.Close().IsOk());
    // Entries are taken out of the map as they are written, so an empty map shows that none was
    // left over.
    EXPECT_TRUE(patches.empty());
    std::string text = InstallerTest::ReadText(path);
    // The second container's name marks where the text is cut: what stands before it belongs to
    // the first container and the rest to the second. The check that there is no third container
    // makes that cut complete.
    std::size_t second = text.find("container=\"Data\\patch-enUS-2.KVR\"");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.find("patch-enUS-3.KVR"), std::string::npos);
    std::string first = text.substr(0, second);
    std::string rest = text.substr(second);
    // The first container gets one full block of 100, and the second gets 100 and 50.
    EXPECT_EQ(Count(first, "type=\"copypatch\""), 100u);
    EXPECT_EQ(Count(rest, "type=\"copypatch\""), 150u);
    for (int i = 0; i < 250; ++i) {
        std::string line = MakeFormattedString("to=\"Data/f%03d.txt\"", i);
        // The counts alone would also fit a wrong choice of entries, so every name is looked up in
        // the part it belongs to. For example, f150 must be in the first part, and f099 and f200
        // in the rest.
        EXPECT_NE((i >= 100 && i < 200 ? first : rest).find(line), std::string::npos) << i;
    }
}

}  // namespace
