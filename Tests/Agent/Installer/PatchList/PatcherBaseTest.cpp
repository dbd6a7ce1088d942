// The patcher's own answers and the helpers the generator shares.
#include <gtest/gtest.h>

#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/State/ArchiveFiles.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

// Checks the patcher's small helpers one at a time: its fixed answers, the name pool, locale and
// dataset matching, launcher arguments and the wiping of fonts. None of them needs a prepared run,
// so the tests call static helpers or a fresh TestPatcher directly. The fixture adds nothing of
// its own; its base supplies the temporary home folder in which the font test builds its archive.
class PatcherBaseTest : public InstallerTest::CleanInstaller {};

TEST_F(PatcherBaseTest, AnswersTheProductQuestionsAsAPatch) {
    TestPatcher patcher;
    EXPECT_FALSE(patcher.IsDatasetSelected({"Anything"}));
    EXPECT_EQ(patcher.QueryNumberA(), 8);
    EXPECT_TRUE(patcher.SkipsSystemRequirements());
    EXPECT_FALSE(patcher.QueryFlagB());
    EXPECT_FALSE(patcher.UsesProductDefs());
    EXPECT_FALSE(patcher.IsStreamingPatch());
    patcher.uninstallFolder = "\\u\\";
    EXPECT_EQ(patcher.GetUninstallFolder(), "\\u\\");
    EXPECT_TRUE(patcher.CheckProductCode("\\x\\", "AV").IsOk());
    EXPECT_TRUE(patcher.KeepsArchiveEntry(true, "x"));
}

TEST_F(PatcherBaseTest, PooledNamesAreSharedAndCaseSensitive) {
    TestPatcher patcher;
    // Each name costs its length plus a closing zero in the pool, so Data\patch.KVR takes 14 + 1 =
    // 15 bytes. A repeated name returns the first pointer and costs nothing.
    const char* a = patcher.InternName("Data\\patch.KVR");
    EXPECT_EQ(patcher.InternName("Data\\patch.KVR"), a);
    const char* b = patcher.InternName("data\\patch.kvr");
    EXPECT_NE(b, a);
    EXPECT_STREQ(b, "data\\patch.kvr");
    // A pool that is full hands out the empty name, never memory past it.
    std::string big(3000, 'x');
    patcher.InternName(big + "1");
    patcher.InternName(big + "2");
    // 30 bytes for the two short names, 6004 for the two long ones; the
    // third is cut to the room left before the closing empty name.
    EXPECT_EQ(std::string(patcher.InternName(big + "3")).size(), 8192u - 30 - 6004 - 2);
    EXPECT_STREQ(patcher.InternName("more"), "");
    // Names handed out earlier stay valid and are still found when the pool is full, as callers
    // keep the bare pointers.
    EXPECT_EQ(patcher.InternName("Data\\patch.KVR"), a);
}

TEST_F(PatcherBaseTest, LocaleListsDatasetsAndLeftoverNames) {
    EXPECT_TRUE(TestPatcher::IsLocaleListed("enUS", {"base", "enUS"}));
    // The fifth letter does not count: enUSx passes as enUS.
    EXPECT_TRUE(TestPatcher::IsLocaleListed("enUSx", {"enUS"}));
    // An empty name ends the list, so the deDE behind it is not reached.
    EXPECT_FALSE(TestPatcher::IsLocaleListed("deDE", {"base", "", "deDE"}));
    EXPECT_FALSE(TestPatcher::IsLocaleListed("enus", {"enUS"}));

    struct Case {
        // Two bytes without a closing zero, so the key is no C string and either byte may be zero
        // on its own.
        char key[2];
        const char* tag;
        bool matches;
    };
    // An empty tag matches any key. "base" wants both bytes zero, "rpnt" a zero first byte and a
    // second that is not. For other tags a first byte that is not zero is enough: the letters are
    // not compared, so en matches BASE, which in capitals is not the base tag.
    const Case cases[] = {{{0, 0}, "", true},        {{'e', 'n'}, "", true},     {{0, 0}, "base", true},
                          {{0, 'x'}, "base", false}, {{'e', 0}, "base", false},  {{0, 'x'}, "rpnt", true},
                          {{0, 0}, "rpnt", false},   {{'e', 'n'}, "enUS", true}, {{0, 'n'}, "enUS", false},
                          {{'e', 'n'}, "BASE", true}};
    for (const Case& c : cases) EXPECT_EQ(TestPatcher::MatchesDataset(c.key, c.tag), c.matches) << c.tag;

    // The ending counts regardless of case, but it needs its dot and must close the whole path: a
    // folder named a.Trash or the longer ending .trashed does not qualify.
    EXPECT_TRUE(TestPatcher::IsLeftoverTempName("Data/old.kvr.trash"));
    EXPECT_TRUE(TestPatcher::IsLeftoverTempName("x.TEMPORARY"));
    EXPECT_FALSE(TestPatcher::IsLeftoverTempName("Data/Trash"));
    EXPECT_FALSE(TestPatcher::IsLeftoverTempName("a.Trash/file"));
    EXPECT_FALSE(TestPatcher::IsLeftoverTempName("x.trashed"));
}

TEST_F(PatcherBaseTest, LauncherArgumentsKeepQuotedBlanksAndDropTheInstallPrefix) {
    struct Case {
        const char* argument;
        const char* path;
    };
    const Case cases[] = {
        {"\"Tarnwell Launcher.app\" -x", "Tarnwell Launcher.app"},
        {"$(InstallPath)\\Launcher.app --flag", "Launcher.app"},
        {"\"$(InstallPath)\\My Launcher.app\"", "My Launcher.app"},
        {"Launcher.app", "Launcher.app"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Starts with a value so that the empty argument has to overwrite it.
        std::string path = "old";
        EXPECT_TRUE(TestPatcher::ParseLauncherArgument(c.argument, path).IsOk());
        EXPECT_EQ(path, c.path) << c.argument;
    }
    std::string longPath;
    EXPECT_TRUE(TestPatcher::ParseLauncherArgument(std::string(400, 'a').c_str(), longPath).IsOk());
    // A longer path is cut to 255 characters and the call still reports success.
    EXPECT_EQ(longPath.size(), 255u);
}

TEST_F(PatcherBaseTest, ALocaleHasItsOwnEntriesOnlyWhenOneIsNoHardDiskFile) {
    PatchMap patches;
    PatchEntry e;
    e.localeTag = "enUS";
    e.isHDFile = true;
    patches.emplace("Data/a.txt", e);
    EXPECT_FALSE(TestPatcher::HasNonHDEntryForLocale(patches, "enUS"));
    e.isHDFile = false;
    patches.emplace("Data/b.txt", e);
    EXPECT_TRUE(TestPatcher::HasNonHDEntryForLocale(patches, "enUS"));
    EXPECT_FALSE(TestPatcher::HasNonHDEntryForLocale(patches, "enus"));
}

TEST_F(PatcherBaseTest, FontWipingZeroesStoredBytesUpToTheFirstMissingFont) {
    std::string path = m_home.Dir() / "fonts.kvr";
    PatcherTest::MakeArchive(path, {{"Fonts\\FZBWJW.TTF", std::string(40000, 'A')},
                                    {"Fonts\\FZJZJW.TTF", std::string(100, 'B')},
                                    {"Fonts\\FZLBJW.TTF", std::string(100, 'C')},
                                    {"Fonts\\FZXHJW.TTF", std::string(100, 'D')},
                                    {"Other.txt", std::string(100, 'E')}});
    std::string before = InstallerTest::ReadText(path);
    // False, because the list of fonts goes on past the four in this archive; those found before
    // the first missing one are wiped all the same.
    EXPECT_FALSE(TestPatcher::WipeFontFiles(path));
    std::string after = InstallerTest::ReadText(path);
    // The bytes are overwritten in place, so the file keeps its length and the archive's tables
    // still point to the right spots.
    ASSERT_EQ(after.size(), before.size());
    for (char c : {'A', 'B', 'C', 'D'}) EXPECT_EQ(after.find(std::string(100, c)), std::string::npos) << c;
    // This run also backs the check above: finding it raw shows that the archive stores files
    // unpacked, so the absent runs of A to D really were wiped.
    EXPECT_NE(after.find(std::string(100, 'E')), std::string::npos);
    // The tables stay: the names still open, their bytes are zero.
    KVRArchive archive;
    ASSERT_TRUE(archive.Open(path.c_str(), 0, 0).IsOk());
    std::string bytes;
    ASSERT_TRUE(ReadArchiveFile("Fonts\\FZJZJW.TTF", archive.Handle(), bytes).IsOk());
    EXPECT_EQ(bytes, std::string(100, '\0'));
    EXPECT_FALSE(TestPatcher::WipeArchiveFile(m_home.Dir() / "absent.kvr", "Other.txt"));
}

}  // namespace
