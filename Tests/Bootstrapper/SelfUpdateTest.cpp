// The setup's own download loop at its edges (nothing to fetch, a cancel
// before the first piece), and how its streamed file behaves: information
// from the file's own record, fetched bytes written behind the fetch.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Media/SelfUpdate.h"
#include "SetupFixture.h"
#include "Source/Packages/Streaming/Storage/RangeAvailability.h"
#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StorageSettings.h"
#include "Source/Packages/Streaming/Storage/StorageSources.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"
#include "Support/ScriptServer.h"
#include "Tarnwell/Sys/File/Filesystem.h"
#include "Tarnwell/Sys/Storage/BlockPool.h"

namespace {

using namespace Bootstrapper;
using SetupTest::WriteText;
namespace File = Tarnwell::File;
namespace Storage = Tarnwell::Storage;

// A layer that counts the information queries for open files reaching it.
std::atomic<int> g_handleInfoQueries{0};

bool CountHandleInfo(File::Filesystem* layer, File::FilesystemRequest* request) {
    if (!request->path) ++g_handleInfoQueries;
    return File::Forward(layer, request);
}

const File::Filesystem* SpyLayer() {
    static File::Filesystem layer = [] {
        File::Filesystem made{};
        for (auto& slot : made.slots) slot = &File::Forward;
        made.slots[File::kSlotGetInfo] = &CountHandleInfo;
        return made;
    }();
    layer.id = &layer;
    return &layer;
}

class SelfUpdate : public SetupTest::SetupFixture {
protected:
    // A range server holding the setup archive of the given size and the
    // manifest that streams it into the setup folder.
    std::string Serve(std::size_t size) {
        const std::string www = m_dir / "www";
        ::mkdir(www.c_str(), 0700);
        WriteText(www + "/SetupOSX.kvr", std::string(size, 'k'));
        m_server = std::make_unique<TestSupport::ScriptServer>(
            "Tests/Tools/rangeserver.py",
            std::vector<std::string>{"--port", "0", "--root", www, "--log", m_dir / "requests.log"});
        const std::string location = "http://127.0.0.1:" + std::to_string(m_server->Port()) + "/";
        SetupPaths& paths = SetupPaths::Get();
        paths.SetServiceFolder(m_dir / "svc");
        ::mkdir((m_dir / "svc").c_str(), 0755);
        ::mkdir((m_dir / "svc/Setup").c_str(), 0755);
        ::mkdir(paths.setupFolder.c_str(), 0755);
        WriteText(www + "/manifest.txt", "server=s1\n\tlocation=" + location + "\nfile=" + paths.setupDownloadPath +
                                             "\n\tname=SetupOSX.kvr\n\tsize=" + std::to_string(size) + "\n");
        return location + "manifest.txt";
    }
    // The archive requests the server saw (the manifest's not counted).
    int ArchiveRequests() const {
        const std::string log = TestSupport::ReadText(m_dir / "requests.log");
        int count = 0;
        for (std::size_t at = log.find("/SetupOSX.kvr"); at != std::string::npos;
             at = log.find("/SetupOSX.kvr", at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<TestSupport::ScriptServer> m_server;
};

TEST_F(SelfUpdate, NothingToFetchAndACancelEndTheLoopWithoutAnError) {
    GuiController progress;
    {
        SelfUpdateContext context(Serve(0), 5, &progress);
        context.QueryPatchService();  // the latest version is known: no question
        context.StartStreaming();
        context.DownloadReplacementSetup();
    }
    EXPECT_EQ(ArchiveRequests(), 0);

    progress.RequestCancel();
    {
        SelfUpdateContext context(Serve(100000), 5, &progress);
        context.StartStreaming();
        context.DownloadReplacementSetup();
        context.ExtractSetupUpdate();
    }
    EXPECT_EQ(ArchiveRequests(), 0) << "a cancel comes before the first piece";
}

TEST_F(SelfUpdate, AManifestThatCannotBeReadIsADownloadFailure) {
    GuiController progress;
    SetupPaths::Get().SetServiceFolder(m_dir / "svc");
    SelfUpdateContext context("http://127.0.0.1:1/none.txt", 5, &progress);
    int error = 0;
    try {
        context.StartStreaming();
    } catch (const BootstrapperException& failure) {
        error = failure.GetErrorId();
    }
    EXPECT_EQ(error, 6);
}

TEST_F(SelfUpdate, TheStreamedSetupAnswersItsOwnInfoAndIsWrittenBehindItsFetch) {
    const std::int64_t chunk = Storage::GetBlockSize();
    const std::int64_t size = 3 * chunk + 100;
    GuiController progress;
    File::PushFilesystem(SpyLayer());  // below the streaming layer
    {
        SelfUpdateContext context(Serve(std::size_t(size)), 5, &progress);
        context.StartStreaming();
        // The ranges come straight from the server: the process-wide list
        // of locations still holds the earlier tests' stopped servers.
        Storage::SetRangeFetcher(nullptr);
        File::FileHandle file = nullptr;
        ASSERT_TRUE(
            File::OpenFile(SetupPaths::Get().setupDownloadPath.c_str(), File::kModeRead | File::kModeShareRead, &file));
        Tarnwell::Streaming::StreamedFile* record = Tarnwell::Streaming::StreamedFileOf(file);
        ASSERT_TRUE(record && record->ref.entry);
        Storage::StorageEntry* entry = record->ref.entry;

        g_handleInfoQueries = 0;
        const File::FileInfo* info = File::GetFileInfo(file);
        EXPECT_EQ(info, &record->head.info) << "the open file's own record answers";
        EXPECT_EQ(std::int64_t(info->size), size);
        EXPECT_EQ(g_handleInfoQueries.load(), 0) << "the layers below are not asked";

        std::vector<char> bytes(std::size_t(2 * chunk));
        {
            std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());  // the storage thread waits
            ASSERT_TRUE(File::ReadFileAt(file, bytes.data(), 0, std::uint32_t(bytes.size())));
            EXPECT_FALSE(entry->pending.empty()) << "the fetch returned before the write";
            EXPECT_FALSE(entry->HasRange(0, 2 * chunk));
        }
        std::fill(bytes.begin(), bytes.end(), 0);
        ASSERT_TRUE(File::ReadFileAt(file, bytes.data(), 0, std::uint32_t(bytes.size())));
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'k'), 2 * chunk);
        EXPECT_TRUE(entry->HasRange(0, 2 * chunk));
        EXPECT_EQ(ArchiveRequests(), 1) << "a queued piece is not fetched again";

        // With the block pool used up the piece is written before the fetch returns.
        Storage::BlockPool* pool = Storage::BlockPool::Shared(std::uint32_t(chunk));
        std::vector<std::uint32_t> taken;
        for (std::uint32_t run; (run = Storage::BlockPool::AllocateExact(pool, 1)) != 0;) taken.push_back(run);
        {
            std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());
            ASSERT_TRUE(File::ReadFileAt(file, bytes.data(), 2 * chunk, std::uint32_t(chunk)));
            EXPECT_TRUE(entry->pending.empty());
            EXPECT_TRUE(entry->HasRange(2 * chunk, chunk));
        }
        for (std::uint32_t run : taken) Storage::BlockPool::Release(pool, run);

        // A range made local through the queue is on disk when the wait ends.
        EXPECT_TRUE(Tarnwell::Streaming::MakeRangeLocal(file, 3 * chunk, 100, nullptr, 0));
        EXPECT_TRUE(entry->HasRange(3 * chunk, 100));
        EXPECT_TRUE(File::CloseFile(file));
    }
    EXPECT_TRUE(File::PopFilesystem(SpyLayer()));
}

}  // namespace

// Only a build newer than both the running setup and the installed one is
// fetched; any newer build known (installed or offered) calls for a restart.
TEST_F(SelfUpdate, OnlyANewerLatestBuildIsFetched) {
    GuiController progress;
    const struct {
        int own, installed, latest;
        bool fetch, restart;
    } cases[] = {
        {5, 0, 4, false, false}, {5, 0, 5, false, false}, {5, 0, 6, true, true},
        {5, 7, 7, false, true},  {5, 7, 8, true, true},   {5, 5, 5, false, false},
    };
    for (const auto& c : cases) {
        SelfUpdateContext context(std::string(), c.latest, &progress);
        context.ownBuild = c.own;
        context.installedBuild = c.installed;
        EXPECT_EQ(context.IsUpdateNeeded(), c.fetch) << c.own << " " << c.installed << " " << c.latest;
        EXPECT_EQ(context.IsNewerSetupKnown(), c.restart) << c.own << " " << c.installed << " " << c.latest;
    }
}
