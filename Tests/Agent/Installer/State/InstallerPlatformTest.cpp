/*
 * Checks the folder lookups, path checks and shortcuts the installer builds on the platform, and
 * the reset of its shared objects. The tests run against real files below a temporary home folder
 * and against the process-wide installer state and engine, which they fill before calling the
 * functions. Folder results are expected with backslashes and a trailing separator, whichever
 * slashes went in. Shortcuts are read back from disk, as a link target or as the full text of a
 * desktop entry.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

class InstallerPlatform : public InstallerTest::CleanInstaller {
protected:
    // The base class sets up first, then the two folders are filled in that several location codes
    // are expected to return unchanged.
    void SetUp() override {
        CleanInstaller::SetUp();
        GetInstallerState().installLocation = "\\games\\av\\";
        GetInstallerState().uninstallFolder = "\\games\\av\\un\\";
    }
    // Turns slashes into the backslash form the installer functions return. The path is taken by
    // value, so the caller's string stays as it is.
    static std::string Back(std::string p) {
        for (char& c : p) c = c == '/' ? '\\' : c;
        return p;
    }
};

TEST_F(InstallerPlatform, EveryLocationFolder) {
    std::string home = m_home.Dir().Path();
    // The value has no trailing slash, while the expected desktop folder below has one: the lookup
    // must add it.
    TestSupport::ScopedEnv desktop("XDG_DESKTOP_DIR", (home + "/Schreibtisch").c_str());
    const std::pair<int, std::string> cases[] = {
        {kLocationRoot, ""},
        {kLocationUser, "\\games\\av\\"},
        {kLocationUninstall, "\\games\\av\\un\\"},
        {kLocationDesktop, Back(home + "/Schreibtisch/")},
        {kLocationStartMenu, "\\games\\av\\"},
        {kLocationStartMenuUser, "\\games\\av\\"},
        {kLocationStartMenuUserRoot, "\\games\\av\\"},
        {kLocationMyDocumentsUser, Back(home + "/.local/share/")},
        {kLocationAppDataUser, "\\games\\av\\"},
        {kLocationAppDataCommon, Back(home + "/.local/share/Shared/")},
    };
    for (const auto& c : cases) {
        // The marker value proves that the call writes its output even when the result is empty,
        // as it is for kLocationRoot.
        std::string folder = "unset";
        EXPECT_TRUE(InstallerGetLocationFolder(c.first, folder));
        EXPECT_EQ(folder, c.second) << c.first;
    }
    std::string folder;
    // Codes outside the known locations, here 11 and 0, are refused with false.
    EXPECT_FALSE(InstallerGetLocationFolder(11, folder));
    EXPECT_FALSE(InstallerGetLocationFolder(0, folder));
    // With no desktop folder given by the environment, the result falls back to "Desktop" below
    // the home folder.
    TestSupport::ScopedEnv noDesktop("XDG_DESKTOP_DIR", nullptr);
    EXPECT_EQ(InstallerGetDesktopFolder(), Back(home + "/Desktop/"));
}

TEST_F(InstallerPlatform, SystemFoldersAreRefused) {
    // Matching goes by whole leading folder names after the path is tidied: "/home/../usr/g" and
    // "//usr//g" both count as "/usr/g", while "/usr2/g" and "/library" only share a prefix with a
    // system folder. "/home/p/usr/" and "relative/usr/" are free because the name does not stand
    // at the root.
    const std::pair<const char*, bool> cases[] = {
        {"\\System\\Library\\", true},
        {"\\system\\x", true},
        {"/usr/local/games", true},
        {"/etc", true},
        {"/bin/", true},
        {"/sbin/x", true},
        {"/lib/x", true},
        {"/lib64/", true},
        {"/libx32/a", true},
        {"/boot/g", true},
        {"/proc/1", true},
        {"/sys/x", true},
        {"/dev/shm/g", true},
        {"/home/../usr/g", true},
        {"//usr//g", true},
        {"/home/p/Games/", false},
        {"/usr2/g", false},
        {"/Systemic/", false},
        {"/home/p/usr/", false},
        {"/library", false},
        {"relative/usr/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(InstallerIsInSystemFolder(c.first), c.second) << c.first;
    InstallerStatus s = InstallerCanInstallToPath("/usr/games/av");
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "<CannotInstallInSystemDirectory>");
    EXPECT_EQ(s.DetailCode(), kDetailNone);
    // An empty path is not an error here.
    EXPECT_TRUE(InstallerCanInstallToPath("").IsOk());
    // A case-sensitive folder (every Linux folder) is allowed.
    EXPECT_TRUE(InstallerCanInstallToPath(m_home.Dir() / "Games/Ashen Vale/").IsOk());
}

TEST_F(InstallerPlatform, DeepestExistingFolder) {
    std::string home = m_home.Dir().Path();
    // None of a, b and c exists, so the search climbs three levels and stops at the home folder.
    EXPECT_EQ(InstallerDeepestExistingFolder(home + "/a/b/c"), Back(home + "/"));
    EXPECT_EQ(InstallerDeepestExistingFolder(Back(home) + "\\x"), Back(home + "/"));
    // When not even the first folder exists, the root is left as the answer.
    EXPECT_EQ(InstallerDeepestExistingFolder("/nonexistent-root-folder/x"), "\\");
}

TEST_F(InstallerPlatform, ShortcutsAreSymbolicLinks) {
    std::string target = m_home.Dir() / "Game.app";
    std::string link = m_home.Dir() / "Game link";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    // An ordinary file already at the link's path must give way to the new link.
    InstallerTest::WriteText(link, "old file");
    InstallerStatus made = InstallerCreateShortcut(Back(target).c_str(), Back(link).c_str());
    // Success is reported as kMessage rather than kSuccess, so that the created shortcut can be
    // shown or logged.
    EXPECT_EQ(made.Code(), kMessage);
    EXPECT_EQ(made.Message(), "<CreatedShortcut" + link + ">");
    char buffer[512] = {};
    // readlink does not end its result with a null, so the buffer starts zeroed and its last byte
    // is held back.
    ASSERT_GT(::readlink(link.c_str(), buffer, sizeof buffer - 1), 0);
    // Both paths went in with backslashes; the link must hold the form with slashes, or it would
    // not resolve on this platform.
    EXPECT_EQ(std::string(buffer), target);

    std::string folder = m_home.Dir() / "Taken";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Unlike a file, a folder at the link's path is not replaced. The outcome is a warning that
    // names the target by its last part only, and no detail is set.
    InstallerStatus refused = InstallerCreateShortcut(target.c_str(), folder.c_str());
    EXPECT_EQ(refused.Code(), kWarning);
    EXPECT_EQ(refused.Message(), "<CouldntCreateShortcutGame.app> <Folder" + folder + "AlreadyExists>");
    EXPECT_EQ(refused.DetailCode(), kDetailNone);
    // The link's parent folders do not exist, so making the link itself fails. That too is only a
    // warning, and its text ends with the name of the function.
    InstallerStatus failed = InstallerCreateShortcut(target.c_str(), (m_home.Dir() / "no/such/link").c_str());
    EXPECT_EQ(failed.Code(), kWarning);
    EXPECT_EQ(failed.Message(), "<CouldntCreateShortcutGame.app> (InstallerCreateShortcut)");
}

// A shortcut named "*.desktop" is a desktop entry a desktop shows: one that
// starts a program or a bundle's program (its path quoted and escaped as the
// entry rules ask, which desktop-file-validate checks), one that opens
// anything else.
TEST_F(InstallerPlatform, DesktopShortcutsAreEntriesThatStartTheirProgram) {
    // The folder name holds the characters that need care in an Exec line: double quotes, a dollar
    // sign, a backquote and a percent sign.
    std::string odd = m_home.Dir() / "Odd \"$`%\" Games";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    std::string bundle = odd + "/Launcher.app";
    // mkdir makes one level at a time, so the list runs from the bundle folder inwards.
    for (const char* sub : {"", "/Contents", "/Contents/MacOS"}) ASSERT_EQ(::mkdir((bundle + sub).c_str(), 0755), 0);
    InstallerTest::WriteText(bundle + "/Contents/MacOS/Launcher", "#!/bin/sh\n");
    // The program and the script get execute permission, while the readme stays a plain file and
    // is expected to become a Link entry.
    ASSERT_EQ(::chmod((bundle + "/Contents/MacOS/Launcher").c_str(), 0755), 0);
    std::string script = m_home.Dir() / "run.sh";
    InstallerTest::WriteText(script, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    std::string readme = m_home.Dir() / "readme.txt";
    InstallerTest::WriteText(readme, "text");
    const std::string home = m_home.Dir().Path();
    const struct {
        std::string target, entry;
    } cases[] = {
        {bundle, "Type=Application\nExec=\"" + home +
                     "/Odd \\\\\"\\\\$\\\\`%%\\\\\" Games/Launcher.app/Contents/MacOS/Launcher\"\n"
                     "Terminal=false\n"},
        {script, "Type=Application\nExec=\"" + home + "/run.sh\"\nTerminal=false\n"},
        {readme, "Type=Link\nURL=file://" + home + "/readme.txt\n"},
    };
    for (const auto& c : cases) {
        // Every case uses the same path, so from the second case on the entry must replace the
        // file left by the one before.
        std::string link = m_home.Dir() / "Ashen Vale.desktop";
        InstallerStatus made = InstallerCreateShortcut(Back(c.target).c_str(), Back(link).c_str());
        EXPECT_EQ(made.Code(), kMessage) << c.target;
        // The Name is the file name without its ".desktop" ending.
        EXPECT_EQ(TestSupport::ReadText(link), "[Desktop Entry]\nName=Ashen Vale\n" + c.entry) << c.target;
        // The single quotes keep the space in the file name from splitting the argument. The check
        // needs desktop-file-validate on the path: without it the shell returns a non-zero status
        // and the case fails.
        EXPECT_EQ(std::system(("desktop-file-validate '" + link + "' >/dev/null 2>&1").c_str()), 0) << c.target;
    }
}

TEST_F(InstallerPlatform, DataFolderAdminAndNoOps) {
    EXPECT_TRUE(InstallerIsAdmin());
    EXPECT_EQ(InstallerGetSystemFolder(), "\\System\\");
    // With no argument given, the data folder is the folder that holds the installer archive.
    GetInstallerEngine().installerPath = "/data/set/Installer.kvr";
    EXPECT_EQ(InstallerGetDataFolder(), "\\data\\set\\");
    // The argument takes precedence over the folder derived from installerPath, and comes back
    // with backslashes and a trailing separator.
    InstallerSetArgument("/other/data", ArgDataFolder);
    EXPECT_EQ(InstallerGetDataFolder(), "\\other\\data\\");
    // A single draw may rightly be 0, so three are combined; the check fails only if all three are
    // 0.
    EXPECT_NE(InstallerRandom() | InstallerRandom() | InstallerRandom(), 0u);
}

class InstallerObjects : public InstallerTest::CleanInstaller {};

// Touches symbols, localisation, arguments, state, the status queue and the stop flag, since a
// value left in any of them would leak into the next run.
TEST_F(InstallerObjects, ResetReturnsEveryObjectToItsFirstState) {
    GetSymbols().Set("A", "1");
    GetInstallerLocalization().Set("B", "2");
    InstallerSetArgument("x", ArgInstallPath);
    GetInstallerState().installLocation = "\\x\\";
    GetInstallerState().statusQueue.Push(InstallerStatus::Error("e"));
    GetInstallerEngine().RequestStop();
    ResetInstallerObjects();
    EXPECT_FALSE(GetSymbols().Has("A"));
    EXPECT_FALSE(GetInstallerLocalization().Has("B"));
    EXPECT_STREQ(InstallerGetArgument(ArgInstallPath), "");
    EXPECT_EQ(GetInstallerState().installLocation, "");
    EXPECT_EQ(GetInstallerState().statusQueue.Size(), 0u);
    EXPECT_FALSE(GetInstallerEngine().IsStopRequested());
    // Repeated calls must give the same object, as code all over the installer shares data through
    // it.
    EXPECT_EQ(&GetSymbols(), &GetSymbols());
}

}  // namespace
