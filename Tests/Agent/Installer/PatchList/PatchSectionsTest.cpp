// Sections of the generated list on their own, and the source inventory.
#include <gtest/gtest.h>

#include <functional>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatchInventory.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/Script/LineFiles.h"
#include "Agent/Installer/Script/SymbolTable.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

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

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PatchSectionsTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        command_.Init();
        folder_ = InstallerToBackslashes(home_.Dir() / "Game") + "\\";
        PatcherTest::MakeFolders(home_.Dir() / "Game/Data");
    }
    std::string Written(const std::function<InstallerStatus(LineWriter&)>& write) {
        std::string path = home_.Dir() / ("section" + std::to_string(++count_) + ".txt");
        LineWriter writer;
        EXPECT_TRUE(writer.Create(path.c_str()).IsOk());
        EXPECT_TRUE(write(writer).IsOk());
        EXPECT_TRUE(writer.Close().IsOk());
        return InstallerTest::ReadText(path);
    }

    TestPatcher patcher_;
    PatchCommand command_;
    PatchMap patches_;
    std::string folder_;
    int count_ = 0;
};

TEST_F(PatchSectionsTest, AUniversalPatchCarriesItsHardDiskFilesAsCopyPatches) {
    command_.universal = true;
    patches_.emplace("Readme.txt", Entry("base", "Readme.txt", true));
    patches_.emplace("Uninstall.exe", Entry("base", "Uninstall.exe", true));
    patches_.begin()->second.isUninstallerFile = true;
    patcher_.uninstallFolder = "\\Uninstall\\";
    std::string text = Written(
        [&](LineWriter& w) { return WritePatchedDiskFiles(patcher_, w, folder_, {"base"}, patches_, command_); });
    EXPECT_EQ(text.find("from the hard drive"), std::string::npos);
    EXPECT_NE(text.find("\t\t\t<repack type=\"copypatch\" input0_channel1=\"Patches/Uninstall.exe\" "
                        "to=\"\\Uninstall\\Uninstall.exe\" size=\"0?\" />\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("to=\"" + InstallerEscapeXML(folder_) + "Readme.txt\""), std::string::npos);
    EXPECT_TRUE(patches_.empty());
}

TEST_F(PatchSectionsTest, RevertedBaseFilesAreWrittenOnceForTheFirstLocaleThatPatchesFromTheBase) {
    patches_.emplace("Data/movie.mov", Entry("base", "Data/movie.mov", true, true));
    patcher_.hdFromBase = {"deDE", "frFR"};
    std::string text = Written([&](LineWriter& w) {
        return WritePatchedDiskFiles(patcher_, w, folder_, {"enUS", "deDE", "frFR"}, patches_, command_);
    });
    std::size_t first = text.find("input0=\"Data/movie.mov\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("input0=\"Data/movie.mov\"", first + 1), std::string::npos);
    // Head 5, three locale comments, deDE's base block 4 (with the line), frFR's 3, the close.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 + 3 + 4 + 3 + 1);
    EXPECT_TRUE(patches_.empty());

    // No locale patches from the base: the reverted entry stays unwritten.
    patches_.emplace("Data/movie.mov", Entry("base", "Data/movie.mov", true, true));
    patcher_.hdFromBase = {"none"};
    text = Written(
        [&](LineWriter& w) { return WritePatchedDiskFiles(patcher_, w, folder_, {"enUS"}, patches_, command_); });
    EXPECT_EQ(text.find("base.KVR"), std::string::npos);
    EXPECT_EQ(patches_.size(), 1u);
}

TEST_F(PatchSectionsTest, AStreamingPatchNeedsItsBaseArchiveOnDisk) {
    patches_.emplace("Data/movie.mov", Entry("base", "Data/movie.mov", true, true));
    patcher_.streaming = true;
    std::string path = home_.Dir() / "streaming.txt";
    LineWriter writer;
    ASSERT_TRUE(writer.Create(path.c_str()).IsOk());
    InstallerStatus status = WritePatchedDiskFiles(patcher_, writer, folder_, {"base"}, patches_, command_);
    writer.Close();
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.DetailCode(), kDetailOpen);
    EXPECT_EQ(status.Message(), "<FileData\\base.KVRNotFound> <ContactTechSupport>");
    EXPECT_EQ(InstallerTest::ReadText(path).find("</target>"), std::string::npos);

    InstallerTest::WriteText(home_.Dir() / "Game/Data/base.KVR", "base");
    patcher_.hdFromBase.clear();
    EXPECT_TRUE(Written([&](LineWriter& w) {
                    return WritePatchedDiskFiles(patcher_, w, folder_, {"base"}, patches_, command_);
                }).find("input0=\"Data/movie.mov\"") != std::string::npos);
}

TEST_F(PatchSectionsTest, ViewsAndVersionArchivesComeOnlyWithAPatchIndex) {
    for (int index : {0, 1}) {
        patches_.clear();
        PatchEntry e = Entry("enUS", "Data/a.txt");
        e.subfolder = "Mods\\Core\\";
        e.target = "Mods/Core/Data/a.txt";
        e.sourceData = "Mods\\Core.kvr";
        e.foundAsTarget = index == 1;
        patches_.emplace("Data/a.txt", e);
        patches_.emplace("Data/hd.txt", Entry("enUS", "Data/hd.txt", true));
        patches_.emplace("Data/other.txt", Entry("deDE", "Data/other.txt", true));
        command_.patchIndex = index;
        std::string text = Written([&](LineWriter& w) {
            return WriteArchivePatches(patcher_, w, folder_, {"enUS", "deDE"}, command_, patches_);
        });
        EXPECT_EQ(text.find("patch-deDE"), std::string::npos) << "only hard-disk entries: no container";
        EXPECT_EQ(patches_.size(), 2u);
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
    patcher_.reuseArchives[1] = ReuseEntry{"Data\\a.kvr", "enUS"};
    EXPECT_EQ(Written([&](LineWriter& w) { return WriteMigrationSection(patcher_, w, folder_, {"enUS"}, 0); }), "");
    EXPECT_EQ(Written([&](LineWriter& w) { return WritePostPatchActionsSection(w, command_); }),
              "\r\n" + SeparatorLine(3) + "\r\n   <!-- Post-patch actions -->\r\n" + SeparatorLine(3) + "\r\n");
    EXPECT_EQ(Written([&](LineWriter& w) { return WritePreallocateSection(w, "", {"enUS"}); }), "");
    EXPECT_EQ(Written([&](LineWriter& w) { return WriteTempCleanupSection(w, folder_ + "absent\\"); }), "");
    patcher_.ignoreBackupKvr = true;
    EXPECT_EQ(Written([&](LineWriter& w) { return WriteBackupRebuild(patcher_, w, {"enUS"}, command_); }),
              "\r\n" + SeparatorLine(4) + "\r\n    <!-- Update (rebuild) backup.KVR archives -->\r\n" +
                  SeparatorLine(4) + "\r\n");
}

TEST_F(PatchSectionsTest, RunLocalesAreTheInstalledOnesThePatchNames) {
    patcher_.installed = {"base", "enUS", "deDE", "frFR"};
    patches_.emplace("a.txt", Entry("frFR", "a.txt"));
    patcher_.migrations[1] = MigrationEntry{"Data/x.kvr", "base", 1, false, 0};
    patches_.emplace("b.txt", Entry("koKR", "b.txt"));
    LocaleList locales;
    ASSERT_TRUE(patcher_.SelectPatchLocales(locales, folder_, patches_).IsOk());
    EXPECT_EQ(locales, LocaleList({"base", "frFR"}));
}

TEST_F(PatchSectionsTest, ProgressLinesIntroduceEachKindOfFileOnce) {
    GetInstallerLocalization().Set("MeaningOfExtensionKVR", "archive data");
    GetInstallerLocalization().Set("Installing%sInto%s", "Installing %s into %s");
    std::string last = "<none>";
    std::string text;
    EXPECT_TRUE(MakeProgressText(false, "kvr", last, "Data\\patch-enUS.KVR", text));
    EXPECT_EQ(text, "Installing archive data into patch-enUS.KVR");
    EXPECT_FALSE(MakeProgressText(false, "KVR", last, "Data\\patch-enUS.KVR", text));
    EXPECT_TRUE(MakeProgressText(true, "txt", last, "x/y.KVR", text));
    EXPECT_EQ(text, "&lt;Migrating&lt;UnknownExtension&gt;Intoy.KVR&gt;");
}

class InventoryTest : public PatchSectionsTest {
protected:
    void SetUp() override {
        PatchSectionsTest::SetUp();
        PatcherTest::MakeArchive(home_.Dir() / "Game/Data/base-data.kvr", {{"Data\\big.bin", std::string(3000000, 'b')},
                                                                           {"Data\\both.txt", "listed"},
                                                                           {"Mods\\Data\\both.txt", "target!"},
                                                                           {"Data\\reverted.txt", "r"}});
        PatcherTest::MakeArchive(home_.Dir() / "Game/Data/late.kvr", {{"Data\\late.txt", "late"}});
        patcher_.installed = {"base"};
        patcher_.rules = {{"Data\\base-data.kvr", true, 0, 9, 0, false, 0},
                          {"Data\\late.kvr", true, 50, 60, 0, false, 0},
                          {"Data\\absent.kvr", false, 0, 9, 0, false, 0}};
        PatchEntry big = Entry("base", "Data/big.bin");
        big.sourceSize = 1000;
        patches_.emplace("Data/big.bin", big);
        PatchEntry both = Entry("base", "Data/both.txt");
        both.subfolder = "Mods\\";
        both.target = "Mods/Data/both.txt";
        patches_.emplace("Data/both.txt", both);
        patches_.emplace("Data/reverted.txt", Entry("base", "Data/reverted.txt", false, true));
        patches_.emplace("Data/late.txt", Entry("base", "Data/late.txt"));
        patches_.emplace("Data/new.txt", Entry("base", "Data/new.txt"));
    }
    const PatchEntry& At(const std::string& key) { return patches_.find(key)->second; }
};

TEST_F(InventoryTest, OldFilesAreFoundInTheArchivesTheRulesOpen) {
    ASSERT_TRUE(InventoryPatchSources(patcher_, folder_, patches_, command_).IsOk());
    EXPECT_STREQ(At("Data/big.bin").sourceData, "Data\\base-data.kvr");
    EXPECT_EQ(At("Data/big.bin").sourceSize, 3000000u);
    EXPECT_TRUE(At("Data/both.txt").foundAsTarget);
    EXPECT_EQ(At("Data/both.txt").sourceSize, 7u);
    EXPECT_TRUE(At("Data/reverted.txt").isCopyOrMarker);
    EXPECT_EQ(At("Data/late.txt").sourceData, nullptr) << "its rule's layout range excludes this folder";
    EXPECT_EQ(At("Data/new.txt").sourceData, nullptr);
    EXPECT_EQ(KFileFindOpenArchive((home_.Dir() / "Game/Data/base-data.kvr").c_str()), 0u)
        << "the inventory closes what it opened";
}

TEST_F(InventoryTest, AUniversalPatchResolvesOnlyRevertedEntries) {
    command_.universal = true;
    ASSERT_TRUE(InventoryPatchSources(patcher_, folder_, patches_, command_).IsOk());
    EXPECT_NE(At("Data/reverted.txt").sourceData, nullptr);
    EXPECT_EQ(At("Data/big.bin").sourceData, nullptr);
}

TEST_F(InventoryTest, AMissingRequiredArchiveEndsTheInventory) {
    patcher_.rules.push_back({"Data\\required.kvr", true, 0, 9, 0, false, 0});
    InstallerStatus status = InventoryPatchSources(patcher_, folder_, patches_, command_);
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.DetailCode(), kDetailOpen);
    EXPECT_EQ(status.Message().rfind("<CouldntOpenFilerequired.kvr>", 0), 0u) << status.Message();
}

}  // namespace
