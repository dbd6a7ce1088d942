// File and fork targets over real files: the base messages of the archive
// slots, option pairs, consumed disk space, the fork choice and
// trailer, the wait for a running application and the bundle touch.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/Targets/FileTargets.h"
#include "Agent/Installer/Targets/TargetTestSupport.h"
#include "Support/TestSupport.h"

// POSIX leaves the declaration of environ to the program; RunningBundle hands it on to
// posix_spawn.
extern char** environ;

namespace {

using namespace Agent::Installer;
using InstallerTest::ReadText;

class Targets : public InstallerTest::TargetFolder {};

std::string Bytes(std::size_t n, char c) { return std::string(n, c); }

// Builds a fork trailer: the mark ":VER" in bytes 0 to 3, the flags from byte 8 with the lowest
// byte first, and zeros elsewhere. Trailer(1) thus has a 1 in byte 8.
std::string Trailer(std::uint32_t flags) {
    std::string t(ForkTrailer::kSize, '\0');
    t.replace(0, 4, ":VER");
    for (int i = 0; i < 4; ++i) t[std::size_t(8 + i)] = char((flags >> (8 * i)) & 0xFF);
    return t;
}

// Open, one write, close, as a writer does.
InstallerStatus WriteOne(RepackTarget& target, const std::string& name, const std::string& input,
                         const std::string& data, const std::string& options = std::string()) {
    HKFile file = nullptr;
    InstallerStatus s = target.Open(name, input, std::uint32_t(data.size()), options, 0x400, file);
    // A failed Open gave no file, so there is nothing to write or close.
    if (!s.IsOk()) return s;
    s.Fold(target.Write(file, data.data(), std::uint32_t(data.size()), -1));
    // Close runs even when the write failed, because a target with a file still open refuses the
    // next Open. Fold merges the results into the one status that is returned.
    s.Fold(target.Close(file));
    return s;
}

TEST_F(Targets, ArchiveSlotsOfPlainTargetsGiveTheBaseMessages) {
    FileTarget target(ConflictResolution(), UninstallInfo::Default());
    HKFile stream = nullptr;
    HKArchive archive = 0;
    // The calls run while the table is built. The class named in each message is RepackTarget,
    // which shows that a plain file target falls back to the base version of these slots.
    const std::pair<InstallerStatus, const char*> table[] = {
        {target.OpenCompressor(10, 0, stream), "Current target is not an KVR archive. (RepackTarget::OpenCompressor)"},
        {target.GetKVRArchive(archive), "Current target is not an KVR archive. (RepackTarget::GetKVRArchive)"},
        {target.SetKVRVersion(3), "Current target is not a streamed KVR archive. (RepackTarget::SetKVRVersion)"},
        {target.SetBitField(), "Current target does not support BitFields. (RepackTarget::SetBitField)"},
    };
    for (const auto& [status, message] : table) {
        EXPECT_EQ(status.Code(), kError);
        EXPECT_EQ(status.DetailCode(), kDetailGeneral);
        EXPECT_EQ(status.Message(), message);
    }
    EXPECT_FALSE(target.IsArchive());
    EXPECT_FALSE(target.IsStreaming());
    EXPECT_TRUE(target.IsFlat());
    EXPECT_EQ(target.GetFileFlags("x", 0x201), 0x201u);
    EXPECT_EQ(target.GetDurationFactor(), 1.0);
    EXPECT_EQ(target.GetDiskSpaceFactor(), 1.0);
}

TEST(TargetOptions, PairsEndAtTheFirstEmptyField) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Fields are read as name and value in turn. A name without a value gives no pair, and in
    // "a/1//2/c/3" the empty name after 1 ends the parse, so c/3 is not reached.
    EXPECT_EQ(ParseTargetOptions(""), Pairs{});
    EXPECT_EQ(ParseTargetOptions("type_and_creator"), Pairs{});
    EXPECT_EQ(ParseTargetOptions("a/1/b/2"), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(ParseTargetOptions("a/1//2/c/3"), (Pairs{{"a", "1"}}));
}

TEST_F(Targets, AFileTargetWritesTheDataAndCountsWholeBlocks) {
    FileTarget target(ConflictResolution(), UninstallInfo::Default());
    // Prepare has to come before any Open: it registers the names with the conflict manager and
    // makes the working files that the target then opens.
    ASSERT_TRUE(Prepare(target, {"one", "empty", "big"}));
    ASSERT_TRUE(WriteOne(target, "one", "in", "x").IsOk());
    // Space is counted in blocks of 4096 bytes, rounded up: 1 byte costs one block, an empty file
    // none, and 4097 bytes two blocks, or 8192.
    EXPECT_EQ(GetInstallerState().consumedDiskSpace.load(), 4096u);
    ASSERT_TRUE(WriteOne(target, "empty", "in", "").IsOk());
    EXPECT_EQ(GetInstallerState().consumedDiskSpace.load(), 4096u);
    ASSERT_TRUE(WriteOne(target, "big", "in", Bytes(4097, 'b')).IsOk());
    EXPECT_EQ(GetInstallerState().consumedDiskSpace.load(), 4096u + 8192u);
    EXPECT_EQ(ReadText(Working("one")), "x");
    EXPECT_EQ(ReadText(Working("big")), Bytes(4097, 'b'));
}

TEST_F(Targets, AFileTargetWritesNothingThroughALinkPlanted) {
    // (name, whether the link stands for the folder above the working file)
    const std::pair<const char*, bool> cases[] = {{"one", false}, {"Data\\one", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        FileTarget target(ConflictResolution(), UninstallInfo::Default());
        ASSERT_TRUE(Prepare(target, {c.first}));
        const std::string outside = m_home.Dir().Path() + "/outside";
        std::filesystem::create_directories(outside);
        const std::string working = Working(c.first);
        const std::string planted = c.second ? working.substr(0, working.rfind('/')) : working;
        // When the link replaces the folder, the path still ends in the working file's own name,
        // so the victim must carry that name to be hit. When the link replaces the file itself,
        // the victim can be called anything.
        const std::string victim = outside + (c.second ? working.substr(working.rfind('/')) : "/victim");
        InstallerTest::WriteText(victim, "kept");
        // Swapped in after the manager made the file, as a writer beside the run could.
        std::filesystem::rename(planted, planted + ".gone");
        // The link now sits exactly where the target expects its working file or folder, so an
        // open that followed links would reach the victim.
        std::filesystem::create_symlink(c.second ? outside : victim, planted);
        InstallerStatus written = WriteOne(target, c.first, "in", "new data");
        EXPECT_EQ(written.Code(), kError);
        // kDetailOpen places the failure in the open, before data is written; the unchanged "kept"
        // confirms it.
        EXPECT_EQ(written.DetailCode(), kDetailOpen);
        EXPECT_EQ(ReadText(victim), "kept");
        std::filesystem::remove_all(outside);
        // Removes the link itself, not what it points to, so the next round starts without it.
        std::filesystem::remove(planted);
    }
}

TEST_F(Targets, ASecondOpenFailsAndLeavesTheOpenFileAlone) {
    FileTarget target(ConflictResolution(), UninstallInfo::Default());
    ASSERT_TRUE(Prepare(target, {"a", "b"}));
    HKFile first = nullptr, second = nullptr;
    ASSERT_TRUE(target.Open("a", "", 1, "", 0x400, first).IsOk());
    // A target holds one open file at a time. The refused call must hand out no handle and leave
    // the first file usable, which the write and close below confirm.
    InstallerStatus again = target.Open("b", "", 1, "", 0x400, second);
    EXPECT_EQ(again.Code(), kError);
    EXPECT_NE(again.Message().find("InstallerFile::Open"), std::string::npos);
    EXPECT_EQ(second, nullptr);
    ASSERT_TRUE(target.Write(first, "z", 1, -1).IsOk());
    ASSERT_TRUE(target.Close(first).IsOk());
    EXPECT_EQ(ReadText(Working("a")), "z");
    HKFile missing = nullptr;
    // A name that was not registered beforehand has no working file to open.
    InstallerStatus gone = target.Open("not-registered", "", 1, "", 0x400, missing);
    EXPECT_EQ(gone.DetailCode(), kDetailOpen);
}

TEST_F(Targets, AForkTargetPicksTheForkByTheInputPrefix) {
    ForkTarget target(ConflictResolution(), UninstallInfo::Default());
    ASSERT_TRUE(Prepare(target, {"f"}));
    // The resource fork lives in the sidecar the file layer makes.
    InstallerFile maker;
    ASSERT_TRUE(maker.Create((Working("f") + "/..namedfork/rsrc").c_str()).IsOk());
    EXPECT_TRUE(maker.Close().IsOk());
    // The fork is chosen by the start of the last path part, with either slash as separator and in
    // any case: "some\\rf.f" picks the resource fork. The target name "f" plays no part in the
    // choice.
    ASSERT_TRUE(WriteOne(target, "f", "some\\rf.f", "resource").IsOk());
    EXPECT_TRUE(target.WritesResourceFork());
    InstallerFile reader;
    ASSERT_TRUE(reader.Open((Working("f") + "/..namedfork/rsrc").c_str()).IsOk());
    std::string back(8, '\0');
    ASSERT_TRUE(reader.Read(8, back.data()).IsOk());
    EXPECT_EQ(back, "resource");
    EXPECT_TRUE(reader.Close().IsOk());

    // "dir/plain.f" has neither prefix, so the target reports an error instead of falling back to
    // the data fork.
    InstallerStatus none = WriteOne(target, "f", "dir/plain.f", "x");
    EXPECT_EQ(none.Code(), kError);
    EXPECT_EQ(none.DetailCode(), kDetailGeneral);
    // A result of 0 means the message begins with this text; what follows it is left open.
    EXPECT_EQ(none.Message().find("Couldn't identify destination fork of \"dir/plain.f\"; the destination filename "
                                  "wasn't prefixed with either \"DF.\" or \"RF.\""),
              0u);
}

// Each step that can fail returns its own marker, so a failed comparison shows whether the fork
// was absent, unsized or unreadable.
std::string ReadFork(const std::string& path) {
    InstallerFile reader;
    if (!reader.Open((path + "/..namedfork/rsrc").c_str()).IsOk()) return "<none>";
    std::uint32_t size = 0;
    if (!reader.GetFileSize(size).IsOk()) return "<unsized>";
    std::string back(size, '\0');
    if (!reader.Read(std::uint32_t(back.size()), back.data()).IsOk()) back = "<unreadable>";
    EXPECT_TRUE(reader.Close().IsOk());
    return back;
}

// The directory iterator has no fixed order, hence the sort. Each name is followed by a space, so
// two files give "._f f " and an empty folder gives "". Hidden files are listed too, which makes
// leftovers visible.
std::string Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// A file that already has a fork is replaced by one with a new fork.
TEST_F(Targets, AResourceForkIsCommittedWithItsFile) {
    InstallerTest::WriteText(m_root + "/f", "old");
    InstallerFile old;
    ASSERT_TRUE(old.Create((m_root + "/f/..namedfork/rsrc").c_str()).IsOk());
    ASSERT_TRUE(old.Overwrite(7, "oldfork").IsOk());
    EXPECT_TRUE(old.Close().IsOk());
    ForkTarget target(ConflictResolution(), UninstallInfo::Default());
    ASSERT_TRUE(Prepare(target, {"f"}));
    ASSERT_TRUE(WriteOne(target, "f", "RF.f", "resource").IsOk());
    ASSERT_TRUE(WriteOne(target, "f", "DF.f", "data").IsOk());
    // The commit has to replace the file and its fork as a pair. If the sidecar were missed, the
    // new data would sit beside "oldfork".
    ASSERT_TRUE(GetConflictManager().CommitAllObjects(m_statuses));
    EXPECT_EQ(ReadText(m_root + "/f"), "data");
    EXPECT_EQ(ReadFork(m_root + "/f"), "resource");
    // "._f" is the sidecar holding the fork. The exact list also rules out working files or
    // backups left behind.
    EXPECT_EQ(Names(m_root), "._f f ");
}

TEST_F(Targets, AnUndoneResourceForkLeavesNothing) {
    ForkTarget target(ConflictResolution(), UninstallInfo::Default());
    ASSERT_TRUE(Prepare(target, {"f"}));
    ASSERT_TRUE(WriteOne(target, "f", "RF.f", "resource").IsOk());
    // The fork's sidecar was never registered by name, so undoing f has to take it along; a
    // leftover "._f" would show in the listing.
    GetConflictManager().UncreateAllObjects(m_statuses);
    EXPECT_TRUE(m_statuses.empty());
    EXPECT_EQ(Names(m_root), "");
}

TEST_F(Targets, ADataForkTrailerIsDroppedOnlyWhenItsFlagSaysSo) {
    ForkTarget target(ConflictResolution(), UninstallInfo::Default());
    ASSERT_TRUE(Prepare(target, {"f"}));
    // Starts with the trailer's mark but is 4 + 27 = 31 bytes long, so the mark alone must not
    // cause anything to be cut.
    const std::string shortOne = ":VER" + Bytes(27, 'q');
    // The lowest flag bit decides: with 1 the trailer is cut off and "data" remains, with 0 the
    // same bytes are kept as content.
    const std::pair<std::string, std::string> table[] = {
        {shortOne, shortOne},                        // 31 bytes: no trailer at all
        {"data" + Trailer(1), "data"},               // not part of the data
        {"data" + Trailer(0), "data" + Trailer(0)},  // written as data
    };
    for (const auto& [given, stored] : table) {
        // All rounds share one working file. Emptying it first keeps the tail of the 31-byte round
        // from surviving behind the 4 bytes of the next.
        std::filesystem::resize_file(Working("f"), 0);
        ASSERT_TRUE(WriteOne(target, "f", "DF.f", given).IsOk());
        EXPECT_EQ(ReadText(Working("f")), stored);
    }
}

TEST_F(Targets, TypeAndCreatorValuesOfAnotherLengthAreIgnored) {
    FileTarget target(ConflictResolution(), UninstallInfo::Default());
    ASSERT_TRUE(Prepare(target, {"a"}));
    // The value should be eight characters, four for the type and four for the creator, as in
    // TEXTttxt. With seven, nine or no value at all the write must still succeed.
    for (const char* options : {"type_and_creator/TEXTttx", "type_and_creator/TEXTttxtx", "type_and_creator"}) {
        EXPECT_TRUE(WriteOne(target, "a", "", "1", options).IsOk()) << options;
    }
    EXPECT_TRUE(WriteOne(target, "a", "", "1", "type_and_creator/TEXTttxt").IsOk());
}

TEST_F(Targets, PostflightTouchesTheBundleOfAnInfoPlist) {
    FileTarget target(ConflictResolution(), UninstallInfo::Default());
    std::filesystem::create_directories(m_root + "/Game.app/Contents");
    // The old time is set after the folders are made, since creating Contents changes the time of
    // Game.app itself.
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    utimes((m_root + "/Game.app").c_str(), old);
    ASSERT_TRUE(target.PostflightFile("Game.app\\Contents\\other.txt").IsOk());
    struct stat st {};
    stat((m_root + "/Game.app").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1000);
    // The file name matches in any case, and the folder touched is the bundle two levels up. The
    // other.txt call above must leave the time at 1000.
    ASSERT_TRUE(target.PostflightFile("Game.app\\Contents\\info.PLIST").IsOk());
    stat((m_root + "/Game.app").c_str(), &st);
    EXPECT_GT(st.st_mtime, 1000);
}

// A program started from a bundle inside the install folder.
class RunningBundle {
public:
    // Copies the system's sleep program into the bundle and runs it for 30 seconds, so that a live
    // process has its executable inside the install folder.
    explicit RunningBundle(const std::string& bundle) {
        m_exe = bundle + "/Contents/MacOS/Game";
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        std::filesystem::copy_file("/bin/sleep", m_exe);
        std::filesystem::permissions(m_exe, std::filesystem::perms::owner_all);
        char* argv[] = {const_cast<char*>(m_exe.c_str()), const_cast<char*>("30"), nullptr};
        posix_spawn(&m_pid, m_exe.c_str(), nullptr, nullptr, argv, environ);
    }
    // The process runs the bundle's program (not yet the spawner's copy).
    bool Running() const {
        char link[4096];
        // readlink adds no terminator, so the string is built from the returned length. Until the
        // child has switched to its new program the link names another executable, which is why
        // the whole path is compared.
        const ssize_t n = readlink(("/proc/" + std::to_string(m_pid) + "/exe").c_str(), link, sizeof link);
        return m_pid > 0 && n > 0 && std::string(link, static_cast<std::size_t>(n)) == m_exe;
    }
    ~RunningBundle() { Stop(); }
    void Stop() {
        // Stop may run once from a test and again from the destructor. The zero left behind ends
        // the second call early; passed on to kill, a pid of 0 would signal the test's own process
        // group.
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        // Reaps the child, so that no zombie entry with this pid stays behind.
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    std::string m_exe;
    pid_t m_pid = 0;
};

TEST_F(Targets, PreflightWaitsForARunningApplicationUntilItQuitsOrAStop) {
    FileTarget target(ConflictResolution(), UninstallInfo::Default());
    const std::string name = "Game.app\\Contents\\MacOS\\Game";
    RunningBundle game(m_root + "/Game.app");
    // Without this wait the preflight could look before the process shows up as the game, and pass
    // for the wrong reason.
    ASSERT_TRUE(TestSupport::Eventually([&] { return game.Running(); }));
    EXPECT_TRUE(target.PreflightFile(name).IsOk()) << "a path the run does not change is no reason to wait";

    // Registering the path makes it one the run changes, and from here on PreflightFile has to
    // wait for the game to quit.
    ASSERT_TRUE(target.ConflictCheckFile(name).IsOk());
    // PreflightFile blocks this thread, so the stop must come from another one. The delay lets the
    // wait begin first.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        GetInstallerEngine().RequestStop();
    });
    InstallerStatus s = target.PreflightFile(name);
    stopper.join();
    EXPECT_EQ(s.Code(), kCancel);
    EXPECT_EQ(s.DetailCode(), kDetailNone);

    // Clears the stop request, which would otherwise cancel the second wait as well.
    GetInstallerEngine().Reset();
    std::thread quitter([&game] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        game.Stop();
    });
    EXPECT_TRUE(target.PreflightFile(name).IsOk());
    // The thread holds a reference to game, whose destructor also calls Stop, so it must end
    // before game goes out of scope.
    quitter.join();
}

TEST_F(Targets, ReleaseDeletesTheTargetAndDiscardsAfterAStop) {
    // Allocated with new because ReleaseTarget deletes the target; the test must neither delete it
    // nor use it afterwards.
    auto* target = new FileTarget(ConflictResolution(), UninstallInfo::Default());
    ASSERT_TRUE(Prepare(*target, {"a"}));
    HKFile file = nullptr;
    // The file is left open on purpose, so the release after the stop has to deal with an open
    // handle too.
    ASSERT_TRUE(target->Open("a", "", 1, "", 0x400, file).IsOk());
    GetInstallerEngine().RequestStop();
    EXPECT_TRUE(target->ReleaseTarget().IsOk());  // ASan would see the leak or a second delete
}

}  // namespace
