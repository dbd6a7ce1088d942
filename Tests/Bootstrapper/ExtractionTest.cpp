// Extraction of the Agent and the launcher from a setup archive made with
// the archive writer from the built bundles, and its verification.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Media/Extraction.h"
#include "Bootstrapper/Media/SetupArchive.h"
#include "SetupFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Debug/CrashReport.h"

namespace {

using namespace Bootstrapper;
using SetupTest::WriteText;
namespace fs = std::filesystem;

// One archive is packed for the whole suite from the built Agent bundles and a made-up launcher,
// and each test works on its own copy beside a setup bundle path, with a service folder to extract
// into. The tests compare what lands there with the source tree, partly through shell commands
// such as diff and find, and catch BootstrapperException to check its error number. The paths come
// from SetupPaths, so UseBundle and SetServiceFolder have to run before anything is extracted.
int Shell(const std::string& command) { return std::system(command.c_str()); }
// Single quotes keep the shell from splitting names such as "Tarnwell Launcher.app" or expanding
// them. A path that holds a single quote itself would end the quoting, so none may be passed.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The size is declared before the data, so exactly that many bytes are written; an empty entry is
// created and closed without a write. A failed ASSERT leaves only this function, and the caller
// goes on.
void AddEntry(HKArchive archive, const std::string& name, const std::string& bytes) {
    HKFile file = nullptr;
    ASSERT_TRUE(KFileCreateFile(archive, name.c_str(), uint32_t(bytes.size()), 0, &file)) << name;
    ASSERT_TRUE(bytes.empty() || KFileWriteFile(file, bytes.data(), uint32_t(bytes.size())));
    ASSERT_TRUE(KFileCloseFile(file));
}

// Every file below folder, named "<prefix>\<path below folder>".
void PackFolder(HKArchive archive, const std::string& folder, const std::string& prefix) {
    // Folders get no entry and survive only as parts of file names. With the prefix "Agent", the
    // file Agent.app/Contents/Info.plist is stored as Agent\Agent.app\Contents\Info.plist.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string name = prefix + "\\" + fs::relative(entry.path(), folder).string();
        for (char& c : name)
            if (c == '/') c = '\\';
        std::ifstream in(entry.path(), std::ios::binary);
        AddEntry(archive, name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
}

// A launcher stand-in: the bundle, one version folder and the database
// template of the Client folder.
void MakeLauncher(const std::string& client) {
    // The same bundle is made twice, at the top and below "Tarnwell Launcher.7", the folder from
    // which the packed version 7 is later read.
    for (const std::string& bundle :
         {client + "/Tarnwell Launcher.app", client + "/Tarnwell Launcher.7/Tarnwell Launcher.app"}) {
        fs::create_directories(bundle + "/Contents/MacOS");
        WriteText(bundle + "/Contents/Info.plist",
                  "<plist><dict><key>CFBundleExecutable</key>"
                  "<string>Tarnwell Launcher</string></dict></plist>\n");
        WriteText(bundle + "/Contents/MacOS/Tarnwell Launcher", "#!/bin/sh\nexit 0\n");
    }
    // The placeholder stands twice, so a localizer that stops after the first one is caught.
    WriteText(client + "/.agent.db", "{\"locale\":\"<locale>\",\"installed\":[\"<locale>\"]}\n");
}

// The source tree and archive are built once and shared through m_source, which the tests only
// read. Whatever a test changes lies below its own m_dir, including its copy of the archive.
class Extraction : public SetupTest::SetupFixture {
protected:
    static void SetUpTestSuite() {
        m_source = new TestSupport::TempDir;
        const std::string bundles = TARNWELL_BUNDLES;
        // Working on a copy keeps the deletion of empty folders below away from the build output,
        // and the copy is later the reference for diff.
        ASSERT_EQ(Shell("mkdir -p " + Quoted(*m_source / "src/Agent") + " && cp -a " + Quoted(bundles + "/Agent.app") +
                        " " + Quoted(bundles + "/Agent.1") + " " + Quoted(*m_source / "src/Agent/")),
                  0);
        MakeLauncher(*m_source / "src/Client");
        // Archives hold files: a folder without any has nothing to carry it.
        ASSERT_EQ(Shell("find " + Quoted(*m_source / "src") + " -type d -empty -delete"), 0);
        HKArchive archive = 0;
        ASSERT_TRUE(KFileCreateArchiveAtPath((*m_source / "SetupOSX.kvr").c_str(), 0, 0, &archive, nullptr));
        PackFolder(archive, *m_source / "src/Agent", "Agent");
        PackFolder(archive, *m_source / "src/Client", "Client");
        ASSERT_TRUE(KFileCloseArchive(archive));
    }
    static void TearDownTestSuite() { delete m_source; }

    void SetUp() override {
        SetupFixture::SetUp();
        fs::create_directories(m_dir / "media");
        fs::copy_file(*m_source / "SetupOSX.kvr", m_dir / "media/SetupOSX.kvr");
        // This is the locale expected in place of <locale>; the line break after it must not reach
        // the database.
        WriteText(m_dir / "media/Launcher.db", "deDE\n");
        SetupPaths& paths = UseBundle(m_dir / "media/Ashen Vale Setup.app");
        paths.SetServiceFolder(m_dir / "svc");
    }

    std::string Src(const std::string& name) const { return *m_source / ("src/" + name); }
    std::string Svc(const std::string& name) const { return m_dir / ("svc/" + name); }

    static TestSupport::TempDir* m_source;
};

TestSupport::TempDir* Extraction::m_source = nullptr;

TEST_F(Extraction, AgentAndLauncherLandWholeAndVerify) {
    EXPECT_TRUE(IsPackedAgentNewer()) << "nothing installed yet";
    UiController* none = nullptr;
    ExtractAgent(none);
    ExtractClient(none);
    EXPECT_EQ(Shell("diff -r " + Quoted(Src("Agent")) + " " + Quoted(Svc("Agent"))), 0);
    // The database is left out of the comparison because extraction fills in its locale; the next
    // check covers it.
    EXPECT_EQ(Shell("diff -r -x .agent.db " + Quoted(Src("Client")) + " " + Quoted(Svc("Client"))), 0);
    EXPECT_EQ(TestSupport::ReadText(Svc("Client/.agent.db")), "{\"locale\":\"deDE\",\"installed\":[\"deDE\"]}\n");
    // Status 0 means that find printed nothing: no .temp or .trash name, in any letter case, was
    // left behind.
    EXPECT_EQ(Shell("test -z \"$(find " + Quoted(Svc("")) + " -iname '*.temp' -o -iname '*.trash')\""), 0);

    struct stat st;
    ASSERT_EQ(::stat(Svc("Agent/Agent.1/Agent.app/Contents/MacOS/Agent").c_str(), &st), 0);
    // The archive was given only names and bytes, so extraction has to choose the modes itself:
    // 0755 for programs and folders, 0644 for plain files.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(Svc("Agent/Agent.1/Agent.app/Contents/Info.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(Svc("Agent/Agent.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_TRUE(VerifyAgent(none));
    EXPECT_TRUE(VerifyClient(none));
    // The version is the number in Agent.1. With the same one packed and installed, the archive no
    // longer counts as newer.
    EXPECT_EQ(GetInstalledVersion(SetupPaths::Get().GetAgentAppPath()), 1);
    EXPECT_FALSE(IsPackedAgentNewer());
    EXPECT_EQ(GetPackedVersion("Client", "Tarnwell Launcher."), 7);
    EXPECT_TRUE(IsClientInstalled());

    // One flipped byte, then a missing file.
    const std::string plist = Svc("Agent/Agent.app/Contents/Info.plist");
    std::string bytes = TestSupport::ReadText(plist);
    // Flipping one bit keeps the length, so a check of names and sizes alone would miss it.
    bytes[0] ^= 1;
    WriteText(plist, bytes);
    EXPECT_FALSE(VerifyAgent(none));
    ::unlink(plist.c_str());
    EXPECT_FALSE(VerifyAgent(none));

    // A check the player cancelled proves nothing: it never counts as passed.
    GuiController cancelled;
    // The client's files are intact and passed above, so the cancel request alone makes this check
    // fail.
    cancelled.RequestCancel();
    EXPECT_FALSE(VerifyClient(&cancelled));
}

TEST_F(Extraction, ExtractingAgainReplacesOnlyWhatTheArchiveHolds) {
    // The service folder starts with the remains of an earlier run (a .temp folder and a .trash
    // file), an application holding a stale file, and a file the archive knows nothing of. The
    // remains must go, the application must be replaced as a whole, and mine.txt must stay.
    fs::create_directories(Svc("Agent/Agent.app.temp/leftover"));
    WriteText(Svc("Agent/old.trash"), "x");
    fs::create_directories(Svc("Agent/Agent.app/Contents/MacOS"));
    WriteText(Svc("Agent/Agent.app/Contents/MacOS/stale"), "old");
    WriteText(Svc("Agent/mine.txt"), "kept");
    ExtractAgent(nullptr);
    // mine.txt exists only on the installed side and is left out; a surviving "stale" would give
    // diff a non-zero status.
    EXPECT_EQ(Shell("diff -r -x mine.txt " + Quoted(Src("Agent")) + " " + Quoted(Svc("Agent"))), 0)
        << "the former application folder is gone whole";
    EXPECT_EQ(TestSupport::ReadText(Svc("Agent/mine.txt")), "kept");
    EXPECT_FALSE(fs::exists(Svc("Agent/old.trash")));
    EXPECT_FALSE(fs::exists(Svc("Agent/Agent.app.temp")));
}

// Names from an archive never reach outside the destination.
TEST_F(Extraction, EscapingEntryNamesAreRefused) {
    // Slash and backslash both separate parts. A part that is exactly ".." is refused, while "..a"
    // and "b.." are ordinary names. Empty parts are refused too, which covers "a//b", "a/", the
    // empty name and names that start at the root.
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"Agent.app/Contents/Info.plist", true},
        {"a\\b", true},
        {"..", false},
        {"a/../../evil", false},
        {"a\\..\\b", false},
        {"/etc/x", false},
        {"\\etc", false},
        {"a//b", false},
        {"", false},
        {"a/", false},
        {"..a/b..", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;

    HKArchive archive = 0;
    // The test's own copy gets one more entry, whose name climbs two levels from the Agent folder.
    ASSERT_TRUE(KFileOpenArchive((m_dir / "media/SetupOSX.kvr").c_str(), 0, kOpenWritable, &archive));
    AddEntry(archive, "Agent\\..\\..\\evil", "boom");
    ASSERT_TRUE(KFileCloseArchive(archive));
    // Starting from 0 makes a missing exception fail the comparison with 8 as well.
    int error = 0;
    try {
        ExtractAgent(nullptr);
    } catch (const BootstrapperException& failure) {
        error = failure.GetErrorId();
    }
    EXPECT_EQ(error, 8);
    // Followed literally, svc/Agent/../../evil is "evil" beside svc; the second check looks one
    // level lower.
    EXPECT_FALSE(fs::exists(m_dir / "evil"));
    EXPECT_FALSE(fs::exists(Svc("evil")));
    // One bad name fails the whole extraction: the good entries of the same archive are not
    // installed either.
    EXPECT_FALSE(fs::exists(Svc("Agent/Agent.app"))) << "nothing replaced the installation";
    EXPECT_FALSE(VerifyAgent(nullptr));
}

TEST_F(Extraction, TextFilesAndTheDatabaseTemplate) {
    EXPECT_EQ(ReadTextFile(m_dir / "missing"), "");
    EXPECT_FALSE(WriteTextFile(m_dir / "missing", "x")) << "only an existing file is replaced";
    fs::create_directories(m_dir / "folder");
    EXPECT_FALSE(WriteTextFile(m_dir / "folder", "x")) << "a failed open is a failure";
    EXPECT_EQ(ReadTextFile(m_dir / "folder"), "") << "a failed read gives no text, never zero bytes";

    std::string text = "<locale><locale>x<locale>";
    // The replacement contains the text searched for, so the search has to go on behind each
    // insertion. Looking again at inserted text would never end.
    ReplaceAll(text, "<locale>", "<locale>s");
    EXPECT_EQ(text, "<locale>s<locale>sx<locale>s");

    int error = 0;
    // The error is reset on each call, so a number left from one step cannot pass for the result
    // of the next.
    auto localize = [&] {
        error = 0;
        try {
            LocalizeClientDatabase();
        } catch (const BootstrapperException& failure) {
            error = failure.GetErrorId();
        }
    };
    // The three steps run from no file, through an empty one, to a usable template; only the last
    // may succeed.
    localize();
    EXPECT_EQ(error, 8) << "no database";
    fs::create_directories(Svc("Client"));
    WriteText(Svc("Client/.agent.db"), "");
    localize();
    EXPECT_EQ(error, 8) << "an empty database";
    WriteText(Svc("Client/.agent.db"), "<locale>");
    localize();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(TestSupport::ReadText(Svc("Client/.agent.db")), "deDE");

    // The patch service URL goes into a JSON string: it can neither end the
    // string nor add members.
    const std::string given = SetupPaths::Get().patchUrl;
    SetupPaths::Get().patchUrl = "http://127.0.0.1:9/patch\",\"update_method\":\"x";
    WriteText(Svc("Client/.agent.db"), "{\"config\":{\"patch_url\":\"<patch_url>\"}}");
    localize();
    // The address is put back right after use, because SetupPaths outlives this step and later
    // code would read the altered value.
    SetupPaths::Get().patchUrl = given;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(TestSupport::ReadText(Svc("Client/.agent.db")),
              "{\"config\":{\"patch_url\":\"http://127.0.0.1:9/patch\\\",\\\"update_method\\\":\\\"x\"}}");
}

// The database template and the extracted files are written where a link
// may already stand: the write fails and the file it points at is kept.
TEST_F(Extraction, NoWriterGoesThroughALinkPlantedAtItsName) {
    // Both writers are wrapped in one signature, so each meets the same planted link and the same
    // two checks.
    const struct {
        const char* name;
        bool (*write)(const std::string& path);
    } cases[] = {
        {"text file", [](const std::string& path) { return WriteTextFile(path, "new"); }},
        {"extracted file",
         [](const std::string& path) {
             // With 0 in place of an archive, the path names a file on disk and not an entry.
             HKFile file = nullptr;
             if (!KFileCreateFile(0, path.c_str(), 3, 3, &file) || !file) return false;
             const bool written = KFileWriteFile(file, "new", 3);
             // The file is closed even after a failed write, so the handle is released, and a
             // failure of either step counts.
             return KFileCloseFile(file) && written;
         }},
    };
    for (const auto& c : cases) {
        TestSupport::TempDir dir;
        const std::string victim = dir / "outside";
        WriteText(victim, "kept");
        // The link points at an existing file, so WriteTextFile cannot fail merely because there
        // is nothing to replace.
        ASSERT_EQ(::symlink(victim.c_str(), (dir / "planted").c_str()), 0);
        EXPECT_FALSE(c.write(dir / "planted")) << c.name;
        // The return value alone is not enough: a writer that emptied the target before failing
        // would also return false.
        EXPECT_EQ(TestSupport::ReadText(victim), "kept") << c.name;
    }
}

TEST_F(Extraction, InstalledVersions) {
    // -1 means that the application itself is missing; 0, below, means that it is there without a
    // numbered folder beside it.
    EXPECT_EQ(GetInstalledVersion(m_dir / "none/Agent.app"), -1);
    fs::create_directories(m_dir / "v/Agent.app");
    EXPECT_EQ(GetInstalledVersion(m_dir / "v/Agent.app"), 0);
    for (const char* folder :
         {"v/Agent.3/Agent.app", "v/Agent.12/Agent.app", "v/Agent.beta.40/Agent.app", "v/Agent.99"})
        fs::create_directories(m_dir / folder);
    // The numbers compare as numbers, so 12 beats 3. Agent.beta.40 is passed over because
    // "beta.40" is not a number, and Agent.99 because it holds no Agent.app.
    EXPECT_EQ(GetInstalledVersion(m_dir / "v/Agent.app"), 12) << "only number folders holding the application";
    // The name is matched as it is written, never as a pattern.
    for (const char* folder : {"w/A+B.app", "w/A+B.3/A+B.app", "w/AAB.4/A+B.app", "w/AB.5/A+B.app"})
        fs::create_directories(m_dir / folder);
    // Read as a pattern, "A+B" would also match AAB and AB and give 5; as plain text it fits only
    // A+B.3.
    EXPECT_EQ(GetInstalledVersion(m_dir / "w/A+B.app"), 3);
}

TEST_F(Extraction, LocaleFromTheInstallerTome) {
    ::unlink((m_dir / "media/Launcher.db").c_str());
    HKArchive tome = 0;
    // Launcher.db is gone from the media folder, so the locale has to come from the entry of that
    // name in this archive.
    ASSERT_TRUE(KFileCreateArchiveAtPath((m_dir / "media/Installer Tome 1.KVR").c_str(), 0, 0, &tome, nullptr));
    // The length is given because a string built from the literal alone would stop at the zero
    // byte: 4 letters, the zero and 4 more letters make 9.
    AddEntry(tome, "Launcher.db", std::string("itIT\0junk", 9));
    ASSERT_TRUE(KFileCloseArchive(tome));
    // SetUp has already called UseBundle while Launcher.db still said deDE, so the paths are set
    // up again from the changed folder.
    SetupPaths& paths = UseBundle(m_dir / "media/Ashen Vale Setup.app");
    EXPECT_EQ(paths.GetLocale(), "itIT") << "the text ends at its zero byte";
    EXPECT_EQ(paths.GetProductLocaleName(), "ashvale_itit");

    SetupArchive archive;
    // The preset text shows that a failed read leaves the caller's string alone.
    std::string text = "x";
    ASSERT_TRUE(archive.Open((m_dir / "media/Installer Tome 1.KVR").c_str()));
    EXPECT_FALSE(archive.ReadText("missing.db", text));
    EXPECT_EQ(text, "x");
    EXPECT_EQ(archive.Handle(), 0u) << "closed after a read, found or not";
    int error = 0;
    try {
        // An archive that is not there is reported by an exception with error 15, not by a false
        // return.
        archive.Open((m_dir / "media/none.kvr").c_str());
    } catch (const BootstrapperException& failure) {
        error = failure.GetErrorId();
    }
    EXPECT_EQ(error, 15);
}

TEST_F(Extraction, CrashReporterFollowsTheAgentFolder) {
    fs::create_directories(m_dir / "media/Ashen Vale Setup.app/Contents");
    WriteText(m_dir / "media/Ashen Vale Setup.app/Contents/Info.plist",
              "<plist><dict><key>CFBundleVersion</key><string>1.2.3.45</string></dict></plist>\n");
    // Both folders get a complete reporter, so either could be chosen and only the agent folder
    // set last decides.
    for (const char* agent : {"one", "two"}) {
        const std::string reporter = m_dir / (std::string(agent) + "/Fault Reporter D.app");
        fs::create_directories(reporter + "/Contents/MacOS");
        WriteText(reporter + "/Contents/Info.plist",
                  "<plist><dict><key>CFBundleExecutable</key>"
                  "<string>Fault Reporter</string></dict></plist>\n");
        WriteText(reporter + "/Contents/MacOS/Fault Reporter", "#!/bin/sh\n");
        ::chmod((reporter + "/Contents/MacOS/Fault Reporter").c_str(), 0755);
    }
    SetupPaths& paths = UseBundle(m_dir / "media/Ashen Vale Setup.app");
    // The build is the last part of 1.2.3.45.
    EXPECT_EQ(paths.GetOwnBuild(), 45);
    paths.SetAgentFolder(m_dir / "one");
    EXPECT_NE(std::string(Tarnwell::Debug::GetCrashSettings()->reporterPath).find("/one/Fault Reporter D.app"),
              std::string::npos);
    // The second call shows that the path follows each change of the agent folder and is not fixed
    // by the first. Only a part of it is searched for, which leaves open where inside the bundle
    // it ends.
    paths.SetAgentFolder(m_dir / "two");
    EXPECT_NE(std::string(Tarnwell::Debug::GetCrashSettings()->reporterPath).find("/two/Fault Reporter D.app"),
              std::string::npos);
}

}  // namespace
