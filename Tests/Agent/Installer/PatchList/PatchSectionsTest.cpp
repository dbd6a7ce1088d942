// Sections of the generated list on their own, and the source inventory.
#include <gtest/gtest.h>

#include <functional>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatchInventory.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

// Writes single sections of the generated patch list to text files and compares the text, then
// checks how the inventory finds the old files in installed archives. Entry supplies patch entries
// whose listed name and target agree until a test changes them. The section writers take entries
// out of the shared patch map as they write them, so the tests look at the map afterwards as well
// as at the text. The inventory tests reuse the same fixture and add real archives together with
// the rules that say which of them to open.
PatchEntry Entry(const std::string& tag, const std::string& target, bool hd = false, bool revert = false) {
    PatchEntry e;
    e.localeTag = tag;
    e.source = "Patches/" + target;
    e.listedTarget = target;
    e.target = target;
    e.isHDFile = hd;
    e.isRevert = revert;
    return e;
}

// The search moves on by one character after a hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PatchSectionsTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        // The base fixture comes first, because m_home is used below to build the game folder.
        CleanInstaller::SetUp();
        m_command.Init();
        // The trailing backslash belongs to the value: tests and section writers append file names
        // to it directly.
        m_folder = InstallerToBackslashes(m_home.Dir() / "Game") + "\\";
        PatcherTest::MakeFolders(m_home.Dir() / "Game/Data");
    }
    // Runs one section writer against a fresh numbered file and returns what it wrote. The writer
    // is closed before the file is read back, so that nothing is still held in it. Every step is
    // expected to succeed; a test for a failing section has to bring its own LineWriter.
    std::string Written(const std::function<InstallerStatus(LineWriter&)>& write) {
        std::string path = m_home.Dir() / ("section" + std::to_string(++m_count) + ".txt");
        LineWriter writer;
        EXPECT_TRUE(writer.Create(path.c_str()).IsOk());
        EXPECT_TRUE(write(writer).IsOk());
        EXPECT_TRUE(writer.Close().IsOk());
        return InstallerTest::ReadText(path);
    }

    TestPatcher m_patcher;
    PatchCommand m_command;
    PatchMap m_patches;
    std::string m_folder;
    int m_count = 0;
};

TEST_F(PatchSectionsTest, AUniversalPatchCarriesItsHardDiskFilesAsCopyPatches) {
    m_command.universal = true;
    m_patches.emplace("Readme.txt", Entry("base", "Readme.txt", true));
    m_patches.emplace("Uninstall.exe", Entry("base", "Uninstall.exe", true));
    m_patches.begin()->second.isUninstallerFile = true;
    m_patcher.uninstallFolder = "\\Uninstall\\";
    std::string text = Written(
        [&](LineWriter& w) { return WritePatchedDiskFiles(m_patcher, w, m_folder, {"base"}, m_patches, m_command); });
    // A universal patch brings the whole files with it, so no block that reads old files from the
    // disk may appear.
    EXPECT_EQ(text.find("from the hard drive"), std::string::npos);
    EXPECT_NE(text.find("\t\t\t<repack type=\"copypatch\" input0_channel1=\"Patches/Uninstall.exe\" "
                        "to=\"\\Uninstall\\Uninstall.exe\" size=\"0?\" />\r\n"),
              std::string::npos)
        << text;
    // The folder is escaped in the expected text as well, since the path of the test's home folder
    // may hold characters that XML reserves.
    EXPECT_NE(text.find("to=\"" + InstallerEscapeXML(m_folder) + "Readme.txt\""), std::string::npos);
    // Both entries were written, and written entries leave the map.
    EXPECT_TRUE(m_patches.empty());
}

TEST_F(PatchSectionsTest, RevertedBaseFilesAreWrittenOnceForTheFirstLocaleThatPatchesFromTheBase) {
    m_patches.emplace("Data/movie.mov", Entry("base", "Data/movie.mov", true, true));
    // Of the three run locales, enUS is not named here, so deDE is the first that patches from the
    // base and takes the entry. By the time frFR is reached the map has nothing left for it.
    m_patcher.hdFromBase = {"deDE", "frFR"};
    std::string text = Written([&](LineWriter& w) {
        return WritePatchedDiskFiles(m_patcher, w, m_folder, {"enUS", "deDE", "frFR"}, m_patches, m_command);
    });
    std::size_t first = text.find("input0=\"Data/movie.mov\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("input0=\"Data/movie.mov\"", first + 1), std::string::npos);
    // Head 5, three locale comments, deDE's base block 4 (with the line), frFR's 3, the close.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 + 3 + 4 + 3 + 1);
    EXPECT_TRUE(m_patches.empty());

    // No locale patches from the base: the reverted entry stays unwritten.
    m_patches.emplace("Data/movie.mov", Entry("base", "Data/movie.mov", true, true));
    // A list with one name that matches no locale of the run, so no base block is due at all.
    m_patcher.hdFromBase = {"none"};
    text = Written(
        [&](LineWriter& w) { return WritePatchedDiskFiles(m_patcher, w, m_folder, {"enUS"}, m_patches, m_command); });
    EXPECT_EQ(text.find("base.KVR"), std::string::npos);
    // The entry was not written and therefore is still in the map, where the caller can find it.
    EXPECT_EQ(m_patches.size(), 1u);
}

TEST_F(PatchSectionsTest, AStreamingPatchNeedsItsBaseArchiveOnDisk) {
    m_patches.emplace("Data/movie.mov", Entry("base", "Data/movie.mov", true, true));
    m_patcher.streaming = true;
    std::string path = m_home.Dir() / "streaming.txt";
    // Uses its own writer because Written expects the section to succeed. The writer is closed
    // after the failure too, so that the partial text can be read.
    LineWriter writer;
    ASSERT_TRUE(writer.Create(path.c_str()).IsOk());
    InstallerStatus status = WritePatchedDiskFiles(m_patcher, writer, m_folder, {"base"}, m_patches, m_command);
    EXPECT_TRUE(writer.Close().IsOk());
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.DetailCode(), kDetailOpen);
    // No text is set for these messages, so each appears as its own key in angle brackets, with
    // the file name filled in.
    EXPECT_EQ(status.Message(), "<FileData\\base.KVRNotFound> <ContactTechSupport>");
    // The section stops at the missing archive, before its closing tag is written.
    EXPECT_EQ(InstallerTest::ReadText(path).find("</target>"), std::string::npos);

    // Four letters that are no archive are enough: the section asks for the file's presence and
    // does not read it as an archive. The map is not filled again, so the second run also shows
    // that the failed one left the entry in place.
    InstallerTest::WriteText(m_home.Dir() / "Game/Data/base.KVR", "base");
    m_patcher.hdFromBase.clear();
    EXPECT_TRUE(Written([&](LineWriter& w) {
                    return WritePatchedDiskFiles(m_patcher, w, m_folder, {"base"}, m_patches, m_command);
                }).find("input0=\"Data/movie.mov\"") != std::string::npos);
}

TEST_F(PatchSectionsTest, ViewsAndVersionArchivesComeOnlyWithAPatchIndex) {
    for (int index : {0, 1}) {
        // The two hard-disk entries survive the first pass, and emplace does not replace an
        // existing key, so the map has to be emptied for the second.
        m_patches.clear();
        PatchEntry e = Entry("enUS", "Data/a.txt");
        e.subfolder = "Mods\\Core\\";
        e.target = "Mods/Core/Data/a.txt";
        // sourceData is a plain pointer that the entry does not own; a literal outlives every use
        // of it here.
        e.sourceData = "Mods\\Core.kvr";
        // This flag picks the name of the old file: the target below Mods/Core when it is set, as
        // for index 1, and the listed Data/a.txt when it is not.
        e.foundAsTarget = index == 1;
        m_patches.emplace("Data/a.txt", e);
        m_patches.emplace("Data/hd.txt", Entry("enUS", "Data/hd.txt", true));
        m_patches.emplace("Data/other.txt", Entry("deDE", "Data/other.txt", true));
        m_command.patchIndex = index;
        std::string text = Written([&](LineWriter& w) {
            return WriteArchivePatches(m_patcher, w, m_folder, {"enUS", "deDE"}, m_command, m_patches);
        });
        EXPECT_EQ(text.find("patch-deDE"), std::string::npos) << "only hard-disk entries: no container";
        // The enUS archive entry has been written and removed; the two hard-disk entries are left
        // for the section that handles disk files.
        EXPECT_EQ(m_patches.size(), 2u);
        if (index == 0) {
            EXPECT_EQ(text.find("view="), std::string::npos);
            EXPECT_NE(text.find("input0=\"Data/a.txt\""), std::string::npos);
            continue;
        }
        EXPECT_NE(text.find("container=\"Data\\patch-enUS-2.KVR\""), std::string::npos) << "index 1 names the second";
        EXPECT_NE(text.find("input0=\"Mods/Core/Data/a.txt\""), std::string::npos);
        EXPECT_NE(text.find("     <archive origin=\"target\" channel=\"0\" path=\"Versions\\Base$\\Patch-4.NDMArchive\""
                            " view=\"Mods\\Core\\\" optional=\"1\">\r\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(Count(text, "     </archive>\r\n"), 5u);
    }
}

TEST_F(PatchSectionsTest, SmallSectionsWriteOnlyWhatTheyHave) {
    // A reuse record alone does not call for a migration section; with no migrations the section
    // stays empty, without even a heading.
    m_patcher.reuseArchives[1] = ReuseEntry{"Data\\a.kvr", "enUS"};
    EXPECT_EQ(Written([&](LineWriter& w) { return WriteMigrationSection(m_patcher, w, m_folder, {"enUS"}, 0); }), "");
    // This section and the backup one below keep their heading when there is nothing to do. The
    // number given to SeparatorLine equals the blanks before the heading's comment, 3 here and 4
    // there.
    EXPECT_EQ(Written([&](LineWriter& w) { return WritePostPatchActionsSection(w, m_command); }),
              "\r\n" + SeparatorLine(3) + "\r\n   <!-- Post-patch actions -->\r\n" + SeparatorLine(3) + "\r\n");
    EXPECT_EQ(Written([&](LineWriter& w) { return WritePreallocateSection(w, "", {"enUS"}); }), "");
    EXPECT_EQ(Written([&](LineWriter& w) { return WriteTempCleanupSection(w, m_folder + "absent\\"); }), "");
    m_patcher.ignoreBackupKvr = true;
    EXPECT_EQ(Written([&](LineWriter& w) { return WriteBackupRebuild(m_patcher, w, {"enUS"}, m_command); }),
              "\r\n" + SeparatorLine(4) + "\r\n    <!-- Update (rebuild) backup.KVR archives -->\r\n" +
                  SeparatorLine(4) + "\r\n");
}

// A locale needs both an installation and a mention: koKR is named but not installed, enUS and
// deDE are installed but not named. base comes in through a migration record alone, and the result
// follows the installed order.
TEST_F(PatchSectionsTest, RunLocalesAreTheInstalledOnesThePatchNames) {
    m_patcher.installed = {"base", "enUS", "deDE", "frFR"};
    m_patches.emplace("a.txt", Entry("frFR", "a.txt"));
    m_patcher.migrations[1] = MigrationEntry{"Data/x.kvr", "base", 1, false, 0};
    m_patches.emplace("b.txt", Entry("koKR", "b.txt"));
    LocaleList locales;
    ASSERT_TRUE(m_patcher.SelectPatchLocales(locales, m_folder, m_patches).IsOk());
    EXPECT_EQ(locales, LocaleList({"base", "frFR"}));
}

TEST_F(PatchSectionsTest, ProgressLinesIntroduceEachKindOfFileOnce) {
    GetInstallerLocalization().Set("MeaningOfExtensionKVR", "archive data");
    GetInstallerLocalization().Set("Installing%sInto%s", "Installing %s into %s");
    // Carries the kind of the previous file from call to call. "kvr" differs from the start value
    // and yields a line; "KVR" is the same kind in another case and yields none.
    std::string last = "<none>";
    std::string text;
    EXPECT_TRUE(MakeProgressText(false, "kvr", last, "Data\\patch-enUS.KVR", text));
    EXPECT_EQ(text, "Installing archive data into patch-enUS.KVR");
    EXPECT_FALSE(MakeProgressText(false, "KVR", last, "Data\\patch-enUS.KVR", text));
    EXPECT_TRUE(MakeProgressText(true, "txt", last, "x/y.KVR", text));
    // No text is set for migrating or for txt, so both show as keys in angle brackets, escaped for
    // XML. The target is cut after its last separator, which may be a slash, as here, or a
    // backslash, as above.
    EXPECT_EQ(text, "&lt;Migrating&lt;UnknownExtension&gt;Intoy.KVR&gt;");
}

// Lays out an installed game with two archives on disk, three rules and five entries, one for each
// way a search can end: found and larger, found under two names, reverted, shut out by its rule,
// and found nowhere.
class InventoryTest : public PatchSectionsTest {
protected:
    void SetUp() override {
        PatchSectionsTest::SetUp();
        // Data\both.txt exists under its listed name with 6 bytes and under its target name with
        // 7, so the size recorded tells which one the inventory took.
        PatcherTest::MakeArchive(m_home.Dir() / "Game/Data/base-data.kvr",
                                 {{"Data\\big.bin", std::string(3000000, 'b')},
                                  {"Data\\both.txt", "listed"},
                                  {"Mods\\Data\\both.txt", "target!"},
                                  {"Data\\reverted.txt", "r"}});
        PatcherTest::MakeArchive(m_home.Dir() / "Game/Data/late.kvr", {{"Data\\late.txt", "late"}});
        m_patcher.installed = {"base"};
        // The second field marks an archive as required, the next two give the layouts it applies
        // to. late.kvr is on disk and 50 to 60 alone keeps it closed; absent.kvr is missing but
        // not required, so the inventory passes over it.
        m_patcher.rules = {{"Data\\base-data.kvr", true, 0, 9, 0, false, 0},
                           {"Data\\late.kvr", true, 50, 60, 0, false, 0},
                           {"Data\\absent.kvr", false, 0, 9, 0, false, 0}};
        PatchEntry big = Entry("base", "Data/big.bin");
        // A starting size that differs from the real one, to show that the inventory puts 3000000
        // in its place.
        big.sourceSize = 1000;
        m_patches.emplace("Data/big.bin", big);
        PatchEntry both = Entry("base", "Data/both.txt");
        both.subfolder = "Mods\\";
        both.target = "Mods/Data/both.txt";
        m_patches.emplace("Data/both.txt", both);
        m_patches.emplace("Data/reverted.txt", Entry("base", "Data/reverted.txt", false, true));
        m_patches.emplace("Data/late.txt", Entry("base", "Data/late.txt"));
        m_patches.emplace("Data/new.txt", Entry("base", "Data/new.txt"));
    }
    // The key must be one that SetUp stored, since the result of find is used without a check.
    const PatchEntry& At(const std::string& key) { return m_patches.find(key)->second; }
};

TEST_F(InventoryTest, OldFilesAreFoundInTheArchivesTheRulesOpen) {
    ASSERT_TRUE(InventoryPatchSources(m_patcher, m_folder, m_patches, m_command).IsOk());
    // The recorded source is the rule's path relative to the game folder, not the full path on
    // disk.
    EXPECT_STREQ(At("Data/big.bin").sourceData, "Data\\base-data.kvr");
    EXPECT_EQ(At("Data/big.bin").sourceSize, 3000000u);
    // With both names present, the target name wins over the listed one.
    EXPECT_TRUE(At("Data/both.txt").foundAsTarget);
    EXPECT_EQ(At("Data/both.txt").sourceSize, 7u);
    EXPECT_TRUE(At("Data/reverted.txt").isCopyOrMarker);
    EXPECT_EQ(At("Data/late.txt").sourceData, nullptr) << "its rule's layout range excludes this folder";
    EXPECT_EQ(At("Data/new.txt").sourceData, nullptr);
    EXPECT_EQ(KFileFindOpenArchive((m_home.Dir() / "Game/Data/base-data.kvr").c_str()), 0u)
        << "the inventory closes what it opened";
}

// The same archives and rules as before; big.bin is there to be found, but only the reverted entry
// still needs its old file when the patch brings the others whole.
TEST_F(InventoryTest, AUniversalPatchResolvesOnlyRevertedEntries) {
    m_command.universal = true;
    ASSERT_TRUE(InventoryPatchSources(m_patcher, m_folder, m_patches, m_command).IsOk());
    EXPECT_NE(At("Data/reverted.txt").sourceData, nullptr);
    EXPECT_EQ(At("Data/big.bin").sourceData, nullptr);
}

TEST_F(InventoryTest, AMissingRequiredArchiveEndsTheInventory) {
    // Differs from the rule for absent.kvr in being required, and that alone turns a missing file
    // into an error.
    m_patcher.rules.push_back({"Data\\required.kvr", true, 0, 9, 0, false, 0});
    InstallerStatus status = InventoryPatchSources(m_patcher, m_folder, m_patches, m_command);
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.DetailCode(), kDetailOpen);
    // rfind from position 0 tests the start of the message and leaves the rest open. The key holds
    // the file name without its folder.
    EXPECT_EQ(status.Message().rfind("<CouldntOpenFilerequired.kvr>", 0), 0u) << status.Message();
}

}  // namespace
