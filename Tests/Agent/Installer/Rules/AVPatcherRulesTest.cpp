// The first game's patch rules and the simple patcher built on them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"

using namespace Agent::Installer;

namespace {

// The language scan is fixed for the whole process by its first call, so
// each scan case runs in a child of its own; the child's exit code is the
// number of failed checks.
int InChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

void Touch(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\" && : > '" + path + "'").c_str()), 0);
}

std::string Kvrs(const std::string& folder) { return folder + "/Data_AV/PC/KVRs/"; }

class AVPatcherRules : public InstallerTest::CleanInstaller {};

TEST_F(AVPatcherRules, LanguageScanNeedsBothArchivesAndIsFixedByTheFirstCall) {
    std::string one = m_home.Dir() / "One";
    std::string two = m_home.Dir() / "Two";
    std::string none = m_home.Dir() / "None";
    Touch(Kvrs(one) + "enUS_Audio.KVR");
    Touch(Kvrs(one) + "enUS_Text.KVR");
    Touch(Kvrs(one) + "deDE_Text.KVR");
    Touch(Kvrs(two) + "frFR_Audio.KVR");
    Touch(Kvrs(two) + "frFR_Text.KVR");
    Touch(Kvrs(none) + "koKR_Audio.KVR");
    EXPECT_EQ(InChild([&] {
                  AVPatcherSpecific patcher;
                  LocaleList first;
                  InstallerStatus status = patcher.SelectLanguages(one + "/", first);
                  int failed = status.IsOk() ? 0 : 1;
                  failed += first.size() == 40 && first[0] == "base" && first[1] == "enUS" && first[2].empty() ? 0 : 1;
                  // Another folder, even from another first-game patcher, gets the same answer.
                  AVPatcherSpecific other;
                  LocaleList second;
                  failed += other.SelectLanguages(two + "/", second).IsOk() && second == first ? 0 : 1;
                  // The simple patcher scans its own folder each time.
                  SimplePatcherSpecific simple;
                  LocaleList own;
                  failed += simple.SelectLanguages(two + "/", own).IsOk() && own[1] == "frFR" ? 0 : 1;
                  return failed;
              }),
              0);
    EXPECT_EQ(InChild([&] {
                  AVPatcherSpecific patcher;
                  LocaleList list;
                  InstallerStatus status = patcher.SelectLanguages(none + "/", list);
                  int failed = status.IsError() && status.Detail().code == kDetailOpen ? 0 : 1;
                  failed += status.Message().find("(SetLanguage)") != std::string::npos ? 0 : 1;
                  failed += list[0] == "base" && list[1].empty() ? 0 : 1;
                  return failed;
              }),
              0);
}

TEST_F(AVPatcherRules, PatchArchiveNamesSkipTheNumberOne) {
    AVPatcherSpecific patcher;
    struct Case {
        bool isBase;
        int n;
        const char* locale;
        const char* name;
    };
    const Case cases[] = {{true, 0, "base", "Data_AV\\PC\\KVRs\\patch.KVR"},
                          {true, 1, "base", "Data_AV\\PC\\KVRs\\patch-2.KVR"},
                          {true, 2, "base", "Data_AV\\PC\\KVRs\\patch-3.KVR"},
                          {false, 0, "frFR", "Data_AV\\PC\\KVRs\\patch-frFR.KVR"},
                          {false, 1, "frFR", "Data_AV\\PC\\KVRs\\patch-frFR-2.KVR"}};
    for (const Case& c : cases) EXPECT_STREQ(patcher.GetPatchArchiveName(c.isBase, c.n, c.locale, "9.9", 3), c.name);
    EXPECT_EQ(patcher.GetPatchArchiveName(true, 1, "base", "", 0), patcher.GetPatchArchiveName(true, 1, "base", "", 0));
    EXPECT_EQ(patcher.GetPatchNotesName("rpnt"), "patch-rpnt.txt");
    EXPECT_EQ(patcher.GetPartialArchiveName(3, 5, 7), "av-partial-3.KVR");
    EXPECT_EQ(patcher.GetBaseArchivePath("enUS"), "Data_AV\\PC\\KVRs\\base-OSX.kvr");
    EXPECT_EQ(patcher.GetLocaleArchivePath("enUS", "1", 1), "");
    EXPECT_EQ(patcher.GetBackupArchivePath("enUS", "1", 1), "");
}

TEST_F(AVPatcherRules, LocalePatternsAndFixedAnswers) {
    AVPatcherSpecific patcher;
    std::string out;
    patcher.ExpandLocalePattern(out, "Data\\*\\speech-*.KVR", "koKR", "ignored");
    EXPECT_EQ(out, "Data\\koKR\\speech-koKR.KVR");
    patcher.ExpandLocalePattern(out, "Data\\plain.KVR", "koKR", "");
    EXPECT_EQ(out, "Data\\plain.KVR");
    // A pattern that would outgrow the work buffer is cut, never overrun.
    patcher.ExpandLocalePattern(out, std::string(300, '*'), "koKR", "");
    EXPECT_EQ(out.size(), 508u);

    EXPECT_STREQ(patcher.GetExpansionListName(0), "");
    EXPECT_EQ(patcher.GetExpansionListName(1), nullptr);
    EXPECT_EQ(patcher.GetExpansionListCount(), 1);
    EXPECT_EQ(patcher.GetLocaleCount(), 0);
    EXPECT_TRUE(patcher.GetArchiveRules("x", 0, 0).empty());
    EXPECT_EQ(&patcher.GetArchiveRules("x", 0, 0), &SimplePatcherSpecific().GetArchiveRules("y", 1, 1));
    EXPECT_EQ(patcher.GetDataLayoutVersion("x"), 1);
    int a = 7, b = 8;
    EXPECT_TRUE(patcher.ParsePatchArchiveName("whatever", a, b));
    EXPECT_EQ(a + b, 15);
    EXPECT_STREQ(patcher.GetStreamingManifestName(), "Ashen Vale.mfil");
    EXPECT_TRUE(patcher.ignoreBackupKvr);
    EXPECT_EQ(patcher.localeNames[1], "rpnt");
    EXPECT_EQ(patcher.localeNames[16], "enTW");
    EXPECT_TRUE(patcher.localeNames[17].empty());
    ASSERT_EQ(patcher.DataArchives().size(), 4u);
    EXPECT_EQ(patcher.DataArchives()[3].pattern, "{BootstrapPath}av-final.KVR");

    InstallerStatus four = patcher.GetExpectedVersionText(4);
    EXPECT_TRUE(four.IsError());
    EXPECT_NE(four.Message().find("Ashen ValeExpectedVersion4.0.0.6080"), std::string::npos) << four.Message();
    EXPECT_NE(patcher.GetExpectedVersionText(5).Message().find("5.0.0.8874"), std::string::npos);
}

TEST_F(AVPatcherRules, SimplePatcherChangesOnlyItsIdentity) {
    AVPatcherSpecific av;
    SimplePatcherSpecific simple;
    EXPECT_EQ(av.GetAppBundleName(), "Ashen Vale.app");
    EXPECT_EQ(simple.GetAppBundleName(), "");
    EXPECT_EQ(av.GetShortProductCode(), "AV");
    EXPECT_EQ(simple.GetShortProductCode(), "clnt");
    EXPECT_NE(av.GetVirtualStoreRegistryKey(), nullptr);
    EXPECT_EQ(simple.GetVirtualStoreRegistryKey(), nullptr);
    EXPECT_EQ(av.GetComponentBlueprint(), Version::GetBlueprints(4));
    EXPECT_EQ(simple.GetComponentBlueprint(), Version::GetBlueprints(5));
    EXPECT_STREQ(simple.GetPatchArchiveName(false, 0, "deDE", "", 0), av.GetPatchArchiveName(false, 0, "deDE", "", 0));
    EXPECT_TRUE(simple.ignoreBackupKvr);

    std::string folder = m_home.Dir() / "AV";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    EXPECT_FALSE(simple.RecordInstallPath(folder));
    EXPECT_TRUE(av.RecordInstallPath(folder));
    char stored[1024] = {};
    EXPECT_TRUE(
        KRegCompat::LoadAliasPath("Ashen Vale", "InstallPath", KRegCompat::kRootLocalMachine, stored, sizeof stored));

    EXPECT_NE(dynamic_cast<SimplePatcherSpecific*>(CreateProductSpecific("SIMPLE_PATCH").get()), nullptr);
    auto made = CreateProductSpecific("av_patch");
    EXPECT_NE(dynamic_cast<AVPatcherSpecific*>(made.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SimplePatcherSpecific*>(made.get()), nullptr);
}

}  // namespace
