/*
 * Runs the conflict manager over real files in a temporary install folder. Adds and deletes are
 * first recorded per pass, then CreateAllObjects makes working files under temporary names, and
 * CommitAllObjects moves them to their final names or puts the old files back. UncreateAllObjects
 * clears what an unfinished run leaves. Hooks stand in for moves, swaps, clock, sleep and random
 * numbers, so failures and long waits are staged without real waiting. Later tests also cover the
 * run's phases, the folders the disk layer holds open and the roots a run may write to.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/PathConfinement.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/FileTargets.h"

using namespace Agent::Installer;
namespace fs = std::filesystem;

namespace {

// Holds one install root and one set of hooks for the shared manager. A test that changes m_hooks
// hands it over again with SetHooks before it relies on the change.
class Conflicts : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_root = m_home.Dir().Path() + "/inst";
        fs::create_directories(m_root);
        GetInstallerState().installLocation = InstallerToBackslashes(m_root) + "\\";
        m_hooks = ConflictManagerHooks::Defaults();
        // A fixed number makes the random working names predictable: it shows up as "abcdef01" in
        // the expected paths.
        m_hooks.random = [] { return 0xabcdef01u; };
        // Waits are only added up, so a test can check how long the retries would have taken.
        m_hooks.sleep = [this](std::uint32_t ms) { m_slept += ms; };
        // The clock stands still unless a test moves it. With no time passing, the retries end by
        // their count and not by their time budget.
        m_hooks.tick = [this] { return m_now; };
        m().SetHooks(m_hooks);
    }
    ConflictManager& m() { return GetConflictManager(); }
    // P and D name the same object in two forms: P with backslashes for the manager, D with
    // slashes for the file system.
    std::string P(const std::string& rel) const { return InstallerToBackslashes(m_root + "/" + rel); }
    std::string D(const std::string& rel) const { return m_root + "/" + rel; }
    // Replace is the default so that a file already on disk can be planned over without being a
    // conflict.
    InstallerStatus AddFile(int pass, const std::string& rel, int strategy = kConflictReplace) {
        ConflictResolution k{strategy, ""};
        return m().AddFile(pass, P(rel), UninstallInfo::Default(), k, false);
    }
    InstallerStatus AddFolder(int pass, const std::string& rel, int strategy = kConflictReplace) {
        ConflictResolution k{strategy, ""};
        return m().AddFolder(pass, P(rel), UninstallInfo::Default(), k, false, true);
    }
    // The conflict check's records carried out and committed; the new files filled with `text`.
    bool Commit(const std::vector<std::pair<std::string, int>>& filled, const std::string& text = "new") {
        // The order matters: creation settles the working names, the files are filled under those
        // names, and only then does the commit move them into place. A failure in either stage
        // answers false and leaves its reasons in m_list.
        if (!m().CreateAllObjects(m_list)) return false;
        for (const auto& f : filled)
            InstallerTest::WriteText(InstallerToSlashes(m().GetWorkingPath(f.second, P(f.first))), text);
        return m().CommitAllObjects(m_list);
    }
    std::string Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(m_root))
            names.push_back(fs::relative(e.path(), m_root).string());
        // Directory order is not defined, so the names are sorted to compare with a fixed text.
        // Each name is followed by a space, the last one too, and an empty root gives an empty
        // text.
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) out += n + " ";
        return out;
    }

    std::string m_root;
    ConflictManagerHooks m_hooks;
    std::uint32_t m_now = 0;
    std::uint32_t m_slept = 0;
    StatusList m_list;
};

// Each pass writes to a name of its own and reads what the pass before it wrote. In pass 1 the
// earlier file is the one at the final name; in pass 2 it is "f.temp", so the second working file
// needs another name.
TEST_F(Conflicts, WorkingNamesPerPass) {
    ASSERT_TRUE(AddFile(1, "f").IsOk());
    EXPECT_EQ(m().GetWorkingPath(1, P("f")), P("f.temp"));
    EXPECT_EQ(m().GetPreviousPassPath(1, P("f")), P("f"));
    ASSERT_TRUE(AddFile(2, "f").IsOk());
    EXPECT_EQ(m().GetWorkingPath(2, P("f")), P("f.abcdef01.temp"));
    EXPECT_EQ(m().GetPreviousPassPath(2, P("f")), P("f.temp"));
    // Case is ignored: "F" is the same object.
    EXPECT_EQ(m().GetWorkingPath(2, P("F")), P("f.abcdef01.temp"));
    EXPECT_EQ(m().Objects().count(P("F")), 1u);
    // A ".temp" name taken on disk gives the random form at once.
    InstallerTest::WriteText(D("g.temp"), "planted");
    ASSERT_TRUE(AddFile(1, "g").IsOk());
    EXPECT_EQ(m().GetWorkingPath(1, P("g")), P("g.abcdef01.temp"));
}

TEST_F(Conflicts, RefusedPaths) {
    struct Case {
        std::string path;
        const char* expected;
    } cases[] = {
        {P("..\\..\\outside"), "(IsConfinedPath/path is outside the installation)"},
        {P("a/../../outside"), "(IsConfinedPath/path is outside the installation)"},
        {"\\etc\\passwd", "(IsConfinedPath/path is outside the installation)"},
        {InstallerToBackslashes(m_root) + "x",
         "(IsConfinedPath/path is outside the installation)"},  // "instx", a sibling
        {"\\..\\..", "(IsConfinedPath/path is outside the installation)"},
        {"relative\\path", "(IsAbsolutePath/path is not absolute)"},
    };
    for (const Case& c : cases) {
        ConflictResolution k;
        // The four calls that record a path are all tried on each bad path, so none of them can
        // skip the check.
        for (const InstallerStatus& s :
             {m().AddFile(1, c.path, UninstallInfo::Default(), k, false), m().DeleteFile(1, c.path),
              m().DeleteFolder(1, c.path), m().AddFolder(1, c.path, UninstallInfo::Default(), k, false, true)}) {
            EXPECT_EQ(s.Code(), kError) << c.path;
            EXPECT_NE(s.Message().find(c.expected), std::string::npos) << c.path << ": " << s.Message();
        }
        // A refused path leaves no record behind, so it has no working path either.
        EXPECT_EQ(m().GetWorkingPath(1, c.path), "");
    }
    // Pass 0 means that no pass is open, and nothing may be recorded then.
    EXPECT_EQ(m().AddFile(0, P("f"), UninstallInfo::Default(), ConflictResolution(), false).Message(),
              "File operations must be wrapped inside a <pass> block. (ConflictManager::AddFile)");
    // "." and ".." inside the root resolve to the one object.
    ASSERT_TRUE(AddFile(1, "a/./b/../c").IsOk());
    EXPECT_EQ(m().GetObjectKind(1, P("a\\c")), kKindFile);
}

TEST_F(Conflicts, WorkingPathLimit) {
    // The counted length includes the ".temp" suffix.
    std::size_t base = P("").size() + 5;
    // If the root with its separator is 40 characters long, base is 45 with the suffix. Then 978
    // times x makes a path of 1023, which is accepted, and one character more makes 1024, which is
    // refused.
    std::string fits(1023 - base, 'x'), tooLong(1024 - base, 'y');
    EXPECT_TRUE(AddFile(1, fits).IsOk());
    InstallerStatus s = AddFile(1, tooLong);
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "<PathTooLong>");
}

TEST_F(Conflicts, ReplaceCommitsAndRemovesTheOld) {
    fs::create_directories(D("d"));
    InstallerTest::WriteText(D("d/old"), "old");
    InstallerTest::WriteText(D("f"), "old");
    ASSERT_TRUE(AddFile(1, "f").IsOk());
    ASSERT_TRUE(AddFile(1, "n/new").IsOk());
    // The folder still holds a file. Deleting it takes the content along and is plain success
    // here, not a warning.
    ASSERT_EQ(m().DeleteFolder(1, P("d")).Code(), kSuccess);
    ASSERT_TRUE(Commit({{"f", 1}, {"n/new", 1}}));
    EXPECT_EQ(InstallerTest::ReadText(D("f")), "new");
    EXPECT_EQ(InstallerTest::ReadText(D("n/new")), "new");
    // The exact listing also shows that no working file and no trash is left after a commit that
    // went through.
    EXPECT_EQ(Listing(), "f n n/new ");
    EXPECT_TRUE(m_list.empty());
    struct stat info;
    ASSERT_EQ(::stat(D("n").c_str(), &info), 0);
    // A folder the commit makes must carry the usual rights, 0777 less the umask, and not narrower
    // ones from its time as a working folder. The umask can be read only by setting it, so it is
    // put back at once.
    EXPECT_EQ(
        info.st_mode & 07777, 0777u & ~[] {
            mode_t u = ::umask(0);
            ::umask(u);
            return u;
        }());
}

TEST_F(Conflicts, FailedRenameRollsBack) {
    InstallerTest::WriteText(D("a"), "old a");
    InstallerTest::WriteText(D("b"), "old b");
    ASSERT_TRUE(AddFile(1, "a").IsOk());
    ASSERT_TRUE(AddFile(1, "b").IsOk());
    // Where names cannot be swapped: the commit walks children first, "b"
    // before "a": "b" goes through, "a" to its trash name fails.
    m_hooks.exchange = [](const std::string&, const std::string&) { return EINVAL; };
    // Only the move of "a" into the trash fails; the rest go to the real move, so "b" can be
    // committed and then taken back.
    m_hooks.move = [base = m_hooks.move](const std::string& from, const std::string& to) {
        return from.find("/a") != std::string::npos && to.find("Trash") != std::string::npos ? EIO : base(from, to);
    };
    m().SetHooks(m_hooks);
    EXPECT_FALSE(Commit({{"a", 1}, {"b", 1}}));
    ASSERT_FALSE(m_list.empty());
    // The tag /3 belongs to the step that moves the old file to the trash, as the table in the
    // next test shows.
    EXPECT_NE(m_list[0].Message().find("(ConflictManager::ResolveConflicts/3)"), std::string::npos);
    EXPECT_EQ(InstallerTest::ReadText(D("a")), "old a");
    EXPECT_EQ(InstallerTest::ReadText(D("b")), "old b");
    // 50 tries at most, waits growing by 100 ms, and no real waiting.
    EXPECT_EQ(m_slept, 100u * 49 * 50 / 2);
    // The rollback restores the old files but is not the end of it: the working files go only with
    // this call.
    m().UncreateAllObjects(m_list);
    EXPECT_EQ(Listing(), "a b ");
}

// Each failed step of the commit ends its message with its own tag, and a
// step the rollback cannot take back is a warning of its own.
TEST_F(Conflicts, EachFailedCommitStepTagsItsMessage) {
    // The two helpers tell the steps apart by name: a move from a .temp name brings a new file in,
    // and a move to a .Trash name takes an old one out.
    const auto temp = [](const std::string& path) { return path.find(".temp") != std::string::npos; };
    const auto trash = [](const std::string& path) { return path.find(".Trash") != std::string::npos; };
    using Fails = std::function<bool(const std::string& from, const std::string& to)>;
    struct Case {
        const char* what;
        std::string file;       // below a folder of its own that stands already
        bool oldFile;           // a file stands at its name
        Fails fails;            // the moves that fail; names are never swapped
        std::string meanwhile;  // a file made by someone else once the new objects are
        std::vector<std::string> endings;
    } cases[] = {
        {"to a free name", "c1/f", false, [&](auto& from, auto&) { return temp(from); }, "", {"/1)"}},
        {"old to trash", "c2/f", true, [&](auto& from, auto& to) { return !temp(from) && trash(to); }, "", {"/3)"}},
        {"new after the old", "c3/f", true, [&](auto& from, auto&) { return temp(from); }, "", {"/2)"}},
        {"and back",
         "c4/f",
         true,
         [&](auto& from, auto&) { return temp(from) || trash(from); },
         "",
         {"/2)", "/rollback)"}},
        {"merge", "c5/d/f", false, [](auto&, auto&) { return false; }, "c5/d/f", {"/4)"}},
    };
    for (const Case& c : cases) {
        // The rounds share one manager, so each starts from a reset. The install location is set
        // again after it, as paths are checked against that location.
        ResetInstallerObjects();
        GetInstallerState().installLocation = InstallerToBackslashes(m_root) + "\\";
        // The first two characters are the case's own folder: "c5/d/f" gives "c5". The folder "d"
        // below it stays missing, so that the run has to make it.
        fs::create_directories(D(c.file.substr(0, 2)));
        if (c.oldFile) InstallerTest::WriteText(D(c.file), "old");
        // With swapping refused, replacing a file takes two moves, old to trash and then new to
        // its name, and each can be made to fail by itself.
        m_hooks.exchange = [](const std::string&, const std::string&) { return EINVAL; };
        // The real move is taken from the defaults and not from m_hooks, which from the second
        // round on already holds the failing move of the case before.
        m_hooks.move = [fails = c.fails, base = ConflictManagerHooks::Defaults().move](const std::string& from,
                                                                                       const std::string& to) {
            return fails(from, to) ? EIO : base(from, to);
        };
        m().SetHooks(m_hooks);
        m_list.clear();
        ASSERT_TRUE(AddFile(1, c.file).IsOk()) << c.what;
        ASSERT_TRUE(m().CreateAllObjects(m_list)) << c.what;
        // Someone else's file appears after the new objects are made but before the commit. The
        // new folder then has to merge into the one standing there and finds the file's name
        // taken, which gives the /4 message.
        if (!c.meanwhile.empty()) {
            fs::create_directories(fs::path(D(c.meanwhile)).parent_path());
            InstallerTest::WriteText(D(c.meanwhile), "theirs");
        }
        EXPECT_FALSE(m().CommitAllObjects(m_list)) << c.what;
        // The count is checked as well as the endings: a rollback that works adds no message, so
        // only the "and back" case has two.
        ASSERT_EQ(m_list.size(), c.endings.size()) << c.what;
        for (std::size_t i = 0; i < m_list.size(); ++i) {
            const std::string ending = "(ConflictManager::ResolveConflicts" + c.endings[i];
            const std::string& message = m_list[i].Message();
            // Only the end of the message is compared, and the min keeps substr in range when a
            // message is shorter than the tag.
            EXPECT_EQ(message.substr(message.size() - std::min(message.size(), ending.size())), ending) << c.what;
            // The step that failed is the error. What the rollback could not take back follows it
            // as a warning.
            EXPECT_EQ(m_list[i].Code(), i == 0 ? kError : kWarning) << c.what;
        }
        m().UncreateAllObjects(m_list);
    }
}

// A file's "._" sidecar (its resource fork) moves, rolls back and goes with it.
TEST_F(Conflicts, ASidecarFollowsItsFileThroughARolledBackCommit) {
    InstallerTest::WriteText(D("a"), "old a");
    InstallerTest::WriteText(D("._a"), "old fork");
    ASSERT_TRUE(AddFile(1, "a").IsOk());
    ASSERT_TRUE(AddFile(1, "b").IsOk());
    ASSERT_TRUE(m().CreateAllObjects(m_list));
    // The sidecar of a working file is named after the working file and not after the final name:
    // for "a", written as "a.temp", it is "._a.temp".
    const std::string fork = "._" + fs::path(InstallerToSlashes(m().GetWorkingPath(1, P("a")))).filename().string();
    InstallerTest::WriteText(D(fork), "new fork");
    // "b" goes in first; the new fork of "a" can neither be swapped nor
    // take its final name, so everything moves back.
    m_hooks.move = [this, fork, base = m_hooks.move](const std::string& from, const std::string& to) {
        return from == D(fork) && to == D("._a") ? EIO : base(from, to);
    };
    m_hooks.exchange = [this, fork, base = m_hooks.exchange](const std::string& a, const std::string& b) {
        return a == D(fork) ? EIO : base(a, b);
    };
    m().SetHooks(m_hooks);
    EXPECT_FALSE(m().CommitAllObjects(m_list));
    // File and fork must come back as a pair; a new file with an old fork, or the reverse, would
    // be a mixture of two versions.
    EXPECT_EQ(InstallerTest::ReadText(D("a")), "old a");
    EXPECT_EQ(InstallerTest::ReadText(D("._a")), "old fork");
    EXPECT_FALSE(fs::exists(D("b")));
    m().UncreateAllObjects(m_list);
    EXPECT_EQ(Listing(), "._a a ");
}

TEST_F(Conflicts, FailureAfterTheCommitKeepsTheNewFiles) {
    InstallerTest::WriteText(D("f"), "old");
    ASSERT_TRUE(AddFile(1, "f").IsOk());
    ASSERT_TRUE(Commit({{"f", 1}}));
    // After a commit that succeeded this call has nothing to undo, so a later failure of the run
    // can call it without losing the new files.
    m().UncreateAllObjects(m_list);
    EXPECT_EQ(InstallerTest::ReadText(D("f")), "new");
    EXPECT_EQ(Listing(), "f ");
}

TEST_F(Conflicts, PostflightFailureWarnsAndKeeps) {
    StatusList statuses;
    GetInstallerState().passNumber = 0;
    // The callback stands for the phases and fails only postflight. The files are in place by
    // then, so the run answers false but its last status is a warning and nothing is taken back.
    bool ok = InstallerRunPhases(statuses, [](const char* phase) { return std::string(phase) != "postflight"; });
    EXPECT_FALSE(ok);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().Code(), kWarning);
    EXPECT_EQ(statuses.back().Message(), "<FilesMayBeLeftBehind> (InstallerEngine::Install)");
}

// What a failed execute phase leaves: its target still open. The run's end releases it.
TEST_F(Conflicts, AFailedRunReleasesTheTargetItLeftOpen) {
    // The counter is static because a struct declared inside a function cannot use the function's
    // ordinary local variables. It is therefore set to zero again before use.
    static int released = 0;
    struct LeftOpen : FileTarget {
        using FileTarget::FileTarget;
        // Counts the call and passes it on, so the normal release still takes place.
        InstallerStatus ReleaseTarget() override {
            ++released;
            return FileTarget::ReleaseTarget();
        }
    };
    released = 0;
    // The state takes the target over here; the test keeps no pointer and does not delete it.
    SetCurrentRepackTarget(new LeftOpen(ConflictResolution(), UninstallInfo::Default()));
    StatusList statuses;
    EXPECT_FALSE(InstallerRunPhases(statuses, [](const char* phase) { return std::string(phase) != "execute"; }));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(GetInstallerState().currentTarget.load(), nullptr);
    // One the state still holds when it is reset is released too.
    SetCurrentRepackTarget(new LeftOpen(ConflictResolution(), UninstallInfo::Default()));
    GetInstallerState().Reset();
    EXPECT_EQ(released, 2);
}

TEST_F(Conflicts, DeletionNeverFollowsLinks) {
    // The folder behind the links lies outside the install root, so a deletion that went through a
    // link would show up as a lost "keep" file.
    TestSupport::TempDir sentinel;
    InstallerTest::WriteText(sentinel.Path() + "/keep", "keep");
    fs::create_directories(D("d"));
    // One link leads to a folder from inside the tree that is deleted, the other to a file and is
    // deleted by name. Both ways of deleting must remove the link and leave its target.
    fs::create_directory_symlink(sentinel.Path(), D("d/Trash"));
    fs::create_symlink(sentinel.Path() + "/keep", D("link"));
    // A link is a file: a folder cannot be made through it.
    EXPECT_EQ(AddFile(1, "link/x").Code(), kError);
    ASSERT_EQ(m().DeleteFolder(1, P("d")).Code(), kSuccess);
    ASSERT_EQ(m().DeleteFile(1, P("link")).Code(), kSuccess);
    ASSERT_TRUE(Commit({}));
    EXPECT_TRUE(m_list.empty()) << StatusListText(m_list);
    EXPECT_EQ(Listing(), "");
    EXPECT_EQ(InstallerTest::ReadText(sentinel.Path() + "/keep"), "keep");
}

TEST_F(Conflicts, PlantedWorkingNameIsNotWrittenThrough) {
    TestSupport::TempDir sentinel;
    std::string target = sentinel.Path() + "/target";
    InstallerTest::WriteText(target, "precious");
    ASSERT_TRUE(AddFile(1, "f").IsOk());
    ASSERT_EQ(m().GetWorkingPath(1, P("f")), P("f.temp"));
    // The link is put there after the plan has settled on "f.temp" and before the file is made, so
    // the check made while planning cannot have seen it.
    fs::create_symlink(target, D("f.temp"));
    // Commit asks for the working path again after the creation. That matters here, because
    // writing to the name read above would go through the link into the target.
    ASSERT_TRUE(Commit({{"f", 1}}));
    EXPECT_EQ(InstallerTest::ReadText(target), "precious");
    EXPECT_EQ(InstallerTest::ReadText(D("f")), "new");
    // The link is still there at the end, so the run neither wrote through it nor removed
    // something it had not made.
    EXPECT_TRUE(fs::is_symlink(D("f.temp")));
}

// The manager ignores case, so "A" and "a" are one object to it while the disk holds two files.
// One of them is left over and the folder cannot be removed. The commit itself still answers true
// and the leftover is reported as an error in the list.
TEST_F(Conflicts, NamesDifferingInCaseEndInAnErrorNotLoss) {
    fs::create_directories(D("d"));
    InstallerTest::WriteText(D("d/A"), "1");
    InstallerTest::WriteText(D("d/a"), "2");
    ASSERT_EQ(m().DeleteFolder(1, P("d")).Code(), kSuccess);
    ASSERT_TRUE(Commit({}));
    ASSERT_EQ(m_list.size(), 1u);
    EXPECT_EQ(m_list[0].Code(), kError);
    EXPECT_NE(m_list[0].Message().find("(ConflictManager::RemoveObjects)"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(D("d")));
    // The listing is "d d/A " or "d d/a ", depending on which file was deleted, and in both "d/"
    // starts at position 2.
    EXPECT_EQ(Listing().find("d/"), 2u);  // one of the two stays
}

TEST_F(Conflicts, RetriesAndElevation) {
    int elevated = 0;
    // The comma counts the call and then answers that the helper did its work, so a helper asked
    // by mistake would show in the count.
    m_hooks.elevatedRemoveEmptyFolder = [&elevated](const std::string&) { return ++elevated, kElevationDone; };
    m_hooks.move = [](const std::string&, const std::string&) { return EIO; };
    // Each look at the clock moves it on by a second, so the time budget runs out long before the
    // 50 tries do.
    m_hooks.tick = [this] { return m_now += 1000; };
    m().SetHooks(m_hooks);
    // Unknown content keeps a folder: no helper asked, no waiting, false.
    fs::create_directories(D("saves"));
    InstallerTest::WriteText(D("saves/game1"), "x");
    EXPECT_FALSE(m().DeleteWithRetry(P("saves")));
    EXPECT_EQ(elevated, 0);
    EXPECT_EQ(m_slept, 0u);
    EXPECT_FALSE(m().DeleteWithRetry(P("gone")));
    // The time budget (5 s at least) ends the retries before 50 tries.
    InstallerTest::WriteText(D("m"), "x");
    EXPECT_FALSE(m().MoveWithRetry(P("m"), P("m2")));
    EXPECT_LT(m_slept, 100u * 49 * 50 / 2);
    EXPECT_NE(GetInstallLog().Entries().find("Failed to move"), std::string::npos);
}

// A file the streaming storage serves counts as deleted when it cannot be
// removed, and exists even with nothing of it on disk; any other file that
// cannot be removed is retried and fails, and any other missing path fails
// at once.
TEST_F(Conflicts, StreamedFilesCountAsDeleted) {
    const std::string streamed = D("streamed.kvr");
    // No file can be removed in this test, so the outcome depends only on whether the streaming
    // storage serves the path.
    m_hooks.unlinkFile = [](const std::string&) { return EBUSY; };
    // The second name, with a "2" at its end, is never made on disk. It stands for a file that
    // only the storage knows.
    m_hooks.isStreamed = [streamed](const std::string& path) { return path == streamed || path == streamed + "2"; };
    m_hooks.tick = [this] { return m_now += 1000; };
    m().SetHooks(m_hooks);
    InstallerTest::WriteText(streamed, "x");
    InstallerTest::WriteText(D("plain.kvr"), "x");
    EXPECT_TRUE(m().DeleteWithRetry(P("streamed.kvr")));
    // No wait at all: a streamed file that cannot be removed is accepted at the first failure and
    // not retried.
    EXPECT_EQ(m_slept, 0u);
    EXPECT_TRUE(m().DeleteWithRetry(P("streamed.kvr2")));
    EXPECT_FALSE(m().DeleteWithRetry(P("gone.kvr")));
    EXPECT_EQ(m_slept, 0u);
    EXPECT_FALSE(m().DeleteWithRetry(P("plain.kvr")));
    EXPECT_GT(m_slept, 0u);
    EXPECT_NE(GetInstallLog().Entries().find("Failed to delete " + P("plain.kvr")), std::string::npos)
        << GetInstallLog().Entries();
}

TEST_F(Conflicts, Strategies) {
    fs::create_directories(D("d"));
    InstallerTest::WriteText(D("d/x"), "x");
    InstallerTest::WriteText(D("f"), "x");
    struct Case {
        const char* what;
        InstallerStatus status;
        int code;
        int detail;
    } cases[] = {
        {"folder warn", AddFolder(1, "d", kConflictWarn), kWarning, kDetailNone},
        {"folder already", AddFolder(1, "d", kConflictAlreadyInstalled), kError, kDetailNone},
        {"folder overlay", AddFolder(1, "d", kConflictOverlayFolders), kSuccess, kDetailNone},
        {"file already", AddFile(1, "f", kConflictAlreadyInstalled), kError, kDetailOpen},
        {"file overlay", AddFile(1, "f", kConflictOverlayFolders), kSuccess, kDetailNone},  // already being written
        {"file where a folder is", AddFile(1, "d"), kError, kDetailGeneral},
        {"new folder warn", AddFolder(1, "e", kConflictWarn), kSuccess, kDetailNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.Code(), c.code) << c.what << ": " << c.status.Message();
        EXPECT_EQ(c.status.DetailCode(), c.detail) << c.what;
    }
    // The same call succeeded in pass 1, where the file was already being written. In pass 2 that
    // no longer holds, and a strategy meant for folders is an error for an existing file.
    EXPECT_EQ(AddFile(2, "f", kConflictOverlayFolders).Code(), kError);
    // Replace erases what the folder held, and says so.
    InstallerStatus erased = AddFolder(2, "d");
    EXPECT_EQ(erased.Code(), kWarning);
    EXPECT_NE(erased.Message().find("<FolderContentsWillBeErased>"), std::string::npos);
    // A file added before the replace in the same pass cannot be erased by it.
    ASSERT_TRUE(AddFile(3, "d/y").IsOk());
    // The order within a pass decides: this replace would erase a file the pass has just planned,
    // so it is refused.
    EXPECT_NE(AddFolder(3, "d").Message().find("is being created and deleted in the same pass"), std::string::npos);
    // The other order is fine: the file replaces the removal.
    ASSERT_EQ(AddFolder(4, "d").Code(), kWarning);
    EXPECT_TRUE(AddFile(4, "d/x").IsOk());

    ConflictResolution r;
    // The text before the slash is the strategy and the text after it the message to show.
    EXPECT_TRUE(ConflictResolution::Parse(r, "replace/keep it").IsOk());
    EXPECT_EQ(r.strategy, kConflictReplace);
    EXPECT_EQ(r.message, "keep it");
    ConflictResolution fresh;
    // Strategy names are matched with their case. A name that is not known leaves the resolution
    // at its default, which is to warn.
    EXPECT_EQ(ConflictResolution::Parse(fresh, "Replace").Code(), kError);
    EXPECT_EQ(fresh.strategy, kConflictWarn);
}

TEST_F(Conflicts, DeletionsAndEmptiness) {
    fs::create_directories(D("d"));
    InstallerTest::WriteText(D("d/x"), "x");
    bool empty = true;
    ASSERT_TRUE(m().CheckFolderEmpty(1, P("d"), empty).IsOk());
    EXPECT_FALSE(empty);
    // This only records the deletion; "x" is still on disk when the folder is asked about again.
    // The second answer is "empty" because the check counts the plan as well as the disk.
    ASSERT_TRUE(m().DeleteFile(1, P("d\\x")).IsOk());
    ASSERT_TRUE(m().CheckFolderEmpty(1, P("d"), empty).IsOk());
    EXPECT_TRUE(empty);
    // Deleting what is not there is a warning, for files and folders alike, while deleting a
    // folder as if it were a file is an error.
    EXPECT_EQ(m().DeleteFile(1, P("missing")).Code(), kWarning);
    EXPECT_EQ(m().DeleteFile(1, P("d")).Code(), kError);
    ASSERT_TRUE(AddFile(1, "n").IsOk());
    EXPECT_NE(m().DeleteFile(1, P("n")).Message().find("same pass"), std::string::npos);
    EXPECT_EQ(m().DeleteFolder(1, P("none")).Code(), kWarning);
}

TEST_F(Conflicts, ChangeSets) {
    InstallerTest::WriteText(D("old"), "x");
    InstallerTest::WriteText(D("gone"), "x");
    fs::create_directories(D("kept"));
    ASSERT_TRUE(AddFile(1, "new").IsOk());
    ASSERT_TRUE(AddFile(2, "new").IsOk());
    ASSERT_TRUE(AddFile(1, "old").IsOk());
    // "brief" is added in pass 1 and deleted in pass 2 without having been on disk before, so the
    // two cancel out and it must not appear in any of the three file sets.
    ASSERT_TRUE(AddFile(1, "brief").IsOk());
    ASSERT_TRUE(m().DeleteFile(2, P("brief")).IsOk());
    ASSERT_TRUE(m().DeleteFile(1, P("gone")).IsOk());
    // The folder stands already, yet it is counted among the added ones, unlike a file, which
    // would be listed as replaced.
    ASSERT_EQ(AddFolder(1, "kept", kConflictOverlayFolders).Code(), kSuccess);
    ChangeSets sets;
    // The sets are worked out from the recorded plan; nothing has been created or committed at
    // this point.
    m().CheckBalance(true, sets);
    EXPECT_EQ(sets.addedFiles.count(P("new")), 1u);
    EXPECT_EQ(sets.replacedFiles.count(P("old")), 1u);
    EXPECT_EQ(sets.removedFiles.count(P("gone")), 1u);
    EXPECT_EQ(sets.addedFolders.count(P("kept")), 1u);
    for (const auto* c : {&sets.addedFiles, &sets.replacedFiles}) EXPECT_EQ(c->count(P("brief")), 0u);
    EXPECT_EQ(sets.removedFiles.count(P("brief")), 0u);
    EXPECT_NE(m().DumpKnownObjects().find("fileWillBeReplacedByFile"), std::string::npos);
}

TEST_F(Conflicts, NewFolderMergesIntoOneMadeMeanwhile) {
    ASSERT_TRUE(AddFile(1, "d/f").IsOk());
    ASSERT_TRUE(m().CreateAllObjects(m_list));
    // When the plan was made "d" was missing, so the run made a new folder for it. Now the name is
    // taken, and the commit has to move the file into the folder that stands there and keep what
    // it holds.
    fs::create_directories(D("d"));
    InstallerTest::WriteText(D("d/other"), "someone else's");
    InstallerTest::WriteText(InstallerToSlashes(m().GetWorkingPath(1, P("d\\f"))), "new");
    ASSERT_TRUE(m().CommitAllObjects(m_list));
    EXPECT_EQ(Listing(), "d d/f d/other ");
}

// Below a folder found missing the plan asks the disk no more, but only
// for the spelling it looked up and only until the run makes something:
// what stands there then, or under a name differing in case, is seen.
TEST_F(Conflicts, BelowAMissingFolderTheDiskIsAskedOnlyWhenItMayHaveChanged) {
    fs::create_directories(D("d"));
    InstallerTest::WriteText(D("d/x"), "old");
    // The first row plans into a folder that is missing and stays so. In the second "D" is missing
    // but "d" is not, and the answer for one spelling must not hide "d\x". In the third the folder
    // appears only after the run has made its objects, when earlier answers no longer count.
    struct Case {
        const char* name;
        const char* planned;  // added first
        const char* asked;
        bool createFirst;  // the run's objects made before the question
        const char* made;  // put on disk before the question
        ObjectKind expected;
    } cases[] = {
        {"a new folder's file", "new/f", "new\\g", false, "", kKindNothing},
        {"the folder spelt otherwise on disk", "D/y", "d\\x", false, "", kKindFile},
        {"made after the run's objects", "late/f", "late\\g", true, "late/g", kKindFile},
    };
    for (const Case& c : cases) {
        // Forgets the plan and what was learnt about missing folders, so a row cannot pass on the
        // strength of the one before.
        m().Clear();
        ASSERT_TRUE(AddFile(1, c.planned).IsOk()) << c.name;
        if (c.createFirst) {
            ASSERT_TRUE(m().CreateAllObjects(m_list)) << c.name;
        }
        if (*c.made) {
            fs::create_directories(fs::path(D(c.made)).parent_path());
            InstallerTest::WriteText(D(c.made), "theirs");
        }
        EXPECT_EQ(m().GetPriorObjectKind(1, P(c.asked)), c.expected) << c.name;
    }
}

// A folder kept open from one place to the next must follow whatever the
// run does to its name: a write by name lands in what bears the name now.
TEST_F(Conflicts, HeldFolderFollowsTheNameItWasReachedBy) {
    fs::create_directories(D("a"));
    // Each place is looked up anew from its path, so whatever goes stale is in the folders held
    // open and not in an old location kept by the test.
    auto at = [this](const std::string& rel) { return m().Locate(D(rel)); };
    auto make = [&](const std::string& rel) { return ConflictDisk::CreateExclusive(at(rel)); };
    ConflictDisk::HeldFolders held;
    // The first write opens "a", and that folder is then moved away and a new one made in its
    // place. "two" must land in the new folder and not in the one now called "moved".
    ASSERT_EQ(make("a/one"), 0);
    ASSERT_EQ(ConflictDisk::MoveNoReplace(at("a"), at("moved")), 0);
    ASSERT_EQ(ConflictDisk::MakeFolder(at("a")), 0);
    ASSERT_EQ(make("a/two"), 0);
    // The swap brings the first folder, with "one" in it, back to the name "a" and sends the one
    // with "two" to "moved". So "three" must join "one".
    ASSERT_EQ(ConflictDisk::Exchange(at("a"), at("moved")), 0);
    ASSERT_EQ(make("a/three"), 0);
    // Removing "moved" takes "two" along and must not disturb "a", where "four" still has to
    // arrive. Removing "a" itself then clears "one", "three" and "four", so "five" starts in an
    // empty folder.
    ASSERT_TRUE(ConflictDisk::RemoveTree(at("moved"), 2));
    ASSERT_EQ(make("a/four"), 0);
    ASSERT_TRUE(ConflictDisk::RemoveTree(at("a"), 2));
    ASSERT_EQ(ConflictDisk::MakeFolder(at("a")), 0);
    ASSERT_EQ(make("a/five"), 0);
    // Moved by other means (the elevated helper, say), then forgotten.
    fs::rename(D("a"), D("gone"));
    // The rename just above did not go through the disk layer, which cannot know that "a" is now
    // "gone". Without this call the next write could land in the renamed folder.
    ConflictDisk::Forget(at("a"));
    fs::create_directories(D("a/sub"));
    ASSERT_EQ(make("a/sub/six"), 0);
    ASSERT_EQ(ConflictDisk::MoveNoReplace(at("a"), at("gone/a")), 0);
    // A link where a held folder was, out of the install, is never followed.
    std::string away = m_home.Dir().Path() + "/away";
    // The folder outside has a "sub" of its own, so the path through the link is complete and the
    // write would succeed if the link were followed.
    fs::create_directories(away + "/sub");
    fs::create_directory_symlink(away, D("a"));
    EXPECT_NE(make("a/sub/seven"), 0);
    EXPECT_FALSE(fs::exists(away + "/sub/seven"));
    fs::remove(D("a"));
    // What is left tells where each write went: "five" moved along with the folder renamed to
    // "gone", and "six" came there with the second "a". The earlier files went with the trees that
    // were removed.
    EXPECT_EQ(Listing(), "gone gone/a gone/a/sub gone/a/sub/six gone/five ");
}

// The desktop among the roots is read once, and again for the next run.
TEST_F(Conflicts, ANewRunReadsTheDesktopAgain) {
    // Two folder names that differ from each other and from the English one show that the root
    // comes from the environment and not from a fixed name.
    std::string first = m_home.Dir().Path() + "/Bureau", second = m_home.Dir().Path() + "/Schreibtisch";
    auto hasRoot = [](const std::string& folder) {
        std::vector<std::string> roots = InstallerAllowedRoots();
        return std::find(roots.begin(), roots.end(), InstallerToBackslashes(folder)) != roots.end();
    };
    {
        TestSupport::ScopedEnv desktop("XDG_DESKTOP_DIR", first.c_str());
        // The value is read once and then kept, so the manager is cleared after the variable
        // changes. Without this the roots could still hold a desktop read earlier.
        m().Clear();
        EXPECT_TRUE(hasRoot(first));
    }
    TestSupport::ScopedEnv desktop("XDG_DESKTOP_DIR", second.c_str());
    m().Clear();
    EXPECT_TRUE(hasRoot(second));
    // The new desktop replaces the old one; a root left over from the last run would let this run
    // write where it should not.
    EXPECT_FALSE(hasRoot(first));
}

}  // namespace
