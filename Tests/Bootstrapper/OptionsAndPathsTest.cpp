// The command line and control file, the setup paths and the setup log.
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Core/Versioner.h"
#include "SetupFixture.h"
#include "Support/TestSupport.h"

namespace {

using namespace Bootstrapper;
using SetupTest::WriteText;

// Whether text has the shape of the pattern: '9' stands for any digit.
bool Shaped(const std::string& text, const std::string& pattern) {
    // Checked first because the loop reads pattern[i] for every index of text; with equal lengths
    // neither string is read past its end.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    return true;
}
// The stamp that starts a log line, 26 characters long with its " - "; the log test below counts
// on that length when it finds where the closing line begins.
constexpr const char* kStamp = "9999/99/99 99:99:99.999 - ";

// Each test gets a control file beside a bundle in the fixture's folder and a manager that has
// parsed both sources.
class Options : public SetupTest::SetupFixture {
protected:
    // Parses argv after a control file with the given text (none for null).
    LaunchManager* Parse(const char* control, std::vector<const char*> argv) {
        // The bundle has to be set first, since the control file's path follows from it: same
        // folder and name, with .DEBUG in place of .app.
        Bootstrapper::SetupPaths& paths = UseBundle(m_dir / "Apps/Ashen Vale Setup.app");
        ::mkdir((m_dir / "Apps").c_str(), 0755);
        // Written before the manager parses, or its text would be missed.
        if (control) WriteText(m_dir / "Apps/Ashen Vale Setup.DEBUG", control);
        EXPECT_EQ(ControlFilePath(), m_dir / "Apps/Ashen Vale Setup.DEBUG");
        // Takes the program name's place at argv[0], so a test lists just its real arguments. The
        // size handed to Parse is read after this.
        argv.insert(argv.begin(), "setup");
        LaunchManager* manager = new LaunchManager;
        manager->Parse(int(argv.size()), argv.data());
        (void)paths;
        // The caller ends its use with Release(), not delete.
        return manager;
    }
};

TEST_F(Options, ControlFileThenCommandLine) {
    // The byte order mark is a literal of its own because a hex escape takes all hex digits that
    // follow: joined to "agentdir", \xBF would swallow the "a".
    LaunchManager* manager = Parse(
        "\xEF\xBB\xBF"
        "agentdir=/a\r\n",
        {"--AGENTDIR=/b --tomepath=\" /t/x.KVR \""});
    // Names keep their case, so the two spellings are separate entries, and 'A' (0x41) sorts
    // before 'a' (0x61). The single argument yields two options, and the quoted path loses its
    // quotes and outer spaces.
    const std::map<std::string, std::string> expected = {
        {"--AGENTDIR", "/b"}, {"--agentdir", "/a"}, {"--tomepath", "/t/x.KVR"}};
    EXPECT_EQ(manager->Options(), expected);
    EXPECT_EQ(manager->BuildArgumentString(), "--AGENTDIR=\"/b\" --agentdir=\"/a\" --tomepath=\"/t/x.KVR\"");
    // Both Agent folder entries apply, in byte order: the lower-case one last.
    EXPECT_EQ(SetupPaths::Get().agentFolder, "/a");
    EXPECT_TRUE(SetupPaths::Get().agentFolderSet);
    EXPECT_EQ(SetupPaths::Get().tomePath, "/t/x.KVR");
    manager->Release();
}

TEST_F(Options, NamesValuesAndOverrides) {
    LaunchManager* manager =
        Parse("debug\n\n   \n--spawned\nmfilurl=http://m/a--b\nerror=7\n",
              {"-psn_0_1", "--error=abc", "--igrfolder=/igr", "--latestversion=42x--killagent", "junk --tomepath"});
    // Stays tied to the manager's own map, so the SetOption and RemoveOption calls further down
    // show up in it.
    const auto& options = manager->Options();
    // A control-file line gets "--" put in front of it, which turns "--spawned" into
    // "----spawned".
    EXPECT_EQ(options.count("----spawned"), 1u) << "a line with its own dashes is not recognised";
    EXPECT_FALSE(manager->spawned);
    EXPECT_TRUE(manager->debug);
    EXPECT_EQ(manager->manifestUrl, "http://m/a--b") << "a control-file line keeps \"--\" in its value";
    EXPECT_EQ(manager->errorNumber, 0) << "the command line's letters replace the file's 7";
    EXPECT_EQ(SetupPaths::Get().migrationFolder, "/igr");
    // "42x" gives 42: reading stops at the first character that is not a digit.
    EXPECT_EQ(manager->latestVersion, 42);
    EXPECT_TRUE(manager->killAgent) << "\"--\" inside a command-line value starts another option";
    EXPECT_EQ(options.at("--tomepath"), "");
    // The file gives debug, ----spawned, mfilurl and error; the command line adds igrfolder,
    // latestversion, killagent and tomepath. Blank lines, "-psn_0_1" and the "junk" before the
    // first "--" add nothing, and the second error shares the first one's entry.
    EXPECT_EQ(options.size(), 8u);

    // Neither value of the last argument lets a new value in once the name is present.
    manager->SetOption(kOptionError, "3", false);
    manager->SetOption(kOptionError, "3", true);
    EXPECT_EQ(options.at("--error"), "abc") << "an existing value is never replaced";
    // An option without a value still counts as present.
    manager->SetOption(kOptionForceUpdate, "", true);
    EXPECT_EQ(options.count("--forceupdate"), 1u);
    manager->RemoveOption(kOptionForceUpdate);
    EXPECT_EQ(options.count("--forceupdate"), 0u);
    manager->Release();
}

TEST_F(Options, SetupKindFromTheProcessName) {
    // The words match in any letter case, and "Igr" counts only together with "Setup", as the last
    // row shows.
    const struct {
        const char* process;
        bool setup, migration, igr;
    } cases[] = {
        {"/m/Ashen Vale Setup.app", true, false, false},
        {"/m/Ashen Vale Setup Migration.app", true, true, false},
        {"/m/AV SETUP IGR.app", true, false, true},
        {"/m/Ashen Vale Igr.app", false, false, false},
    };
    for (const auto& c : cases) {
        SetupPaths::Get().SetProcessPath(c.process);
        EXPECT_EQ(LaunchManager::IsSetupProcessName(), c.setup) << c.process;
        EXPECT_EQ(LaunchManager::IsMigrationSetup(), c.migration) << c.process;
        EXPECT_EQ(LaunchManager::IsIgrSetup(), c.igr) << c.process;
    }
}

TEST_F(Options, RootIgnoresAControlFileOthersMayWrite) {
    // Handing the file to another owner below works only for root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ::mkdir((m_dir / "Apps").c_str(), 0755);
    UseBundle(m_dir / "Apps/Ashen Vale Setup.app");
    WriteText(m_dir / "Apps/Ashen Vale Setup.DEBUG", "debug\n");
    // Set with chmod because the umask could strip the write bits from a newly created file.
    ASSERT_EQ(::chmod((m_dir / "Apps/Ashen Vale Setup.DEBUG").c_str(), 0666), 0);
    EXPECT_EQ(ReadControlFile(SetupLog::Get()), "");
    // Same file and text, now writable by its owner alone: the mode was the reason for the
    // refusal.
    ASSERT_EQ(::chmod((m_dir / "Apps/Ashen Vale Setup.DEBUG").c_str(), 0644), 0);
    EXPECT_EQ(ReadControlFile(SetupLog::Get()), "debug\n");
    // The mode is still 0644, but an owner other than root could rewrite the file, so it is
    // refused again.
    ASSERT_EQ(::chown((m_dir / "Apps/Ashen Vale Setup.DEBUG").c_str(), 4242, 4242), 0);
    EXPECT_EQ(ReadControlFile(SetupLog::Get()), "");
}

class Paths : public SetupTest::SetupFixture {};

TEST_F(Paths, FoldersDeriveFromTheServiceFolder) {
    SetupPaths& paths = SetupPaths::Get();
    paths.SetAgentFolder("/given/agent");
    // Must be set before SetServiceFolder, which otherwise derives the Agent folder from the
    // service folder.
    paths.agentFolderSet = true;
    paths.SetServiceFolder("/svc");
    EXPECT_EQ(paths.agentFolder, "/given/agent");
    // The app path follows the service folder even though agentFolder keeps the given one.
    EXPECT_EQ(paths.GetAgentAppPath(), "/svc/Agent/Agent.app");
    EXPECT_EQ(paths.GetClientAppPath(), "/svc/Client/Tarnwell Launcher.app");
    EXPECT_EQ(paths.clientFolder, "/svc/Client");
    EXPECT_EQ(paths.setupFolder, "/svc/Setup/ashvale_enus");
    EXPECT_EQ(paths.setupDownloadPath, "/svc/Setup/ashvale_enus/SetupOSX.kvr");
    EXPECT_EQ(paths.setupAppPath, "/svc/Setup/ashvale_enus/Ashen Vale Setup.app");
    paths.SetSetupFolder("/mine");
    // The product's subfolder is added to whatever folder is given.
    EXPECT_EQ(paths.setupFolder, "/mine/ashvale_enus");
    EXPECT_EQ(paths.GetLogFolder(), "/mine/ashvale_enus/Log");
    // A backslash in the first part makes it the separator throughout, and the second part's
    // leading slashes are dropped.
    EXPECT_EQ(JoinPath("a\\b", "//c/d"), "a\\b\\c\\d");
    EXPECT_EQ(JoinPath("/x/", ""), "/x/");
}

// The locale names folders and goes into the launcher's database, so only
// one of the sixteen codes is taken from the media.
TEST_F(Paths, LocaleFromLauncherDbOnlyWhenItIsACode) {
    // Trailing blanks and line ends are cut off, but text after a line feed spoils the code, and
    // letter case must match exactly.
    const struct {
        const char* content;
        const char* locale;
    } cases[] = {
        {"deDE", "deDE"},       {"frFR\r\n", "frFR"}, {"koKR \t\n", "koKR"}, {"../x", "enUS"},
        {"deDE\nmore", "enUS"}, {"", "enUS"},         {"dede", "enUS"},
    };
    ::mkdir((m_dir / "media").c_str(), 0755);
    for (const auto& c : cases) {
        UseBundle(m_dir / "media/Ashen Vale Setup.app");
        WriteText(m_dir / "media/Launcher.db", c.content);
        EXPECT_EQ(SetupPaths::Get().GetLocale(), c.locale) << c.content;
    }
    UseBundle(m_dir / "media/Ashen Vale Setup.app");
    ::unlink((m_dir / "media/Launcher.db").c_str());
    EXPECT_EQ(SetupPaths::Get().GetLocale(), "enUS") << "no file and no tome";
}

TEST_F(Paths, TomeKindAndInstallSource) {
    ::mkdir((m_dir / "media").c_str(), 0755);
    SetupPaths& paths = UseBundle(m_dir / "media/Ashen Vale Setup.app");
    paths.DetectTome();
    // 1 is the result when no tome lies beside the bundle.
    EXPECT_EQ(paths.installSource, 1);
    WriteText(m_dir / "media/Installer Tome 1.KVR", "x");
    paths.DetectTome();
    EXPECT_EQ(paths.installSource, 2);
    EXPECT_EQ(paths.tomeKind, 1);
    WriteText(m_dir / "media/Installer Tome 1.KVRE", "x");
    paths.DetectTome();
    // Both files are present now, and the .KVRE one wins.
    EXPECT_EQ(paths.tomeKind, 2);
    EXPECT_EQ(paths.GetTomePath(), m_dir / "media/Installer Tome 1.KVRE");

    paths.tomePath = m_dir / "media/Ashen Vale Setup.app/Contents/Resources/Installer Tome 1.KVR";
    paths.DetectTome();
    EXPECT_EQ(paths.installSource, 1) << "a tome inside the setup's own bundle";
    // The test creates no such file: the kind comes from the name's ending, in any letter case.
    paths.tomePath = "/elsewhere/installer tome 1.kvre";
    paths.DetectTome();
    EXPECT_EQ(paths.installSource, 2);
    EXPECT_EQ(paths.tomeKind, 2);
}

class Log : public SetupTest::SetupFixture {};

TEST_F(Log, NameLinesAndCut) {
    SetupLog& log = SetupLog::Get();
    log.OpenIn(m_dir / "logs");
    ASSERT_TRUE(log.IsOpen());
    const std::string path = SetupTest::NewestSetupLog(m_dir / "logs");
    EXPECT_TRUE(Shaped(path.substr(path.rfind('/') + 1), "Setup-99999999-999999999.log")) << path;
    log.Write("Checking patch service for updates.");
    log.Write(std::string(2000, 'x').c_str());
    log.Close("Closing logs.");
    log.Write("after close");
    const std::string text = TestSupport::ReadText(path);
    std::vector<std::string> lines;
    // A last line without a line feed runs to the end of the text; stepping past its end then
    // stops the loop.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The opening line, the patch service line, and the long line merged with the closing one.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_NE(lines[0].find("reporting for duty!"), std::string::npos);
    EXPECT_TRUE(Shaped(lines[1], std::string(kStamp) + "Checking patch service for updates.")) << lines[1];
    // The long line is cut at 1023 bytes, its line feed with it, so the
    // closing line follows it directly.
    ASSERT_EQ(lines[2].size(), 1023u + 26u + std::string("Closing logs.").size());
    // Index 1022 is the last byte kept, so the closing line's stamp starts at 1023.
    EXPECT_EQ(lines[2][1022], 'x');
    EXPECT_TRUE(Shaped(lines[2].substr(1023, 26), kStamp));
    EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST_F(Log, KeepsTheTenNewestLogs) {
    const std::string folder = m_dir / "logs";
    ::mkdir(folder.c_str(), 0755);
    // Index 10 wraps to the same date digits as index 0, giving Setup-20000100-0 and
    // Setup-20000100-10, the two lowest names.
    for (int i = 0; i < 11; ++i)
        WriteText(folder + "/Setup-2000010" + std::to_string(i % 10) + "-" + std::to_string(i) + ".log", "");
    WriteText(folder + "/notes.txt", "");
    SetupLog& log = SetupLog::Get();
    log.OpenIn(folder);
    log.Close("Closing logs.");
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    for (dirent* e; (e = readdir(d));)
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    // The new log makes twelve, so two go. Names decide the age, not file times: number 10 was
    // written last but is deleted, as it sorts right after number 0.
    EXPECT_EQ(names.size(), 11u) << "ten logs and the text file";
    EXPECT_EQ(std::count(names.begin(), names.end(), "notes.txt"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Setup-20000100-0.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Setup-20000100-10.log"), 0);
    const std::string text = TestSupport::ReadText(SetupTest::NewestSetupLog(folder));
    // The new log is already open when the old ones are removed, so it can record it.
    EXPECT_NE(text.find("Deleting old log file 'Setup-20000100-0.log'"), std::string::npos);
}

TEST_F(Log, UnopenableFolderSwitchesLoggingOff) {
    WriteText(m_dir / "file", "");
    SetupLog& log = SetupLog::Get();
    // A plain file stands where a parent folder is needed, so opening fails even for root.
    log.OpenIn(m_dir / "file/logs");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Write("dropped"), 0);
}

}  // namespace
