/*
 * Drives a background patcher over a small game install built on disk: a base archive, a patch
 * archive for the same file and a fake torrent state. A test starts the patcher, which waits until
 * StatusInfo is told the files and their pieces, and then reports pieces as finished or the
 * download as ended to release the waiting stages. Test and patcher thread share the StatusInfo,
 * so results are polled with Eventually. The rebuilt bytes are read back from the cache archive
 * after the patcher is stopped and released. The last test also reads the file through the
 * streaming layer while it is being patched.
 */
#include "Agent/Updates/Tasks/Patch/Patcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "Agent/Service/TestResources.h"
#include "Packages/Kivra/KvrrefFixture.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"

using namespace Agent;

namespace {

using Bytes = std::vector<uint8_t>;

// The pattern allows exactly one slash, so it fits a path below the data folder and not one that
// starts with Data/. For enUS/wowpatch-5.KVR it captures dataset enUS, prefix wowpatch and build
// 5. The prefix cannot hold a hyphen, which leaves the digits as the build.
const char* kRegex = "^(?<dataset>[^/]+)/(?<prefix>[^/-]+)-(?<build>\\d+)\\.KVR$";
// The base archive and the patch archive both store their entry under this name, which is what
// makes the file one with two dependencies in the log.
const char kName[] = "data\\sound.bin";
constexpr int32_t kPiece = 1 << 20;

// m_dir takes the loose input files and m_install the product's tree. The chain data from the base
// class supplies m_base, m_patch1 and m_v1, the last being the bytes a correct rebuild must give.
class PatcherTest : public TestResources::LoggedTest, public ::testing::Test, protected PatchBuilders::PatchChainData {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a half-made
    // chain.
    void SetUp() override { ASSERT_TRUE(MakeChain(m_dir, 5, 40000)); }

    // Returns the path so that the call can stand inside a tool command line: the file is on disk
    // before the command that names it runs. A name used again overwrites the earlier file.
    std::string Local(const std::string& name, const Bytes& data) {
        const std::string path = m_dir / name;
        KvrrefFixture::WriteFile(path, data);
        return path;
    }

    // base.KVR: the whole file and one of its own; the patch archive: the
    // patch to v1 and, when asked, the metadata naming its data set.
    void WriteArchives(bool metadata) {
        ::mkdir((m_install / "Data").c_str(), 0755);
        ::mkdir((m_install / "Data/enUS").c_str(), 0755);
        // An ASSERT in a void helper leaves just the helper. The test that called it goes on,
        // already marked as failed.
        ASSERT_TRUE(KvrrefFixture::Tool("create '" + (m_install / "Data/base.KVR") + "' '" + Local("base", m_base) +
                                        "=" + kName + "' '" + Local("only", Bytes(100, 7)) + "=only.txt'"));
        // The patch bytes are stored under the name of the file they patch, while the patch=
        // option points at the finished v1 file on disk.
        std::string args = "create '" + (m_install / "Data/enUS/wowpatch-5.KVR") + "' '" + Local("p1", m_patch1) + "=" +
                           kName + "::zlib,patch=" + Local("v1", m_v1) + "'";
        // The entry is the four bytes of the locale with no terminator. Without it the patcher
        // cannot create a job for the file, which one of the tests relies on.
        if (metadata) args += " '" + Local("meta", Bytes{'e', 'n', 'U', 'S'}) + "=(patch_metadata)'";
        ASSERT_TRUE(KvrrefFixture::Tool(args));
    }

    // The archive list holds base.KVR alone. The patch archive is described by the pattern and by
    // updateIdentifier, which equals the prefix captured from wowpatch-5.KVR; its build 5 lies
    // below the product's build 6.
    ProductRef MakeProduct() {
        ProductRef product(new Product("game", false));
        product->product = "WoWx";
        product->installDir = m_install.Path();
        product->dataDir = "Data";
        product->selectedLocale = "enUS";
        product->updateRegex = kRegex;
        product->updateIdentifier = "wowpatch";
        product->buildConfig.build = 6;
        ArchiveEntry base;
        base.name = "Data/base.KVR";
        base.priority = 1;
        base.datasets = {"base"};
        product->archiveList = {base};
        return product;
    }

    // The torrent: base.KVR in piece 0 (present), the patch archive in
    // piece 1, which stage 0 needs.
    void AnnounceTorrent(StatusInfo& status) {
        std::vector<Shared::BitTorrent::FileSpan> files(2);
        files[0] = {0, 0, m_install / "Data/base.KVR"};
        files[1] = {1, 1, m_install / "Data/enUS/wowpatch-5.KVR"};
        status.SetFiles(files, kPiece);
        auto* sets = new Shared::BitTorrent::PieceSets;
        // A set has one flag per piece, hence two flags for the two one-piece files. Flag 1 in set
        // 0 makes stage 0 wait for the patch archive; flag 0 in set 3 marks base.KVR as already
        // there.
        for (auto& set : sets->sets) set.assign(2, false);
        sets->sets[0][1] = true;
        sets->sets[3][0] = true;
        status.SetPriorityProgress(new Shared::BitTorrent::ClassTotals, sets);
    }

    // Call it once the patcher has been stopped and released. If the archive or the file cannot be
    // opened the result stays empty, so a comparison with m_v1 fails instead of reading a null
    // buffer.
    Bytes CachedResult() {
        HKArchive cache = 0;
        EXPECT_TRUE(KFileOpenArchive((m_install / "Data/Cache/enUS/patch-enUS-5.KVR").c_str(), 0, 0, &cache));
        void* data = nullptr;
        uint32_t size = 0;
        Bytes out;
        if (cache && KFileLoadFile(cache, kName, &data, &size, 0, 0)) {
            // The bytes are copied out before the unload below gives the library's buffer back.
            out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
            (void)KFileUnloadFile(data);
        }
        if (cache) {
            EXPECT_TRUE(KFileCloseArchive(cache));
        }
        return out;
    }

    TestSupport::IsolatedHome m_home;
    TestSupport::TempDir m_dir, m_install;
};

TEST_F(PatcherTest, APatchedFileIsRebuiltIntoItsCacheOnceItsPieceArrives) {
    WriteArchives(true);
    ProductRef product = MakeProduct();
    StatusInfo status;
    Tarnwell::Lock::Ref<Patcher> patcher(new Patcher(product.Get(), &status));
    // Started before the torrent is announced, so the run also covers the patcher's wait for the
    // file list.
    ASSERT_TRUE(patcher->Start());
    AnnounceTorrent(status);
    ASSERT_TRUE(TestSupport::Eventually([&] { return patcher->IsReady(); })) << patcher->GetError();
    EXPECT_EQ(patcher->GetError(), 0);
    EXPECT_EQ(patcher->GetStageFiles(0), 1) << "only the patched file has work";
    EXPECT_EQ(patcher->GetStageFiles(1) + patcher->GetStageFiles(2), 0);
    EXPECT_FALSE(patcher->StageComplete(0)) << "its piece has not arrived";
    EXPECT_TRUE(patcher->StageComplete(1));

    status.AddFinishedPiece(1);
    ASSERT_TRUE(TestSupport::Eventually([&] { return patcher->StageComplete(0); }));
    EXPECT_EQ(patcher->GetStageFilesDone(0), 1);
    // Work is counted as bytes times 1e-7, so a file of 40000 bytes would add 0.004.
    EXPECT_DOUBLE_EQ(patcher->GetStageWorkDone(0), m_v1.size() * 1e-7);
    patcher->Stop();
    // Dropping the reference after Stop lets go of the patcher before the test opens the cache
    // archive itself.
    patcher = Tarnwell::Lock::Ref<Patcher>();
    EXPECT_TRUE(CachedResult() == m_v1);
    const std::string log = LogText("Logs/Agent.log");
    // The file with two dependencies is data\sound.bin, which lies in both archives.
    EXPECT_NE(log.find("FILES with 2 dependencies: 1"), std::string::npos) << log;
    // only.txt and the patch archive's metadata file
    EXPECT_NE(log.find("FILES with 1 dependencies: 2"), std::string::npos) << log;
    EXPECT_EQ(LogText("Logs/AgentErrors.log").find("Failed to Create Processing Job"), std::string::npos);
}

TEST_F(PatcherTest, AFileWithoutACacheCountsAsDoneAndTheEndOfTheDownloadReleasesAll) {
    // With no metadata entry the patched file has no data set to name its cache, so its job cannot
    // be made.
    WriteArchives(false);
    ProductRef product = MakeProduct();
    StatusInfo status;
    Tarnwell::Lock::Ref<Patcher> patcher(new Patcher(product.Get(), &status));
    ASSERT_TRUE(patcher->Start());
    AnnounceTorrent(status);
    ASSERT_TRUE(TestSupport::Eventually([&] { return patcher->IsReady(); }));
    // Piece 1 is never reported as finished here. The end of the download alone has to release
    // stage 0.
    status.SetState(kDownloadEnded);
    ASSERT_TRUE(TestSupport::Eventually([&] { return patcher->StageComplete(0); }))
        << "a stage whose file can get no job still completes";
    // The thread must run out by itself, as the test does not call Stop.
    ASSERT_TRUE(TestSupport::Eventually([&] { return !patcher->IsThreadRunning(); }));
    EXPECT_NE(LogText("Logs/AgentErrors.log").find("Failed to Create Processing Job for file data\\sound.bin."),
              std::string::npos);
}

TEST_F(PatcherTest, AStopBeforeTheTorrentIsKnownEndsWithoutError) {
    ProductRef product = MakeProduct();
    StatusInfo status;
    Tarnwell::Lock::Ref<Patcher> patcher(new Patcher(product.Get(), &status));
    ASSERT_TRUE(patcher->Start());
    // The patcher is still waiting for the file list at this point. Stop has to break that wait
    // and leave neither readiness nor an error code behind.
    patcher->Stop();
    EXPECT_FALSE(patcher->IsReady());
    EXPECT_EQ(patcher->GetError(), 0);
    // The second patcher does get its file list, but WriteArchives was not called, so the install
    // has no Data folder and the run ends with 2121.
    Tarnwell::Lock::Ref<Patcher> broken(new Patcher(product.Get(), &status));
    ASSERT_TRUE(broken->Start());
    AnnounceTorrent(status);
    ASSERT_TRUE(TestSupport::Eventually([&] { return !broken->IsThreadRunning(); }));
    EXPECT_EQ(broken->GetError(), 2121) << "no data folder";
}

// A download that never tells its files: past the engine wait the patcher
// gives up, says so in the error log and ends unready with no code of its
// own (the update then fails with 2100).
TEST_F(PatcherTest, ADownloadThatNeverTellsItsFilesEndsThePatcherAfterTheEngineWait) {
    ProductRef product = MakeProduct();
    StatusInfo status;
    // The last argument shortens the engine wait to 300 ms. AnnounceTorrent is left out on
    // purpose, so this wait is what ends the thread; the default of ten minutes is checked at the
    // end.
    Tarnwell::Lock::Ref<Patcher> patcher(new Patcher(product.Get(), &status, nullptr, std::chrono::milliseconds(300)));
    ASSERT_TRUE(patcher->Start());
    ASSERT_TRUE(TestSupport::Eventually([&] { return !patcher->IsThreadRunning(); }));
    EXPECT_FALSE(patcher->IsReady());
    EXPECT_EQ(patcher->GetError(), 0);
    EXPECT_NE(LogText("Logs/AgentErrors.log").find("Patcher - the download did not tell its files in time."),
              std::string::npos);
    EXPECT_TRUE(Patcher::kEngineWait == std::chrono::minutes(10));
}

// The game plays while its patch is applied: readers go on reading the
// patched file, through the streaming layer, while the pipeline writes the
// same file into the cache archive they also search. Every read gives the
// new version's bytes, before, during and after the job. Run it also in a
// build configured with -DTARNWELL_SANITIZE=thread (test_agent_updates
// --gtest_filter=PatcherTest.AReader*): it is clean under ThreadSanitizer.
TEST_F(PatcherTest, AReaderGetsThePatchedBytesWhileThePipelineWritesThem) {
    WriteArchives(true);
    std::ofstream(m_install / "game.mfil") << "version=2\r\n";
    ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming((m_install / "game.mfil").c_str(), m_install.Path().c_str(),
                                                         nullptr, nullptr));
    ProductRef product = MakeProduct();
    StatusInfo status;
    Tarnwell::Lock::Ref<Patcher> patcher(new Patcher(product.Get(), &status));
    ASSERT_TRUE(patcher->Start());
    AnnounceTorrent(status);
    ASSERT_TRUE(TestSupport::Eventually([&] { return patcher->IsReady(); })) << patcher->GetError();

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, wrong{0};
    auto reader = [&] {
        // The 16 spare bytes let a file longer than v1 show up as a wrong length instead of being
        // cut to the right one. A read that asks for more than the file holds is expected to
        // succeed and report the real size.
        std::vector<uint8_t> buffer(m_v1.size() + 16);
        while (!done.load()) {
            HKFile file = nullptr;
            uint32_t read = 0;
            const bool ok = KFileOpenFile(kName, &file) &&
                            KFileReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &read);
            if (file) KFileCloseUnwritten(file);
            if (!ok || read != m_v1.size() || !std::equal(m_v1.begin(), m_v1.end(), buffer.begin())) ++wrong;
            ++reads;
        }
    };
    std::thread readers[] = {std::thread(reader), std::thread(reader)};
    // More than 20 reads must have happened before the piece arrives, so the unpatched cache is
    // covered too.
    ASSERT_TRUE(TestSupport::Eventually([&] { return reads.load() > 20; }));
    status.AddFinishedPiece(1);
    EXPECT_TRUE(TestSupport::Eventually([&] { return patcher->StageComplete(0); }));
    // Taken after stage 0 completes: the 20 further reads counted from here fall after the job.
    const int atPatch = reads.load();
    EXPECT_TRUE(TestSupport::Eventually([&] { return reads.load() > atPatch + 20; })) << "reads after the patch";
    done.store(true);
    // The readers hold done, reads, wrong and the buffer size by reference to this test's locals,
    // so they must end before the function returns.
    for (std::thread& thread : readers) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(patcher->GetStageFilesDone(0), 1);
    // Patcher first, then streaming, then the cache check: the archive is opened by the test after
    // its writer and its readers have let go.
    patcher->Stop();
    patcher = Tarnwell::Lock::Ref<Patcher>();
    Tarnwell::Streaming::ShutdownStreaming();
    // The cache keeps the patched file although readers opened it while it was written.
    EXPECT_TRUE(CachedResult() == m_v1);
}

}  // namespace
