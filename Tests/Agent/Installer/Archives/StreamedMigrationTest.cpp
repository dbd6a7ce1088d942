// The steps of a migration in place that need no server: which gaps of a
// layout are zeroed and which planned entries are queued (through the real
// job pipeline into a recording target), which ranges of a real partial file
// are marked present, and when a file counts as migrated already.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Archives/StreamedExecution.h"
#include "Agent/Installer/Archives/StreamedLayout.h"
#include "Agent/Installer/Archives/StreamingKVRTarget.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Streaming/Manifest/ManifestItems.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace {

using namespace Agent::Installer;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;  // offset, length

// Zero writes coalesced into ranges; the sizes every job opened the target with.
class RecordingTarget : public RepackTarget {
public:
    // No conflict is resolved and nothing is uninstalled in these tests, so the base gets default
    // objects.
    RecordingTarget() : RepackTarget(ConflictResolution(), UninstallInfo::Default()) {}
    bool IsFlat() override { return true; }
    bool IsStreaming() override { return true; }
    InstallerStatus ConflictCheckFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus ConflictCheckTarget() override { return InstallerStatus(); }
    InstallerStatus Open(const std::string&, const std::string&, std::uint32_t size, const std::string&, std::uint32_t,
                         HKFile& file) override {
        // The lock guards both vectors against jobs that reach the target from different threads.
        // The tests read them without it, which is sound only after DrainJobs has returned.
        std::lock_guard<std::mutex> hold(mutex);
        opened.push_back(size);
        // Jobs get a null handle, so Write cannot tell them apart and records ranges by offset
        // alone.
        file = nullptr;
        return InstallerStatus();
    }
    InstallerStatus Write(HKFile, const void*, std::uint32_t count, std::int64_t offset) override {
        std::lock_guard<std::mutex> hold(mutex);
        // A write joins the last range only when it starts exactly at that range's end. After {32,
        // 68}, which ends at 100, a write at 110 opens a new range. Writes that arrive out of
        // order would stay apart, so the expected ranges also assume ascending offsets.
        if (!zeros.empty() && zeros.back().first + zeros.back().second == offset) {
            zeros.back().second += count;
        } else {
            zeros.emplace_back(offset, count);
        }
        return InstallerStatus();
    }
    InstallerStatus Close(HKFile) override { return InstallerStatus(); }
    InstallerStatus Abort(HKFile) override { return InstallerStatus(); }
    InstallerStatus PreflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus PostflightFile(const std::string&) override { return InstallerStatus(); }
    InstallerStatus ReleaseTarget() override { return InstallerStatus(); }
    InstallerStatus SetKVRVersion(std::uint32_t v) override {
        // The version is noted before a refusal too. With refuseVersion set, the base class
        // answers, and ATargetThatTakesNoVersionChangesNothing relies on that answer being an
        // error.
        version = v;
        return refuseVersion ? RepackTarget::SetKVRVersion(v) : InstallerStatus();
    }
    double GetDurationFactor() override { return 6.0; }
    double GetDiskSpaceFactor() override { return 1.0; }

    bool refuseVersion = false;
    std::uint32_t version = 0;
    std::mutex mutex;
    Ranges zeros;
    // One element per Open, so its length counts the jobs, while zeros counts the merged ranges.
    std::vector<std::uint32_t> opened;
};

// The planned entries handed to the pipeline: offset and the gap after it.
Ranges& Submitted() {
    // A plan builder is a plain function pointer and cannot carry the fixture, so its record lives
    // in a static. It outlasts each test, which is why SetUp and every walk case clear it.
    static Ranges submitted;
    return submitted;
}

InstallerStatus RecordPlanned(HKArchive, std::uint32_t, InstallerJobController&, const RepackSource&,
                              const RepackDestination& to, const RepackJobInfo& info) {
    // Nothing is queued here and the target is not touched, so a planned entry adds neither an
    // opened size nor a zero range. The padding is the gap that WalkLayout leaves to the entry's
    // own job.
    Submitted().emplace_back(info.offset, to.padding);
    return InstallerStatus();
}

std::uint32_t InodeOf(const std::string& path) {
    // Manifest items are keyed by inode, not by path. A file has to exist before it is listed, and
    // one that is deleted and made again has to be listed again.
    return Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(path.c_str()));
}

// Fixture that drives single steps of one OpenRepackTarget. Tests fill its layout and plan by hand
// through Add and Plan, or put a partial file and a manifest item in place, then call one step and
// look at what reached the recording target, the file's trailer and bit field, or the manifest.
class MigrationSteps : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        Submitted().clear();
        // The walk's jobs write to the current repack target, a global pointer, so it has to be
        // set before any step runs. It points into this fixture, so TearDown has to clear it
        // again.
        SetCurrentRepackTarget(&m_target);
        BeginJobsForExecute();
        // The operation is filled in field by field, without Create and its attributes, as these
        // steps need no more than this.
        m_op.type = RepackTypeMigrateKVR;
        m_op.size = 1 << 20;
        m_op.installDuration = 1.0f;
        m_folder = m_home.Dir().Path() + "/inst";
        EXPECT_TRUE(Tarnwell::File::CreateDirectory(m_folder.c_str(), true));
        // The installer's state holds paths with backslashes and a closing one, while the steps
        // under test are handed paths with slashes.
        GetInstallerState().installLocation = InstallerToBackslashes(m_folder) + "\\";
    }
    void TearDown() override {
        // The opener is global too. Left in place, the failing one from
        // TheFileIsPreparedForTheNegatedNewVersion would reach later tests.
        SetStreamedArchiveOpener(nullptr);
        SetCurrentRepackTarget(nullptr);
        // An inode can be given out again after its file is deleted, so an item left behind could
        // name some later test's file.
        Tarnwell::Streaming::Manifests::DestroyManifestSet();
        CleanInstaller::TearDown();
    }
    void Add(std::uint64_t offset, std::uint64_t length, std::int32_t kind) {
        // The layout is keyed by offset, and emplace keeps the first entry for a key. A test that
        // gave one offset twice would silently lose the second entry.
        m_op.layout.emplace(offset, LayoutEntry{length, kind});
        m_op.plannedStoredBytes += length;
    }
    void Plan(std::uint64_t offset) {
        // The layout's kind alone does not queue an entry: WalkLayout needs this record as well. A
        // LayoutPlanned entry without one counts as already present.
        PlanRecord record;
        record.planOffset = offset;
        record.planBuilder = &RecordPlanned;
        m_op.plan.emplace(offset, record);
    }
    // A partial file of `size` bytes of `version`, every chunk missing, that
    // the manifest names (active, with its size and version 2) when `listed`.
    std::string StreamedFile(std::int64_t size, bool listed, std::int32_t version = 2, std::int64_t listedSize = -1) {
        const std::string path = m_folder + "/game.kvr";
        EXPECT_TRUE(InstallerTest::MakeStreamedFile(path, static_cast<std::uint64_t>(size), version));
        // A listedSize below zero means the file's own size. StreamedFile(20000, true, 1, 81920)
        // makes a file of 20000 bytes at version 1 that the manifest wants at 81920 bytes and
        // version 2.
        if (listed) List(path, listedSize < 0 ? size : listedSize);
        return path;
    }
    static void List(const std::string& path, std::int64_t size) {
        Tarnwell::Streaming::Manifests::FileItem item("game");
        item.size = size;
        item.fileversion = 2;
        // The inode is looked up at this point, so the file must have been written by now.
        Tarnwell::Streaming::Manifests::GetManifestSet()->SetFileItem(InodeOf(path), item);
    }
    // (data size, version) of the file's trailer.
    static std::pair<std::int64_t, std::int32_t> Trailer(const std::string& path) {
        const std::string bytes = InstallerTest::ReadText(path);
        // The pair for "no trailer". No test expects a size of -1, so a missing trailer fails the
        // comparison instead of passing by chance.
        std::pair<std::int64_t, std::int32_t> out{-1, 0};
        // The length is tested first because size() - 24 would wrap around on a shorter file. The
        // mark stands 24 bytes before the end, the version (4 bytes) 16 before it and the data
        // size (8 bytes) 12 before it.
        if (bytes.size() < 24 || bytes.compare(bytes.size() - 24, 4, "ptv3") != 0) return out;
        std::memcpy(&out.second, bytes.data() + bytes.size() - 16, 4);
        std::memcpy(&out.first, bytes.data() + bytes.size() - 12, 8);
        return out;
    }
    // An archive of two entries at `path`, its bytes made the data of a
    // partial file of `version` (every chunk missing unless `present`);
    // answers the data size.
    static std::int64_t ArchiveAsPartialFile(const std::string& path, std::int32_t version, bool present) {
        // Later cases use the same path, so the partial file left by the one before is removed and
        // the archive starts from nothing.
        std::remove(path.c_str());
        HKArchive archive = 0;
        EXPECT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &archive, nullptr));
        for (const char* name : {"Data\\a.txt", "Data\\b.txt"}) {
            HKFile entry = nullptr;
            EXPECT_TRUE(KFileCreateFile(archive, name, 5, 0, &entry));
            // name + 5 skips "Data\" and leaves "a.txt" or "b.txt", so each entry's content is its
            // own five-letter name. The keptStoredSize of 5 checked later comes from here.
            EXPECT_TRUE(KFileWriteFile(entry, name + 5, 5));
            KFileCloseUnwritten(entry);
        }
        EXPECT_TRUE(KFileCloseArchive(archive));
        // Measured once the archive is closed and before the trailer is added, so this is the
        // length of the data and not of the finished file.
        const std::int64_t size = static_cast<std::int64_t>(InstallerTest::ReadText(path).size());
        Tarnwell::File::FileHandle handle = nullptr;
        EXPECT_TRUE(Tarnwell::File::OpenFile(
            path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeWrite | Tarnwell::File::kModeMustExist,
            &handle));
        // The first flag is true here alone, where the file has no trailer yet. The helpers that
        // open an existing partial file pass false.
        Tarnwell::Storage::PartialFile* partial = Tarnwell::Storage::OpenPartialFile(handle, true, true);
        EXPECT_NE(partial, nullptr);
        if (partial != nullptr) {
            // Version and marks are set before RebuildHeader, so that the header it writes carries
            // them.
            partial->fileVersion = version;
            if (present) partial->MarkAvailable(0, size);
            EXPECT_TRUE(partial->RebuildHeader());
            delete partial;
        }
        EXPECT_TRUE(Tarnwell::File::CloseFile(handle));
        return size;
    }
    // A failed ASSERT here leaves this helper and not the test that called it, so callers check
    // the result themselves.
    static void MarkPresent(const std::string& path, std::int64_t offset, std::int64_t length) {
        Tarnwell::File::FileHandle handle = nullptr;
        ASSERT_TRUE(Tarnwell::File::OpenFile(
            path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeWrite | Tarnwell::File::kModeMustExist,
            &handle));
        Tarnwell::Storage::PartialFile* partial = Tarnwell::Storage::OpenPartialFile(handle, false, true);
        ASSERT_NE(partial, nullptr);
        partial->MarkAvailable(offset, length);
        // The marks have to be in the file before the object goes: Present opens the file anew and
        // sees only what was written.
        partial->FlushDirty();
        delete partial;
        EXPECT_TRUE(Tarnwell::File::CloseFile(handle));
    }
    // Which of [offset, offset + length) the file's bit field holds.
    static bool Present(const std::string& path, std::int64_t offset, std::int64_t length) {
        Tarnwell::File::FileHandle handle = nullptr;
        EXPECT_TRUE(Tarnwell::File::OpenFile(path.c_str(), Tarnwell::File::kModeRead | Tarnwell::File::kModeMustExist,
                                             &handle));
        Tarnwell::Storage::PartialFile* partial = Tarnwell::Storage::OpenPartialFile(handle, false, false);
        // A file that cannot be opened as a partial file counts as not present, and deleting the
        // null pointer afterwards does nothing.
        const bool present = partial != nullptr && partial->IsAvailable(offset, length);
        delete partial;
        EXPECT_TRUE(Tarnwell::File::CloseFile(handle));
        return present;
    }

    RecordingTarget m_target;
    OpenRepackTarget m_op;
    std::string m_folder;
};

TEST_F(MigrationSteps, TheWalkZeroesTheGapsAndQueuesThePlannedEntries) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::int32_t>>> layout;
        std::vector<std::uint64_t> planned;  // offsets with a plan record
        Ranges zeros;
        Ranges submitted;       // offset, gap
        std::size_t zeroFills;  // jobs opened
    };
    // A gap runs from an entry's offset plus length to the next offset. A kept entry at 100 with
    // 50 bytes ends at 150, so a next entry at 151 gives {150, 1}. A boundary has length 0, so the
    // one at 32 owns everything up to 100, that is 68 bytes. In the overlapping case 150 lies
    // beyond 120, and an unsigned subtraction would wrap to a huge gap. The last boundary has no
    // successor and adds nothing.
    const Case cases[] = {
        {"two adjacent kept entries and the last boundary",
         {{100, {50, LayoutKept}}, {150, {30, LayoutKept}}, {180, {0, LayoutBoundary}}},
         {},
         {},
         {},
         0},
        {"a gap of one byte after a kept entry",
         {{100, {50, LayoutKept}}, {151, {30, LayoutKept}}, {181, {0, LayoutBoundary}}},
         {},
         {{150, 1}},
         {},
         1},
        {"the gap after an unplanned entry",
         {{100, {50, LayoutUnplanned}}, {180, {10, LayoutKept}}, {190, {0, LayoutBoundary}}},
         {},
         {{150, 30}},
         {},
         1},
        {"the header's boundary before the first entry and the last entry's gap",
         {{32, {0, LayoutBoundary}}, {100, {10, LayoutKept}}, {110, {0, LayoutBoundary}}, {200, {0, LayoutBoundary}}},
         {},
         {{32, 68}, {110, 90}},
         {},
         2},
        {"a planned entry takes its gap along",
         {{100, {50, LayoutPlanned}}, {160, {10, LayoutPlanned}}, {170, {0, LayoutBoundary}}},
         {100, 160},
         {},
         {{100, 10}, {160, 0}},
         0},
        {"a planned entry already present queues nothing, not even its gap",
         {{100, {50, LayoutPlanned}}, {160, {10, LayoutKept}}, {170, {0, LayoutBoundary}}},
         {},
         {},
         {},
         0},
        {"overlapping entries leave no gap",
         {{100, {50, LayoutKept}}, {120, {10, LayoutUnplanned}}, {130, {0, LayoutBoundary}}},
         {},
         {},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is emptied between cases. A zero range left over could even merge with the
        // first write of the next case.
        m_op.layout.clear();
        m_op.plan.clear();
        m_op.plannedStoredBytes = 0;
        m_target.zeros.clear();
        m_target.opened.clear();
        Submitted().clear();
        for (const auto& e : c.layout) Add(e.first, e.second.first, e.second.second);
        for (std::uint64_t offset : c.planned) Plan(offset);
        ASSERT_FALSE(m_op.WalkLayout().IsError());
        // WalkLayout only queues the zero fills. Draining waits for them, so what follows reads
        // finished results.
        ASSERT_FALSE(GetInstallerEngine().DrainJobs(false).IsError());
        EXPECT_EQ(m_target.zeros, c.zeros);
        EXPECT_EQ(Submitted(), c.submitted);
        // Checked besides the ranges, because a gap filled by several jobs would merge into the
        // same range and go unnoticed.
        EXPECT_EQ(m_target.opened.size(), c.zeroFills);
    }
}

TEST_F(MigrationSteps, AnEmptyLayoutQueuesNothing) {
    EXPECT_TRUE(m_op.WalkLayout().IsOk());
    // No file exists at this path and the manifest does not name it, yet the answer is Ok: having
    // nothing to mark is no error.
    EXPECT_TRUE(m_op.MarkKeptRanges(m_folder + "/none.kvr").IsOk());
    EXPECT_TRUE(m_target.opened.empty());
}

TEST_F(MigrationSteps, OnlyKeptEntriesAreMarkedPresentAndTheItemStaysActive) {
    // Five chunks of 16384 bytes, as the bit field records presence by whole chunks.
    const std::int64_t size = 5 * 16384;
    const std::string path = StreamedFile(size, true);
    Add(0, 16384 + 100, LayoutKept);  // the first chunk whole, the second in part
    // Chunk 1 covers 16384 to 32768. The kept entry ends inside it at 16484 and this one fills the
    // rest, so marking the chunk would claim bytes that still have to be streamed.
    Add(16384 + 100, 16384 - 100, LayoutUnplanned);
    Add(2 * 16384, 2 * 16384, LayoutKept);
    // A planned entry's bytes are written later by its job, so chunk 4 has to stay missing for
    // now.
    Add(4 * 16384, 16384, LayoutPlanned);
    ASSERT_TRUE(m_op.MarkKeptRanges(path).IsOk());
    EXPECT_TRUE(Present(path, 0, 16384));
    EXPECT_FALSE(Present(path, 16384, 16384)) << "a chunk shared with an unplanned entry stays missing";
    EXPECT_TRUE(Present(path, 2 * 16384, 2 * 16384));
    EXPECT_FALSE(Present(path, 4 * 16384, 16384));
    EXPECT_NE(Tarnwell::Streaming::Manifests::GetManifestSet()->FindFile(InodeOf(path)), nullptr);
}

TEST_F(MigrationSteps, AFileTheManifestDoesNotNameIsNotMarked) {
    const std::string path = StreamedFile(2 * 16384, false);
    Add(0, 2 * 16384, LayoutKept);
    // The whole file is kept, so the missing manifest item is the one reason that nothing gets
    // marked, and it is no error.
    EXPECT_TRUE(m_op.MarkKeptRanges(path).IsOk());
    EXPECT_FALSE(Present(path, 0, 16384));
}

TEST_F(MigrationSteps, AFileIsMigratedWhenItsTrailerHoldsTheManifestsSizeAndVersion) {
    const std::string path = StreamedFile(40000, true);
    // This points into the manifest set. The cases change the item in place and leave the file's
    // trailer at 40000 bytes and version 2.
    Tarnwell::Streaming::Manifests::FileItem* item =
        Tarnwell::Streaming::Manifests::GetManifestSet()->FindFile(InodeOf(path));
    ASSERT_NE(item, nullptr);
    struct Case {
        std::int64_t size;
        std::int32_t version;
        bool complete;
    } cases[] = {{40000, 2, true}, {40000, -2, false}, {40000, 3, false}, {40001, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.version));
        item->size = c.size;
        item->fileversion = c.version;
        EXPECT_EQ(m_op.IsMigrationComplete(path), c.complete);
        // The check must not drop the item, or the item pointer would dangle in the next round.
        EXPECT_NE(Tarnwell::Streaming::Manifests::GetManifestSet()->FindFile(InodeOf(path)), nullptr);
    }
    EXPECT_FALSE(m_op.IsMigrationComplete(m_folder + "/missing.kvr"));
}

// The file is made ready for the new version before its tables are fetched
// (here the fetch always fails): an older file is cut to the new size with
// every chunk missing, a migration that stopped keeps what it had, and an
// empty file is made at full size.
TEST_F(MigrationSteps, TheFileIsPreparedForTheNegatedNewVersion) {
    const std::int64_t size = 5 * 16384;
    struct Case {
        const char* name;
        std::function<std::string()> arrange;
        bool upgrade;
        std::uint64_t installed;  // what installedBytes grows by
        bool chunkKept;           // the chunk present before stays present
        bool fresh = false;       // preallocated: the trailer comes with the first streamed open
    };
    // The old file's whole length, its trailer included. An upgrade adds the new data size minus
    // this length to installedBytes, so the empty file adds the full 81920.
    const std::uint64_t oldLength = StreamedFileLength(20000);
    const Case cases[] = {
        {"an older, smaller version", [&] { return StreamedFile(20000, true, 1, size); }, true,
         static_cast<std::uint64_t>(size) - oldLength, false},
        {"the same outside an upgrade", [&] { return StreamedFile(20000, true, 1, size); }, false, 0, false},
        {"a migration that stopped half way",
         [&] {
             const std::string path = StreamedFile(size, true, -2);
             MarkPresent(path, 16384, 16384);
             // Proves that the chunk was there beforehand, so that finding it after the migration
             // step means it was kept.
             EXPECT_TRUE(Present(path, 16384, 16384));
             return path;
         },
         true, 0, true},
        {"an empty file",
         [&] {
             const std::string path = m_folder + "/game.kvr";
             InstallerTest::WriteText(path, "");
             // Listed after the write, since the item needs the inode of the file just made.
             List(path, size);
             return path;
         },
         true, static_cast<std::uint64_t>(size), false, true},
    };
    // With an opener that fails, OpenMigrateKVR does all its preparation and then stops, which
    // leaves the prepared file to be looked at without a server.
    SetStreamedArchiveOpener([](const char*, std::int32_t, std::uint32_t, HKArchive*) { return false; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The step leaves its item at version -2, so each case lists a fresh one at version 2.
        Tarnwell::Streaming::Manifests::DestroyManifestSet();
        GetConditions().Set("UpgradeInstall", c.upgrade);
        GetInstallerState().installedBytes = 0;
        const std::string path = c.arrange();
        HKArchive handle = 0;
        const InstallerStatus s = m_op.OpenMigrateKVR(path, handle);
        EXPECT_NE(s.Message().find("(OpenRepackTarget::Execute)"), std::string::npos) << s.Message();
        EXPECT_EQ(handle, 0u);
        // The two versions part here: the target is told 2 for its release, while the manifest
        // item and the trailer hold -2, the sign of a file still being filled.
        EXPECT_EQ(m_target.version, 2u) << "the target finishes with the positive version";
        EXPECT_EQ(Tarnwell::Streaming::Manifests::GetManifestSet()->FindFile(InodeOf(path))->GetFileVersion(), -2);
        // The preallocated file has no trailer and so no bit field to read, which leaves its
        // length as the one thing to compare.
        if (c.fresh) {
            EXPECT_EQ(InstallerTest::ReadText(path).size(), StreamedPreallocationLength(size));
        } else {
            EXPECT_EQ(Trailer(path), std::make_pair(size, -2));
            EXPECT_EQ(InstallerTest::ReadText(path).size(), StreamedFileLength(size));
        }
        EXPECT_EQ(GetInstallerState().installedBytes, c.installed);
        if (!c.fresh) {
            EXPECT_EQ(Present(path, 16384, 16384), c.chunkKept);
        }
    }
}

TEST_F(MigrationSteps, ATargetThatTakesNoVersionChangesNothing) {
    const std::string path = StreamedFile(20000, true, 1, 5 * 16384);
    m_target.refuseVersion = true;
    HKArchive handle = 0;
    EXPECT_TRUE(m_op.OpenMigrateKVR(path, handle).IsError());
    // The refusal has to come before the file is cut: its trailer still has the old 20000 bytes
    // and version 1.
    EXPECT_EQ(Trailer(path), std::make_pair(std::int64_t(20000), 1));
}

TEST_F(MigrationSteps, WithoutAManifestItemTheOpenFails) {
    HKArchive handle = 0;
    const InstallerStatus s = m_op.OpenMigrateKVR(m_folder + "/game.kvr", handle);
    EXPECT_TRUE(s.IsError());
    EXPECT_EQ(s.DetailCode(), kDetailOpen);
    // The message names OpenMigrateKVR, not Execute as in the failed fetch above, so the two
    // failures can be told apart.
    EXPECT_NE(s.Message().find("(OpenRepackTarget::OpenMigrateKVR)"), std::string::npos) << s.Message();
    EXPECT_EQ(handle, 0u);
}

// The streamed target writes the version it was filled for at its release,
// but only when every job it waited for succeeded: a file whose jobs failed
// keeps the negated version and is migrated again next time.
TEST_F(MigrationSteps, TheReleaseWritesThePositiveVersionOnlyAfterJobsThatSucceeded) {
    for (bool jobFailed : {false, true}) {
        SCOPED_TRACE(jobFailed);
        Tarnwell::Streaming::Manifests::DestroyManifestSet();
        const std::string path = m_folder + "/game.kvr";
        const std::int64_t size = ArchiveAsPartialFile(path, -2, false);
        List(path, size);

        auto* target = new StreamingKVRTarget(InstallerToBackslashes(path), ConflictResolution(), nullptr);
        // The version has to be known before the release, which is what writes it into the
        // trailer.
        ASSERT_FALSE(target->SetKVRVersion(2).IsError());
        HKFile stream = nullptr;
        ASSERT_FALSE(target->Open("x", "", 0, "", 0, stream).IsError());
        // One error in the state's queue is what a failed job leaves behind. It is pushed before
        // ReleaseTarget, which has to find it there.
        if (jobFailed) GetInstallerState().statusQueue.Push(InstallerStatus::Error("a job failed"));
        EXPECT_EQ(target->ReleaseTarget().IsError(), jobFailed);
        // On success the trailer goes from -2 to 2. On failure it stays at -2, and the size is the
        // same either way.
        EXPECT_EQ(Trailer(path), std::make_pair(size, jobFailed ? -2 : 2));
    }
}

TEST_F(MigrationSteps, OnlyEntriesWhoseBytesThePartialFileHoldsAreCandidates) {
    const std::string path = m_folder + "/game.kvr";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // The archive has two entries, so either both are candidates or none is.
        std::size_t candidates;
    } cases[] = {
        {"every chunk present", [&] { List(path, ArchiveAsPartialFile(path, 1, true)); }, 2},
        {"every chunk missing", [&] { List(path, ArchiveAsPartialFile(path, 1, false)); }, 0},
        {"an archive without a partial file's trailer",
         [&] {
             // Cutting the file back to its data size leaves a readable archive with all its
             // bytes. With the bit field gone nothing vouches for them, so no entry may be kept.
             const std::int64_t size = ArchiveAsPartialFile(path, 1, true);
             const std::string bytes = InstallerTest::ReadText(path);
             InstallerTest::WriteText(path, bytes.substr(0, static_cast<std::size_t>(size)));
             List(path, size);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarnwell::Streaming::Manifests::DestroyManifestSet();
        // The candidates are held in m_op, which all cases share.
        m_op.keptCandidates.clear();
        c.arrange();
        EXPECT_TRUE(m_op.CollectKeptCandidates(path).IsOk());
        EXPECT_EQ(m_op.keptCandidates.size(), c.candidates);
        for (const auto& kept : m_op.keptCandidates) EXPECT_EQ(kept.second.keptStoredSize, 5u);
        EXPECT_NE(Tarnwell::Streaming::Manifests::GetManifestSet()->FindFile(InodeOf(path)), nullptr);
    }
}

}  // namespace
