// The streamed archive target over real archive files: bytes land at their
// offsets in place, only inside the run's folders; the path stands in the
// manifest set while the target is open; the release writes the version
// into the partial file's trailer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/Installer/Archives/KVRTarget.h"
#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Archives/StreamedLayout.h"
#include "Agent/Installer/Archives/StreamingKVRTarget.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Streaming/Manifest/ManifestItems.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Support/SmallDisk.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace {

using InstallerTest::Kvrref;

using namespace Agent::Installer;

// The manifest set is searched by inode number, not by path, so the lookups go through this helper
// and need the file to be on disk when they are made.
std::uint32_t InodeOf(const std::string& path) {
    return Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(path.c_str()));
}

// Gives each test an install folder of its own under the temporary home and makes it the run's
// install location. What lies beside that folder, still under the home, is outside the run's
// folders, and the refusal test relies on that.
class StreamingTarget : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_install = m_home.Dir().Path() + "/inst";
        ASSERT_EQ(std::system(("mkdir -p " + m_install).c_str()), 0);
        // The state takes the location with backslashes and a closing separator, while m_install
        // keeps the slash form for the shell, the file calls and the archive tool.
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
    }

    // An archive with one stored entry of `text`; answers the entry's data offset.
    static std::int64_t MakeArchive(const std::string& path, const std::string& text) {
        HKArchive a = 0;
        EXPECT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
        HKFile h = nullptr;
        EXPECT_TRUE(KFileCreateFile(a, "Data\\a.txt", std::uint32_t(text.size()), 0, &h));
        EXPECT_TRUE(KFileWriteFile(h, text.data(), std::uint32_t(text.size())));
        KFileCloseUnwritten(h);
        EXPECT_TRUE(KFileCloseArchive(a));
        // The data offset is not known from the writing calls, so it is read back from the archive
        // tool's listing, where it is the fifth word after index, flag, size and stored size.
        std::istringstream words(Kvrref("ls -l " + path));
        std::string index, flag, size, stored, offset;
        words >> index >> flag >> size >> stored >> offset;
        // Base 0 takes the offset in decimal or with a 0x prefix. A listing without a fifth word
        // makes stoll throw, which ends the test there instead of handing on a wrong offset.
        return std::stoll(offset, nullptr, 0);
    }

    std::string m_install;
};

// Compares the compression flag both targets choose from the name alone. The two differ in one
// row, the .swf, which the streamed target stores as it is. The other rows show that an upper-case
// extension counts, that the OpenGLShaders folder is enough to store a file, and that a name
// without an extension is compressed.
TEST_F(StreamingTarget, StoresFilmsAndSoundsAsTheyAre) {
    ConflictResolution conflict;
    StreamingKVRTarget streamed(m_install + "/g.kvr", conflict, nullptr);
    KVRTarget plain(m_install + "/p.kvr", 3, conflict, nullptr, "");
    struct Case {
        const char* name;
        bool streamedPacks, plainPacks;
    } cases[] = {
        {"Data\\movie.swf", false, true},  {"Data\\readme.txt", true, true},
        {"Sound\\a.OGG", false, false},    {"Art\\OpenGLShaders\\x.glsl", false, false},
        {"Data\\inner.kvr", false, false}, {"noext", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((streamed.GetFileFlags(c.name, 0) & kEntryCompressed) != 0, c.streamedPacks);
        EXPECT_EQ((plain.GetFileFlags(c.name, 0) & kEntryCompressed) != 0, c.plainPacks);
    }
}

TEST_F(StreamingTarget, WritesAtTheOffsetInPlace) {
    const std::string path = m_install + "/game.kvr";
    const std::int64_t offset = MakeArchive(path, std::string(100, 'A'));
    ConflictResolution conflict;
    // A target that will be released is made with new, has no delete, and is not touched after
    // ReleaseTarget. The targets on the stack in this fixture's other tests are not released at
    // all.
    auto* target = new StreamingKVRTarget(InstallerToBackslashes(path), conflict, nullptr);
    // The archive exists already and the resolution is the default one, yet the check reports
    // plain success: a streamed archive is meant to be written over in place.
    EXPECT_EQ(target->ConflictCheckTarget().Code(), kSuccess);
    HKFile handle = nullptr;
    ASSERT_FALSE(target->Open("ignored", "", 0, "", 0, handle).IsError());
    ASSERT_NE(handle, nullptr);
    const std::string patch(10, 'B');
    // The offset counts from the start of the archive, not of the entry, and the name given to
    // Open plays no part. Ten bytes at offset + 5 replace bytes 5 to 14 of the entry, so 5 + 10 +
    // 85 still makes the 100 bytes read back below.
    ASSERT_FALSE(target->Write(handle, patch.data(), 10, offset + 5).IsError());
    EXPECT_FALSE(target->Close(handle).IsError());
    EXPECT_FALSE(target->ReleaseTarget().IsError());
    EXPECT_EQ(Kvrref("cat " + path + " 'Data\\a.txt'"), std::string(5, 'A') + patch + std::string(85, 'A'));
}

// The archive's room on a disk that has none: its entry's data is a hole (as
// a streamed archive's missing chunks are) and a filler takes the rest. The
// write says the disk is full, and once there is room the same write
// succeeds.
TEST_F(StreamingTarget, AWriteToAFullDiskSaysSoAndSucceedsOnceThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file system of a fixed size needs root to mount";
    TestSupport::SmallDisk disk(m_install, "size=4m");
    ASSERT_TRUE(disk.Mounted()) << "mount";
    const std::string path = m_install + "/game.kvr";
    const std::uint32_t size = 1 << 20;
    const std::int64_t offset = MakeArchive(path, std::string(size, 'A'));
    const int archive = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(archive, 0);
    // Punching the hole gives the entry's blocks back while KEEP_SIZE leaves the length alone.
    // Without it the write would go over blocks the file already owns and could succeed on a full
    // disk.
    ASSERT_EQ(::fallocate(archive, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, size), 0);
    ::close(archive);
    const std::string filler = m_install + "/filler";
    // The filler has to come after the hole, or the room the hole frees would still be there for
    // the write.
    ASSERT_TRUE(TestSupport::LeaveRoom(m_install, filler, 0));

    const std::string data(size, 'B');
    const struct {
        const char* name;
        bool full;
    } cases[] = {{"the disk full", true}, {"room made", false}};
    // The full disk comes first because the second round differs only in having the filler
    // removed. Each round opens a target of its own, so success does not hang on state left by the
    // failed write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.full) {
            ASSERT_EQ(::unlink(filler.c_str()), 0);
        }
        ConflictResolution conflict;
        auto* target = new StreamingKVRTarget(InstallerToBackslashes(path), conflict, nullptr);
        HKFile handle = nullptr;
        ASSERT_FALSE(target->Open("ignored", "", 0, "", 0, handle).IsError());
        const InstallerStatus written = target->Write(handle, data.data(), size, offset);
        EXPECT_EQ(written.IsError(), c.full) << written.Message();
        if (c.full) {
            // The caller can tell a full disk from other write errors by the detail code, and the
            // message names the archive concerned.
            EXPECT_EQ(written.DetailCode(), kDetailNoRoom);
            EXPECT_NE(written.Message().find("game.kvr"), std::string::npos) << written.Message();
        }
        (void)target->Close(handle);
        (void)target->ReleaseTarget();
    }
    // Every byte must be new after the second round, which also shows that the failed first write
    // left the archive readable.
    EXPECT_EQ(Kvrref("cat " + path + " 'Data\\a.txt'"), data);
}

// The archive is sound but lies beside the install folder. Both ways to reach it, Open and
// GetKVRArchive, must fail, the handle must stay null, and a release with nothing opened must
// still succeed.
TEST_F(StreamingTarget, RefusesAnArchiveOutsideTheRunsFolders) {
    const std::string path = m_home.Dir().Path() + "/outside.kvr";
    MakeArchive(path, std::string(100, 'A'));
    ConflictResolution conflict;
    auto* target = new StreamingKVRTarget(InstallerToBackslashes(path), conflict, nullptr);
    HKFile handle = nullptr;
    EXPECT_TRUE(target->Open("x", "", 0, "", 0, handle).IsError());
    EXPECT_EQ(handle, nullptr);
    HKArchive archive = 0;
    EXPECT_TRUE(target->GetKVRArchive(archive).IsError());
    EXPECT_TRUE(target->ReleaseTarget().IsOk());
    EXPECT_EQ(Kvrref("cat " + path + " 'Data\\a.txt'"), std::string(100, 'A'));
}

TEST_F(StreamingTarget, AnUpgradeRecordsTheArchiveWithTheLedger) {
    const std::string path = InstallerToBackslashes(m_install + "/game.kvr");
    MakeArchive(m_install + "/game.kvr", "x");
    ConflictResolution replace;
    EXPECT_TRUE(ConflictResolution::Parse(replace, "replace").IsOk());
    StreamingKVRTarget target(path, replace, UninstallInfo::Default());
    // The ledger files its records by pass and refuses pass 0, so a pass is set before the check.
    GetInstallerState().passNumber = 1;
    ASSERT_FALSE(target.ConflictCheckTarget().IsError());
    EXPECT_EQ(GetConflictManager().GetChangeClass(GetInstallerState().passNumber, path), 0);
    // The same target is checked twice and only this condition changes in between. So the change
    // class going from 0 to 2 comes from the upgrade and not from the replace strategy.
    GetConditions().Set("UpgradeInstall", true);
    const InstallerStatus upgrade = target.ConflictCheckTarget();
    ASSERT_FALSE(upgrade.IsError()) << upgrade.Message();
    EXPECT_EQ(GetConflictManager().GetChangeClass(GetInstallerState().passNumber, path), 2);
}

TEST_F(StreamingTarget, StandsInTheManifestWhileOpenAndStoresItsVersionAtRelease) {
    const std::string path = m_install + "/game.kvr";
    // The content length is 40000, but the file on disk is longer because of its trailer. That is
    // why the length is compared with StreamedFileLength(40000) further down.
    ASSERT_TRUE(InstallerTest::MakeStreamedFile(path, 40000, 3));
    Tarnwell::Streaming::Manifests::FileItem item("file-game");
    item.size = 40000;
    item.fileversion = 3;
    ConflictResolution conflict;
    auto* target = new StreamingKVRTarget(path, conflict, nullptr);
    target->RegisterStreamedFile(path, &item);
    Tarnwell::Streaming::Manifests::ManifestSet* set = Tarnwell::Streaming::Manifests::GetManifestSet();
    const auto* registered = set->FindFile(InodeOf(path));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->localPath, path);
    EXPECT_EQ(registered->size, 40000);
    ASSERT_FALSE(target->SetKVRVersion(5).IsError());
    EXPECT_FALSE(target->ReleaseTarget().IsError());
    // The release takes the file out of the set, so the pointer found earlier is not used again
    // from here on.
    EXPECT_EQ(set->FindFile(InodeOf(path)), nullptr);
    const std::string bytes = InstallerTest::ReadText(path);
    ASSERT_EQ(bytes.size(), StreamedFileLength(40000));
    std::int32_t version = 0;
    // The version is the four bytes that start 16 before the end of the file. They are copied out
    // with memcpy because that place in the buffer need not be aligned for an integer. The value
    // must be the 5 set above, not the 3 the file was made with.
    std::memcpy(&version, bytes.data() + bytes.size() - 16, 4);
    EXPECT_EQ(version, 5);
}

}  // namespace

namespace {

using namespace Agent::Installer;

class StreamedKinds : public InstallerTest::CleanInstaller {};

TEST_F(StreamedKinds, BothStreamedKindsOpenAStreamedTarget) {
    // The container name in the attributes is relative and is joined to this path, which gives
    // \games\g\Data\game.kvr. No such archive is made here: the test looks only at the state the
    // preflight leaves.
    GetInstallerState().targetPath = "\\games\\g\\";
    struct Case {
        const char* type;
        const char* backup;
    } cases[] = {{"streamkvr", ".writeCacheBackup"}, {"migratekvr", "\\games\\g\\Data\\game.kvr.writeCacheBackup"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Names and values alternate in one flat list, and the null pointer ends it.
        const char* attributes[] = {"type", c.type, "container", "Data\\game.kvr", "streamingoptional", "1", nullptr};
        FileOperation* op = nullptr;
        ASSERT_FALSE(OpenRepackTarget::Create(op, attributes).IsError());
        std::unique_ptr<FileOperation> owned(op);
        ASSERT_FALSE(op->Preflight().IsError());
        RepackTarget* target = GetInstallerState().currentTarget.load();
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->IsStreaming());
        // The cast is unchecked and rests on IsStreaming having just answered true.
        EXPECT_EQ(static_cast<StreamingKVRTarget*>(target)->ArchivePath(), "\\games\\g\\Data\\game.kvr");
        const std::string backup = GetInstallerState().writeCacheBackupPath;
        // Only the end of the backup path is compared. For streamkvr the suffix is enough, while
        // for migratekvr the backup must stand right beside the archive.
        EXPECT_EQ(backup.substr(backup.size() - std::strlen(c.backup)), c.backup);
        // The target lives in the shared state, so it is closed in each round, or the next kind
        // would start with this one still open.
        EXPECT_TRUE(CloseCurrentRepackTarget().IsOk());
    }
}

}  // namespace
