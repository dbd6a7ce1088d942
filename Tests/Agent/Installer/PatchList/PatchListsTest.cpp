// The lists of a patch archive and the maps they fill.
#include <gtest/gtest.h>

#include <sstream>

#include "Agent/Installer/PatchList/PatchLists.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/State/ArchiveFiles.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

// Packs small text lists into patch archives, runs the list reader on them and checks the maps,
// sets and status that come back. A test hands named file contents to the fixture, which builds
// and opens the archive; the reader then fills the fixture's containers. Dump turns the patch map
// into one text line per entry, so a single comparison covers order, names, size and the seven
// flags, a dash standing for a flag that is off. The fixture does not empty the containers between
// two reads; a test that reads twice has to see to that itself.
std::string Dump(const PatchMap& patches) {
    std::ostringstream out;
    for (const auto& item : patches) {
        const PatchEntry& e = item.second;
        out << item.first << " | " << e.source << " | " << e.localeTag << " | " << e.subfolder << " | "
            << e.listedTarget << " | " << e.target << " | " << (e.isDeleteMarker ? "D" : "-")
            << (e.isRevert ? "R" : "-") << (e.isHDFile ? "H" : "-") << (e.isUninstallerFile ? "U" : "-")
            << (e.isRunOnce ? "O" : "-") << (e.noBackup ? "N" : "-") << (e.isCopyOrMarker ? "M" : "-") << " | "
            << e.sourceSize << "\n";
    }
    return out.str();
}

class PatchListsTest : public InstallerTest::CleanInstaller {
protected:
    // A patch archive holding the lists and the patch files they name.
    PatchArchive Open(const PatcherTest::Files& files) {
        // The counter gives each archive of a test its own path, so a second one does not
        // overwrite a file that is still open.
        std::string path = m_home.Dir() / ("patch" + std::to_string(++m_count) + ".kvr");
        PatcherTest::MakeArchive(path, files);
        auto archive = std::make_unique<KVRArchive>();
        EXPECT_TRUE(archive->Open(path.c_str(), 1000, 0).IsOk());
        // The returned PatchArchive carries the bare handle, so the KVRArchive behind it is kept
        // alive here for as long as the fixture.
        m_archives.push_back(std::move(archive));
        return PatchArchive{m_archives.back()->Handle(), std::string()};
    }
    InstallerStatus ReadAll(const PatchArchive& archive) {
        return ReadPatchLists(m_patcher, m_patcher.expansionLevel, m_patches, m_hd, m_names, archive);
    }

    TestPatcher m_patcher;
    PatchMap m_patches;
    HDFileMap m_hd;
    NoCaseNameSet m_names;
    std::vector<std::unique_ptr<KVRArchive>> m_archives;
    int m_count = 0;
};

TEST_F(PatchListsTest, ThePatchMapOfAFixtureArchiveInMapOrder) {
    // The list mixes CRLF and LF line ends and holds a second line for Data\Readme.txt, two D:
    // lines, an X: line, an empty line and one that is just a semicolon. What becomes of each is
    // fixed by the golden file, so a change in the reader's handling of them shows up there.
    PatchArchive archive = Open({
        {"patch.lst",
         "Data\\Readme.txt;Patches\\Readme.txt.ptch;base\r\n"
         "Data\\Sound\\Intro.kvr;Patches\\Intro.ptch;enUS\\nobackup\r\n"
         "Data\\music.KVR;Patches\\music.ptch;enUS\\Mods\\Core.NDMMod\r\n"
         "Interface\\Frame.txt;Patches\\Frame.ptch;deDE;Interface\\FrameKey.txt\r\n"
         "ETF\\RunOnce.etf;Patches\\RunOnce.ptch;base\r\n"
         "D:Data\\Old.kvr;base\r\n"
         "D:Old\\Gone.txt;enUS\\Mods\r\n"
         "X:Data\\Ignored.txt;base\n"
         "Uninstall.exe;Patches\\Uninstall.ptch;base\n"
         "Data\\Readme.txt;Patches\\Readme2.ptch;base\n"
         "\n;\n"},
        {"Patches\\Readme.txt.ptch", std::string(1234, 'p')},
        {"Patches\\Intro.ptch", "intro"},
        {"revert.lst", "Data/music.KVR;ENUS\\Mods\\Core.NDMMod\nData\\Readme.txt;BASE\n"},
        {"hdfiles.lst", "Data\\Readme.txt;base\nUninstall.exe;base\nETF\\RunOnce.etf;Base\n"},
    });
    ASSERT_TRUE(ReadAll(archive).IsOk());
    std::string golden = InstallerTest::ReadText(std::string(TARNWELL_FIXTURES) + "/Installer/Patcher/patchmap.txt");
    EXPECT_EQ(Dump(m_patches), golden);
    EXPECT_EQ(m_hd.size(), 3u);
    // The lists spell it Uninstall.exe; the lookup in another case shows that the set ignores
    // case.
    EXPECT_EQ(m_names.count("uninstall.EXE"), 1u);
    for (const auto& item : m_patches) {
        // A delete marker takes no bytes from an archive and so has handle 0; the other entries
        // must point to the archive that listed them.
        EXPECT_EQ(item.second.archive, item.second.isDeleteMarker ? 0 : archive.handle) << item.first;
    }
}

TEST_F(PatchListsTest, ExpansionListsRemoveOnlyTheLevelsAboveTheInstalledOne) {
    PatcherTest::Files files{{"patch.lst", "A\\one.txt;p1;base\nB\\two.txt;p2;base\nC\\three.txt;p3;base\n"},
                             {"revert.lst", ""},
                             {"hdfiles.lst", ""},
                             {"exp1.lst", "a/ONE.txt\n"},
                             {"exp2.lst", "B\\two.txt\n"}};
    // The index in this table is the expansion level. With level 1 installed, exp1.lst is left
    // alone and A/one.txt stays, while exp2.lst lies above and takes out B/two.txt. Index 3 names
    // a list the archive lacks, and the read still succeeds.
    m_patcher.expansionLists = {"", "exp1.lst", "exp2.lst", "missing.lst"};
    m_patcher.expansionLevel = 1;
    ASSERT_TRUE(ReadAll(Open(files)).IsOk());
    EXPECT_EQ(m_patches.count("A/one.txt"), 1u);
    EXPECT_EQ(m_patches.count("B/two.txt"), 0u);

    m_patches.clear();
    // No index lies above 3, so no list removes anything and all three entries remain.
    m_patcher.expansionLevel = 3;
    ASSERT_TRUE(ReadAll(Open(files)).IsOk());
    EXPECT_EQ(m_patches.size(), 3u);
}

TEST_F(PatchListsTest, MissingListsAndTheOptionalOnes) {
    // Here revert.lst is absent, in the next read patch.lst; either one alone makes the read fail.
    EXPECT_TRUE(ReadAll(Open({{"patch.lst", "a.txt;p;base\n"}, {"hdfiles.lst", ""}})).IsError());
    InstallerStatus missing = ReadAll(Open({{"revert.lst", ""}, {"hdfiles.lst", ""}}));
    EXPECT_TRUE(missing.IsError());
    EXPECT_NE(missing.Message().find("patch.lst"), std::string::npos);
    EXPECT_NE(missing.Message().find("(KVRFile::OpenFromArchive)"), std::string::npos);
    // Empty lists are a full success, not a warning, and the absent reuse.lst and migrate.lst just
    // leave their tables empty.
    EXPECT_EQ(ReadAll(Open({{"patch.lst", ""}, {"revert.lst", ""}, {"hdfiles.lst", ""}})).Code(), kSuccess);
    EXPECT_TRUE(m_patcher.reuseArchives.empty());
    EXPECT_TRUE(m_patcher.migrations.empty());
}

TEST_F(PatchListsTest, ReuseAndMigrationRecordsKeepTheirLineOrder) {
    ASSERT_TRUE(ReadAll(Open({{"patch.lst", ""},
                              {"revert.lst", ""},
                              {"hdfiles.lst", ""},
                              {"reuse.lst", "Data\\old.kvr;enUS\nx\nData\\base.kvr;base\n"},
                              {"migrate.lst", "Data\\new.kvr;enUS;5000000000;KVRCOPY;2\nData\\b.kvr;base;7;copy;0\n"}}))
                    .IsOk());
    ASSERT_EQ(m_patcher.reuseArchives.size(), 2u);
    EXPECT_EQ(m_patcher.reuseArchives[1].archivePath, "Data\\old.kvr");
    EXPECT_EQ(m_patcher.reuseArchives[2].localeTag, "base");
    ASSERT_EQ(m_patcher.migrations.size(), 2u);
    EXPECT_EQ(m_patcher.migrations[1].target, "Data/new.kvr");
    // The value exceeds 4294967295, so a size kept in 32 bits would fail here.
    EXPECT_EQ(m_patcher.migrations[1].size, 5000000000LL);
    EXPECT_TRUE(m_patcher.migrations[1].kvrCopy);
    EXPECT_EQ(m_patcher.migrations[1].minimumExpansionLevel, 2);
    EXPECT_FALSE(m_patcher.migrations[2].kvrCopy);
}

TEST_F(PatchListsTest, PathsThatLeaveTheInstallFolderAreSkippedWithAWarning) {
    // Each bad line leaves the folder by another way: an absolute path, one folder down and two
    // up, a drive path in the fourth field, a subfolder in the tag that climbs out, and a server
    // path behind D:. The two good lines stand between and after them to show that reading goes
    // on.
    PatchArchive archive = Open({{"patch.lst",
                                  "/etc/x;p;base\n"
                                  "Data\\ok.txt;p;base\n"
                                  "Data\\..\\..\\up.txt;p;base\n"
                                  "Data\\k.txt;p;base;C:\\Windows\\k.txt\n"
                                  "Data\\t.txt;p;enUS\\..\\..\n"
                                  "D:\\\\server\\share;base\n"
                                  "D:Data\\fine.txt;base\n"},
                                 {"revert.lst", ""},
                                 {"hdfiles.lst", ""},
                                 {"migrate.lst", "..\\outside.kvr;enUS;1;copy;0\nData\\in.kvr;enUS;1;copy;0\n"},
                                 {"delete.lst", "F:..\\..\\\nData\\old.txt\n/abs\nF:\n"}});
    InstallerStatus status = ReadAll(archive);
    EXPECT_EQ(status.Code(), kWarning);
    EXPECT_NE(status.Message().find("leaves the install folder"), std::string::npos);
    // The patched file is keyed with slashes, the delete marker with the backslashes of its line
    // and without source or target. A slash sorts before a backslash, hence this order.
    EXPECT_EQ(Dump(m_patches),
              "Data/ok.txt | p | base |  | Data/ok.txt | Data/ok.txt | ------- | 0\n"
              "Data\\fine.txt |  | base |  |  |  | D-----M | 0\n");
    ASSERT_EQ(m_patcher.migrations.size(), 1u);
    // Taken through begin(), so the check does not depend on the number the kept line received.
    EXPECT_EQ(m_patcher.migrations.begin()->second.target, "Data/in.kvr");

    NoCaseNameSet deletes;
    InstallerStatus read = ReadDeleteList(deletes);
    EXPECT_EQ(read.Code(), kWarning);
    // The climbing F: folder, the absolute path and the F: without a folder are all dropped.
    EXPECT_EQ(deletes, NoCaseNameSet({"Data\\old.txt"}));
}

}  // namespace
