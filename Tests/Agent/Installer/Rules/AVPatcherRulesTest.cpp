// The first game's patch rules and the simple patcher built on them.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"

using namespace Agent::Installer;

namespace {

// These two variables carry the case and its root folder into the fresh process, where the
// disabled test reads them back.
constexpr const char* kScanCase = "TARNWELL_AV_SCAN_CASE";
constexpr const char* kScanRoot = "TARNWELL_AV_SCAN_ROOT";

// The language scan is fixed for the whole process by its first call, which
// a fork would inherit from an earlier test of this program: each scan case
// runs in a fresh run of this program instead (the case and its folders in
// the environment), and fails there as a test does.
int InFreshProcess(const std::string& scanCase, const std::string& root) {
    // Kept as named locals because envp stores pointers into them, which must stay valid until
    // posix_spawn returns.
    const std::string caseSetting = std::string(kScanCase) + "=" + scanCase;
    const std::string rootSetting = std::string(kScanRoot) + "=" + root;
    std::vector<char*> envp;
    // The child gets the whole current environment plus the two settings; the array has to end in
    // a null pointer.
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(caseSetting.c_str()));
    envp.push_back(const_cast<char*>(rootSetting.c_str()));
    envp.push_back(nullptr);
    // On Linux this path leads to the running program's own binary, so the test need not know
    // where it was built.
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=AVPatcherRules.DISABLED_OneLanguageScan";
    // The scan case has the DISABLED_ prefix, so the filter alone would select it without running
    // it.
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter, disabled, nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1. The value 100 means that the child did not
    // start or did not exit normally, which keeps it apart from the 0 and 1 of a test run.
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return 100;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Creates the parent folders and an empty file, cutting an existing one to nothing. The path goes
// to the shell in single quotes, so it must not contain one. The assertion leaves only this
// helper, not the calling test.
void Touch(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\" && : > '" + path + "'").c_str()), 0);
}

// Expects a folder without a trailing slash and returns one with it, so a file name can be
// appended directly.
std::string Kvrs(const std::string& folder) { return folder + "/Data_AV/PC/KVRs/"; }

class AVPatcherRules : public InstallerTest::CleanInstaller {};

void FirstScanFixesTheAnswer(const std::string& root) {
    AVPatcherSpecific patcher;
    LocaleList first;
    EXPECT_TRUE(patcher.SelectLanguages(root + "/One/", first).IsOk());
    // The list has a fixed 40 slots; "base" comes first, then the languages found, and an empty
    // string marks the end.
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first[0], "base");
    EXPECT_EQ(first[1], "enUS");
    // deDE is not listed, because its folder entry has only the text archive and a language needs
    // audio and text.
    EXPECT_EQ(first[2], "");
    // Another folder, even from another first-game patcher, gets the same answer.
    AVPatcherSpecific other;
    LocaleList second;
    EXPECT_TRUE(other.SelectLanguages(root + "/Two/", second).IsOk());
    EXPECT_EQ(second, first);
    // The simple patcher scans its own folder each time.
    SimplePatcherSpecific simple;
    LocaleList own;
    EXPECT_TRUE(simple.SelectLanguages(root + "/Two/", own).IsOk());
    EXPECT_EQ(own[1], "frFR");
}

void AFolderWithoutBothArchivesFails(const std::string& root) {
    AVPatcherSpecific patcher;
    LocaleList list;
    InstallerStatus status = patcher.SelectLanguages(root + "/None/", list);
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.Detail().code, kDetailOpen);
    EXPECT_NE(status.Message().find("(SetLanguage)"), std::string::npos) << status.Message();
    // The failed scan still leaves "base" in the first slot, so callers must go by the status and
    // not by whether the list is empty.
    EXPECT_EQ(list[0], "base");
    EXPECT_EQ(list[1], "");
}

// One scan case, run only by InFreshProcess.
TEST_F(AVPatcherRules, DISABLED_OneLanguageScan) {
    const char* scanCase = std::getenv(kScanCase);
    const char* root = std::getenv(kScanRoot);
    // Building a std::string from a null pointer is undefined, so both settings are checked before
    // use.
    ASSERT_TRUE(scanCase && root);
    if (std::string(scanCase) == "first") FirstScanFixesTheAnswer(root);
    else AFolderWithoutBothArchivesFails(root);
}

TEST_F(AVPatcherRules, LanguageScanNeedsBothArchivesAndIsFixedByTheFirstCall) {
    const std::string root = m_home.Dir().Path();
    // One folder for each outcome: "One" has a complete enUS and half of deDE, "Two" a complete
    // frFR, and "None" only the audio half of koKR.
    Touch(Kvrs(root + "/One") + "enUS_Audio.KVR");
    Touch(Kvrs(root + "/One") + "enUS_Text.KVR");
    Touch(Kvrs(root + "/One") + "deDE_Text.KVR");
    Touch(Kvrs(root + "/Two") + "frFR_Audio.KVR");
    Touch(Kvrs(root + "/Two") + "frFR_Text.KVR");
    Touch(Kvrs(root + "/None") + "koKR_Audio.KVR");
    // Started from a process that has scanned already (a child, so that
    // this one stays as it was), the fresh run scans for itself.
    const pid_t scanned = fork();
    if (scanned == 0) {
        AVPatcherSpecific earlier;
        LocaleList ignored;
        // Only the scan it fixes matters here, not what it picked.
        (void)earlier.SelectLanguages(root + "/Two/", ignored);
        // _exit leaves without unwinding into the test framework, so the child neither tears down
        // the shared fixture nor reports results of its own. It passes on the exit code of the
        // fresh run.
        _exit(InFreshProcess("first", root));
    }
    int status = 0;
    // Status is meaningful only if this very child was collected, hence the assertion before it is
    // read.
    ASSERT_EQ(waitpid(scanned, &status, 0), scanned);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(InFreshProcess("none", root), 0);
}

TEST_F(AVPatcherRules, PatchArchiveNamesSkipTheNumberOne) {
    AVPatcherSpecific patcher;
    struct Case {
        bool isBase;
        int n;
        const char* locale;
        const char* name;
    };
    // Number 0 gives the plain name and every n above it gives n + 1, so the sequence runs patch,
    // patch-2, patch-3.
    const Case cases[] = {{true, 0, "base", "Data_AV\\PC\\KVRs\\patch.KVR"},
                          {true, 1, "base", "Data_AV\\PC\\KVRs\\patch-2.KVR"},
                          {true, 2, "base", "Data_AV\\PC\\KVRs\\patch-3.KVR"},
                          {false, 0, "frFR", "Data_AV\\PC\\KVRs\\patch-frFR.KVR"},
                          {false, 1, "frFR", "Data_AV\\PC\\KVRs\\patch-frFR-2.KVR"}};
    // The version "9.9" and the type 3 do not show up in the names: these rules ignore both.
    for (const Case& c : cases) EXPECT_STREQ(patcher.GetPatchArchiveName(c.isBase, c.n, c.locale, "9.9", 3), c.name);
    // On C strings this compares addresses, not text, so equal arguments must give back the same
    // stored string.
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
    // Uncut, 300 stars would give 1200 characters. 508 is 127 whole locales of four letters, so
    // the cut falls between two and splits none.
    EXPECT_EQ(out.size(), 508u);

    EXPECT_STREQ(patcher.GetExpansionListName(0), "");
    // The null pointer past the single, empty entry ends the list for callers that walk it by
    // index.
    EXPECT_EQ(patcher.GetExpansionListName(1), nullptr);
    EXPECT_EQ(patcher.GetExpansionListCount(), 1);
    EXPECT_EQ(patcher.GetLocaleCount(), 0);
    EXPECT_TRUE(patcher.GetArchiveRules("x", 0, 0).empty());
    // Compares addresses: both classes return one shared empty rule list, whatever the arguments.
    // It cannot belong to the patcher, as the temporary on the right is gone after this statement.
    EXPECT_EQ(&patcher.GetArchiveRules("x", 0, 0), &SimplePatcherSpecific().GetArchiveRules("y", 1, 1));
    EXPECT_EQ(patcher.GetDataLayoutVersion("x"), 1);
    int a = 7, b = 8;
    EXPECT_TRUE(patcher.ParsePatchArchiveName("whatever", a, b));
    // The parse claims success for any name but leaves both outputs as they were, 7 + 8.
    EXPECT_EQ(a + b, 15);
    EXPECT_STREQ(patcher.GetStreamingManifestName(), "Ashen Vale.mfil");
    EXPECT_TRUE(patcher.ignoreBackupKvr);
    EXPECT_EQ(patcher.localeNames[1], "rpnt");
    EXPECT_EQ(patcher.localeNames[16], "enTW");
    EXPECT_TRUE(patcher.localeNames[17].empty());
    ASSERT_EQ(patcher.DataArchives().size(), 4u);
    EXPECT_EQ(patcher.DataArchives()[3].pattern, "{BootstrapPath}av-final.KVR");

    // The version text comes back inside an error status even for a known expansion, so callers
    // read the message and cannot use IsOk to judge the lookup.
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
    // Only the text is compared, as each patcher may keep its own copy of the name.
    EXPECT_STREQ(simple.GetPatchArchiveName(false, 0, "deDE", "", 0), av.GetPatchArchiveName(false, 0, "deDE", "", 0));
    EXPECT_TRUE(simple.ignoreBackupKvr);

    std::string folder = m_home.Dir() / "AV";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // The simple patcher goes first: its refusal is checked before the full patcher writes the
    // install path that is read back below.
    EXPECT_FALSE(simple.RecordInstallPath(folder));
    EXPECT_TRUE(av.RecordInstallPath(folder));
    char stored[1024] = {};
    EXPECT_TRUE(
        KRegCompat::LoadAliasPath("Ashen Vale", "InstallPath", KRegCompat::kRootLocalMachine, stored, sizeof stored));

    EXPECT_NE(dynamic_cast<SimplePatcherSpecific*>(CreateProductSpecific("SIMPLE_PATCH").get()), nullptr);
    auto made = CreateProductSpecific("av_patch");
    EXPECT_NE(dynamic_cast<AVPatcherSpecific*>(made.get()), nullptr);
    // The cast above would also succeed for a class derived from AVPatcherSpecific, so this one
    // makes sure the plain patcher was built.
    EXPECT_EQ(dynamic_cast<SimplePatcherSpecific*>(made.get()), nullptr);
}

}  // namespace
