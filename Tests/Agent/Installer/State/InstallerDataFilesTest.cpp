/*
 * Exercises how installer data is found, opened, read and unpacked, and how media paths and
 * locales are chosen. Archives are real ones built on disk by MakeArchive. DataFilesTest extends
 * ArchiveWrappersTest, so both work on the same data.kvr, and a test switches to another archive
 * by changing the MacOS_InstallerData value. Names inside archives use backslashes and paths on
 * disk use forward slashes, so folder names are converted before they are handed to system calls.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace Agent::Installer;

namespace {

// A small archive on disk holding the given names and contents.
void MakeArchive(const std::string& path, const std::map<std::string, std::string>& files) {
    HKArchive a = 0;
    // A failed ASSERT returns from this helper only, and the calling test runs on with an
    // incomplete archive.
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    // The map hands the files over sorted by name, whatever order the caller wrote them in.
    for (const auto& f : files) {
        HKFile h = nullptr;
        // The size is declared here, before any data, so it has to equal what is written below.
        ASSERT_TRUE(KFileCreateFile(a, f.first.c_str(), static_cast<std::uint32_t>(f.second.size()), 0, &h));
        // An empty file is complete once created, so the write is left out.
        if (!f.second.empty()) {
            ASSERT_TRUE(KFileWriteFile(h, f.second.data(), static_cast<std::uint32_t>(f.second.size())));
        }
        // Each file is closed before the next is created, and all of them before the archive.
        KFileCloseUnwritten(h);
    }
    ASSERT_TRUE(KFileCloseArchive(a));
}

class ArchiveWrappersTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_path = m_home.Dir() / "data.kvr";
        // Two entries lie below InstallCD\Notes, one of them in a subfolder, and the third lies
        // elsewhere, so tests can tell whether a prefix is respected.
        MakeArchive(m_path, {{"InstallCD\\Notes\\ReadMe.txt", "notes"},
                             {"InstallCD\\Notes\\Sub\\Two.txt", "two"},
                             {"InstallCD\\enUS\\EULA\\Licence.html", "eula"}});
    }
    std::string m_path;
};

TEST_F(ArchiveWrappersTest, ReadsWholeFilesAndReportsMissingOnes) {
    KVRArchive archive;
    ASSERT_TRUE(archive.Open(m_path.c_str(), 2000, 0).IsOk());
    std::string bytes;
    EXPECT_TRUE(ReadArchiveFile("InstallCD\\Notes\\ReadMe.txt", archive.Handle(), bytes).IsOk());
    EXPECT_EQ(bytes, "notes");

    // The buffer still holds "notes" from the read above, so finding it empty afterwards shows
    // that a failed read clears it.
    InstallerStatus missing = ReadArchiveFile("InstallCD\\Nothing.txt", archive.Handle(), bytes);
    EXPECT_TRUE(missing.IsError());
    EXPECT_NE(missing.Message().find("(KVRFile::OpenFromArchive)"), std::string::npos);
    EXPECT_NE(missing.Message().find("data.kvr"), std::string::npos);
    EXPECT_EQ(missing.DetailCode(), kDetailOpen);
    EXPECT_TRUE(bytes.empty());

    // Opened by name alone, the file has no archive to report and gives "<unknown>" instead.
    KVRFile anywhere;
    ASSERT_TRUE(anywhere.OpenInAnyArchive("InstallCD\\Notes\\ReadMe.txt", nullptr).IsOk());
    EXPECT_EQ(anywhere.GetArchiveName(), "<unknown>");
    std::uint32_t size = 0;
    EXPECT_TRUE(anywhere.GetFileSize(size).IsOk());
    EXPECT_EQ(size, 5u);
}

TEST_F(ArchiveWrappersTest, EnumeratesBelowAPrefixAndEndsWithAnEmptyName) {
    KVRArchive archive;
    ASSERT_TRUE(archive.Open(m_path.c_str(), 2000, 0).IsOk());
    KVREnumerator entries;
    ASSERT_TRUE(entries.Open(archive.Handle(), "InstallCD\\Notes\\", kEnumFiles | kEnumRecursive).IsOk());
    // Opening an enumerator that is already open must fail and leave the first enumeration usable,
    // as the loop below relies on.
    EXPECT_TRUE(entries.Open(archive.Handle(), "x", 0).IsError());
    std::vector<std::string> names;
    // The end of the list is a success with an empty name, not an error, so the loop has to test
    // both.
    std::string name;
    while (entries.Enumerate(name).IsOk() && !name.empty()) names.push_back(name);
    // Sorted so that the comparison doesn't depend on the order of enumeration.
    std::sort(names.begin(), names.end());
    // Names come back without the prefix, so a file in a subfolder keeps only "Sub\" in front.
    EXPECT_EQ(names, (std::vector<std::string>{"ReadMe.txt", "Sub\\Two.txt"}));
    // Asking again after the end gives the same answer.
    EXPECT_TRUE(entries.Enumerate(name).IsOk());
    EXPECT_TRUE(name.empty());
}

TEST_F(ArchiveWrappersTest, ASecondOpenKeepsTheFirstArchiveAndFailuresTellWhetherAFileWasThere) {
    KVRArchive archive;
    ASSERT_TRUE(archive.Open(m_path.c_str(), 2000, 0).IsOk());
    InstallerStatus again = archive.Open(m_path.c_str(), 2000, 0);
    EXPECT_NE(again.Message().find("(KVRArchive::Open)"), std::string::npos);
    EXPECT_TRUE(archive.IsOpen());

    // Both paths fail with the same detail code. FileExisted alone tells a file that isn't there
    // from one that is there but is no archive.
    struct Case {
        std::string path;
        bool existed;
    } cases[] = {{m_home.Dir() / "missing.kvr", false}, {m_home.Dir() / "junk.kvr", true}};
    InstallerTest::WriteText(m_home.Dir() / "junk.kvr", std::string(600, 'j'));
    for (const Case& c : cases) {
        // A new object for each case, so that one answer can't be left over from the other.
        KVRArchive other;
        InstallerStatus failed = other.Open(c.path.c_str(), 2000, 0);
        EXPECT_TRUE(failed.IsError()) << c.path;
        EXPECT_EQ(failed.DetailCode(), kDetailOpen);
        EXPECT_EQ(other.FileExisted(), c.existed) << c.path;
    }
}

class DataFilesTest : public ArchiveWrappersTest {
protected:
    void SetUp() override {
        ArchiveWrappersTest::SetUp();
        GetInstallerArguments().Set(m_home.Dir().Path().c_str(), 25);
        // The part after the last colon is the archive's file name. The middle part names the disc
        // and is empty here, while the disc test below fills it in.
        GetInstallerProductData().Set("MacOS_InstallerData", "0::data.kvr");
        // The fixtures are unsigned; one test turns the check on.
        Agent::GetAgentSettings().verifyDownloadedInstallerData = false;
    }
    // The settings are shared by the whole process, so the check is turned on again here.
    // Otherwise later tests would run without it.
    void TearDown() override {
        Agent::GetAgentSettings().verifyDownloadedInstallerData = true;
        ArchiveWrappersTest::TearDown();
    }
    static std::string Slashed(const std::string& p) { return InstallerToSlashes(p); }
};

TEST_F(DataFilesTest, TheExtractionFolderIsPrivateAndNewAfterAReset) {
    std::string first = Slashed(InstallerGetTempDataFolder());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), '/');
    EXPECT_EQ(first.find(m_home.Dir() / "tmp/"), 0u);
    EXPECT_NE(first.find("Tarnwell Installer Temporary Data - "), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // Mode 0700 gives access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder is remembered, so a second call returns the same one until it is retired.
    EXPECT_EQ(Slashed(InstallerGetTempDataFolder()), first);

    ASSERT_TRUE(ExtractInstallerData("InstallCD\\Notes\\", true, kInstallerData, 0).IsOk());
    EXPECT_EQ(InstallerTest::ReadText(first + "ReadMe.txt"), "notes");
    // The prefix is dropped and the rest is kept, so InstallCD\Notes\Sub\Two.txt lands in
    // Sub/Two.txt.
    EXPECT_EQ(InstallerTest::ReadText(first + "Sub/Two.txt"), "two");
    EXPECT_EQ(FindInstallerDataFile("ReadMe.txt", InstallerStatus()), first + "ReadMe.txt");
    // An error passed in from an earlier step gives an empty path, even though the file is there.
    EXPECT_EQ(FindInstallerDataFile("ReadMe.txt", InstallerStatus::Error("x")), "");

    // The end of a run retires the folder; the next run's end deletes it.
    InstallerRetireTempDataFolder();
    std::string second = Slashed(InstallerGetTempDataFolder());
    EXPECT_NE(second, first);
    // Extraction goes to the current folder, so the same files now land in the second one.
    ASSERT_TRUE(ExtractInstallerData("InstallCD\\Notes\\", true, kInstallerData, 0).IsOk());
    EXPECT_EQ(InstallerTest::ReadText(second + "ReadMe.txt"), "notes");
    InstallerDeleteTemporaryPaths();
    // Only the retired folder is deleted. The second is still in use and stays.
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_EQ(access(second.c_str(), F_OK), 0);
}

TEST_F(DataFilesTest, HostileNamesAndPlantedLinksNeverLeadOutOfTheFolder) {
    std::string outside = m_home.Dir() / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    // Each prefix tries another way out: parent steps in the name, a link where a folder is
    // needed, and a link where the file itself goes.
    MakeArchive(m_home.Dir() / "hostile.kvr",
                {{"Evil\\..\\..\\x", "slip"}, {"Linked\\Sub\\file.txt", "through"}, {"Planted\\file.txt", "over"}});
    GetInstallerProductData().Set("MacOS_InstallerData", "0::hostile.kvr");
    // The folder is fetched first, so that the links are in place before anything is extracted.
    std::string folder = Slashed(InstallerGetTempDataFolder());
    // Entries land below the folder without their prefix.
    ASSERT_EQ(symlink(outside.c_str(), (folder + "Sub").c_str()), 0);
    // The target doesn't exist, so a write that followed the link would create it and be noticed.
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (folder + "file.txt").c_str()), 0);

    // Less its prefix the name is ..\..\x. Two steps up from a folder below tmp that would be x in
    // the home folder, which is checked below.
    EXPECT_TRUE(ExtractInstallerData("Evil\\", true, kInstallerData, 0).IsError());
    EXPECT_TRUE(ExtractInstallerData("Linked\\", true, kInstallerData, 0).IsError());
    // Success here, with no victim file made, means that the link was not written through.
    EXPECT_TRUE(ExtractInstallerData("Planted\\", true, kInstallerData, 0).IsOk());
    EXPECT_NE(access((m_home.Dir() / "x").c_str(), F_OK), 0);
    EXPECT_NE(access((outside + "/file.txt").c_str(), F_OK), 0);
    EXPECT_NE(access((outside + "/victim").c_str(), F_OK), 0);

    KVRArchive archive;
    ASSERT_TRUE(archive.Open((m_home.Dir() / "hostile.kvr").c_str(), 2000, 0).IsOk());
    // The single-file function gets the parent steps in its destination path and must refuse them
    // itself, without help from the folder extraction.
    EXPECT_TRUE(
        ExtractKVRFile(archive.Handle(), "Evil\\..\\..\\x", InstallerToBackslashes(folder) + "..\\..\\x").IsError());
}

TEST_F(DataFilesTest, AnUnsignedDownloadedArchiveIsRefusedBeforeAnythingIsRead) {
    // Undoes what SetUp turned off, so that the unsigned data.kvr is now checked.
    Agent::GetAgentSettings().verifyDownloadedInstallerData = true;
    InstallerStatus status = ExtractInstallerData("InstallCD\\Notes\\", true, kInstallerData, 0);
    EXPECT_TRUE(status.IsError());
    EXPECT_NE(status.Message().find("IsCorrupt"), std::string::npos);
    EXPECT_NE(status.Message().find("data.kvr"), std::string::npos);
    std::string folder = InstallerToSlashes(InstallerGetTempDataFolder());
    // The refusal has to come before extraction, so not even the first file may be in the folder.
    EXPECT_NE(access((folder + "ReadMe.txt").c_str(), F_OK), 0);
}

TEST_F(DataFilesTest, AMissingArchiveOfAWebInstallIsACancel) {
    GetInstallerProductData().Set("MacOS_InstallerData", "0:Disc 1:absent.kvr");
    // With this value set, an absent archive ends at once as a cancel without text. The disc test
    // leaves it unset, and there the same call waits for the disc.
    GetInstallerProductData().Set("Web_Install", "1");
    KVRArchive archive;
    InstallerStatus status = OpenInstallerDataArchive(archive, kInstallerData, 0);
    EXPECT_EQ(status.Code(), kCancel);
    EXPECT_TRUE(status.Message().empty());
    EXPECT_FALSE(archive.IsOpen());
}

TEST_F(DataFilesTest, AnArchiveOnAnAbsentDiscWaitsWithTheDiscNamedOnTheBoardUntilItComes) {
    std::string disc = m_home.Dir() / "disc";
    ASSERT_EQ(::mkdir(disc.c_str(), 0755), 0);
    MakeArchive(disc + "/disc.kvr", {{"InstallCD\\Notes\\ReadMe.txt", "from the disc"}});
    GetInstallerProductData().Set("MacOS_InstallerData", "0:Game Disc 1:disc.kvr");
    InstallerTest::FakeVolumes volumes;
    SetVolumeSource(&volumes);
    KVRArchive archive;
    InstallerStatus status;
    {
        // The open below doesn't return until the disc appears, so the inserter has to be set up
        // before it. The inner block ends the inserter while the volumes it was given still exist.
        InstallerTest::DiscInserter inserter(volumes, {"Game Disc 1", disc});
        status = OpenInstallerDataArchive(archive, kInstallerData, 0);
        // Finish comes before the recorded code and text are read.
        inserter.Finish();
        EXPECT_EQ(inserter.askedCode, 802);
        EXPECT_EQ(inserter.askedText, "Game Disc 1");
    }
    // Reset before the ASSERT below, which may leave the test early. The pointer would otherwise
    // outlive the local volumes.
    SetVolumeSource(nullptr);
    ASSERT_TRUE(status.IsOk()) << status.Message();
    std::string bytes;
    EXPECT_TRUE(ReadArchiveFile("InstallCD\\Notes\\ReadMe.txt", archive.Handle(), bytes).IsOk());
    EXPECT_EQ(bytes, "from the disc");
    InstallerStatusBoard& board = GetStatusBoard();
    EXPECT_EQ(board.GetText(InstallerStatusBoard::kErrorMessage), "") << "the disc's name is cleared";
    EXPECT_EQ(board.GetErrorCode(), 802) << "the code stays until the board is reset";
}

TEST_F(DataFilesTest, TheMediaIndexAndPathsFollowTheInstallCDLayout) {
    MakeArchive(m_home.Dir() / "media.kvr", {{"InstallCD\\ALL\\Global\\Unpack\\Intro.ogg", "i"},
                                             {"InstallCD\\GAME\\deDE\\Unpack\\Voice.ogg", "v"},
                                             {"InstallCD\\GAME\\deDE\\EULA\\eula.html", "e"},
                                             {"InstallCD\\GAME\\Setup.ogg", "s"}});
    // The product code and the locale supply the GAME and deDE parts of the folders that the index
    // looks for.
    GetSymbols().Set("ProductCode", "GAME");
    GetInstallerProductDefs().Set("LocCode", "deDE");
    KVRArchive archive;
    ASSERT_TRUE(archive.Open((m_home.Dir() / "media.kvr").c_str(), 2000, 0).IsOk());
    InstallMediaIndex index;
    index.Build(archive.Handle());
    EXPECT_EQ(index.Prefixes(),
              (std::vector<std::string>{"InstallCD\\ALL\\Global\\Unpack\\", "InstallCD\\GAME\\",
                                        "InstallCD\\GAME\\deDE\\Unpack\\", "InstallCD\\GAME\\deDE\\EULA\\"}));
    EXPECT_EQ(index.GetOutputName("InstallCD\\GAME\\deDE\\Unpack\\Sub\\Voice.wav"), "Sub\\Voice.ogg");

    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"Intro.ogg", "InstallCD\\ALL\\Global\\Unpack\\Intro.ogg"},
        {"Voice.ogg", "InstallCD\\GAME\\deDE\\Unpack\\Voice.ogg"},
        {"Setup.ogg", "InstallCD\\GAME\\Setup.ogg"},
        {"None.ogg", ""},
    };
    // Bare names are looked up below the indexed prefixes. A name found under none of them gives
    // an empty path, as None.ogg does.
    for (const Case& c : cases) EXPECT_EQ(ResolveInstallMediaPath(archive.Handle(), c.name), c.path) << c.name;
}

TEST(InstallerLanguages, NamesAndCodesGiveLocales) {
    // Language names, codes with an underscore and plain locale codes are all accepted. A language
    // without a locale of its own here, an unknown word and null all end as enUS.
    struct Case {
        const char* text;
        const char* code;
    } cases[] = {{"English", "enUS"}, {"de_de", "deDE"},   {"enTW", "zhTW"}, {"Italian", "enUS"},
                 {"pt_PT", "ptPT"},   {"Klingon", "enUS"}, {nullptr, "enUS"}};
    for (const Case& c : cases) EXPECT_EQ(InstallerLanguageToLocale(c.text), c.code) << (c.text ? c.text : "null");
}

TEST(InstallerLanguages, TheUsersLanguagesPickAnAvailableLocale) {
    // LANGUAGE is a list in order of preference: in "ja:de_AT" Japanese isn't available, and
    // Austrian German settles for deDE. From LANG the ".UTF-8" part is ignored, and "C" gives
    // enUS.
    struct Case {
        const char* language;
        const char* lang;
        const char* picked;
    } cases[] = {
        {"de", nullptr, "deDE"},          {"ja", nullptr, "enUS"}, {"ja:de_AT", nullptr, "deDE"},
        {nullptr, "de_DE.UTF-8", "deDE"}, {"", "C", "enUS"},
    };
    for (const Case& c : cases) {
        TestSupport::ScopedEnv language("LANGUAGE", c.language);
        // LC_ALL and LC_MESSAGES take precedence over LANG, so values from the machine running the
        // test must not get in.
        TestSupport::ScopedEnv all("LC_ALL", nullptr);
        TestSupport::ScopedEnv messages("LC_MESSAGES", nullptr);
        TestSupport::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(PreferredLocalization({"enUS", "deDE"}), c.picked) << (c.language ? c.language : "-");
    }
}

}  // namespace
