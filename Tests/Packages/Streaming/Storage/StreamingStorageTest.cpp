/*
 * Checks how streamed files are read, written, listed and fetched, using a local range server
 * whose request log shows exactly which bytes were asked for. A test normally starts the server
 * with a manifest, opens a file and then compares three views: the bytes returned, the ranges its
 * storage entry holds and the ranges the server saw. Reads fetch on the spot, while range requests
 * go through a queue to a worker and report an outcome or call a completion. The handles of one
 * file share one entry, which lives as long as something refers to it. Streaming, storage and the
 * wait settings are state of the whole process, so tests that change them put them back before
 * they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "Packages/Streaming/StreamingFixture.h"
#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StorageSettings.h"
#include "Source/Packages/Streaming/Storage/StorageSources.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/Inode.h"
#include "Tarnwell/Sys/Storage/BlockPool.h"

namespace {

namespace File = Tarnwell::File;
namespace Streaming = Tarnwell::Streaming;
namespace Storage = Tarnwell::Storage;

// Two full 16384-byte chunks and a short one of 7232 bytes, so the last chunk covers 32768-39999.
constexpr std::size_t kSize = 40000;

// Walks the error list for an exact match of the whole message; entries without a message are
// skipped.
bool Recorded(const std::string& text) {
    for (const auto* r = Tarnwell::ErrorList::Get(); r; r = r->next)
        if (r->message && text == r->message) return true;
    return false;
}

// Null for a handle that is not a streamed file. The entry is borrowed from the file's own
// reference, so the pointer must not be used after the last close of that handle.
Storage::StorageEntry* EntryOf(File::FileHandle handle) {
    Streaming::StreamedFile* file = Streaming::StreamedFileOf(handle);
    return file ? file->ref.entry : nullptr;
}

using StreamingStorage = StreamingFixture;

TEST_F(StreamingStorage, ReadsFetchOnlyTheMissingChunksAndKeepThemAcrossRuns) {
    const std::string one = Pattern(kSize, 1), two = Pattern(kSize, 2);
    Start({{"one.dat", one}, {"two.dat", two}});
    File::FileHandle handle = Open(Data("one.dat"));
    ASSERT_NE(handle, nullptr);
    std::string got;
    // Inside chunk 1: the whole chunk is fetched, the asked bytes returned.
    ASSERT_TRUE(ReadAt(handle, &got, 20000, 100));
    EXPECT_EQ(got, one.substr(20000, 100));
    EXPECT_EQ(Ranges(), (std::vector<std::string>{"/one.dat bytes=16384-32767"}));
    // The whole file: chunk 0 aligned, chunk 1 local, the short last chunk alone.
    ASSERT_TRUE(ReadAt(handle, &got, 0, kSize));
    EXPECT_EQ(got, one);
    EXPECT_EQ(Ranges(), (std::vector<std::string>{"/one.dat bytes=16384-32767", "/one.dat bytes=0-16383",
                                                  "/one.dat bytes=32768-39999"}));
    // Two missing chunks from the start go in one aligned fetch.
    File::FileHandle other = Open(Data("two.dat"));
    ASSERT_TRUE(ReadAt(other, &got, 0, 32768));
    EXPECT_EQ(got, two.substr(0, 32768));
    EXPECT_EQ(Ranges().back(), "/two.dat bytes=0-32767");
    // What was fetched is kept, and nothing more.
    EXPECT_TRUE(EntryOf(handle)->HasRange(0, kSize));
    EXPECT_TRUE(EntryOf(other)->HasRange(0, 32768));
    EXPECT_FALSE(EntryOf(other)->HasRange(32768, 1));
    EXPECT_TRUE(File::CloseFile(handle));
    EXPECT_TRUE(File::CloseFile(other));

    // The next run finds the bytes in the partial file and asks for nothing.
    Streaming::ShutdownStreaming();
    // The server and its log outlive the restart, so the count is taken here and compared at the
    // end.
    const std::size_t asked = Ranges().size();
    ASSERT_TRUE(Streaming::InitializeStreaming(m_manifest.c_str(), m_data.c_str(), nullptr, nullptr));
    handle = Open(Data("one.dat"));
    ASSERT_TRUE(ReadAt(handle, &got, 0, kSize));
    EXPECT_EQ(got, one);
    // A read past the end is cut to the file.
    std::uint32_t count = 100;
    got.assign(100, '\0');
    ASSERT_TRUE(OnThread([&] { return File::ReadFileAt(handle, got.data(), std::int64_t(kSize) - 10, &count); }));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(Ranges().size(), asked);
    EXPECT_TRUE(File::CloseFile(handle));
}

TEST_F(StreamingStorage, TheLayerAnswersForManifestPathsAndPassesTheRestThrough) {
    const std::string one = Pattern(kSize, 3);
    // These extra manifest lines name files that the server does not hold. The entry with size 0
    // stands for a folder, and sub/deep exists only as part of a path.
    Start({{"one.dat", one}}, {}, "",
          "file=" + Data("folder") + "\n\tsize=0\n" + "file=" + Data("sub/deep/x.dat") + "\n\tsize=5\n" +
              "file=" + Data("Logs/AgentErrors.log") + "\n\tsize=5\n" + "file=" + Data("agent.db") + "\n\tsize=5\n");
    const std::string plain = Data("plain.txt");
    WriteBytes(plain, "abc");
    EXPECT_EQ(File::GetPathType(Data("one.dat").c_str()), File::kPathFile);
    EXPECT_EQ(File::GetPathType(Data("folder").c_str()), File::kPathDirectory);
    EXPECT_EQ(File::GetPathType(plain.c_str()), File::kPathFile);
    // The Agent's own files are never streamed, whatever the manifest says.
    EXPECT_EQ(File::GetPathType(Data("Logs/AgentErrors.log").c_str()), File::kPathMissing);
    EXPECT_EQ(File::GetPathType(Data("agent.db").c_str()), File::kPathMissing);
    File::FileInfo info;
    ASSERT_TRUE(File::GetFileInfo(Data("one.dat").c_str(), &info));
    EXPECT_EQ(info.size, kSize);

    File::FileHandle first = Open(Data("one.dat"));
    // Paths are matched without regard to case, so both opens return the same handle, and it needs
    // two closes.
    File::FileHandle second = Open(Data("ONE.dat"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    ASSERT_NE(EntryOf(first), nullptr);
    EXPECT_TRUE(EntryOf(first)->backing != nullptr);
    File::FileHandle plainHandle = Open(plain);
    ASSERT_NE(plainHandle, nullptr);
    EXPECT_EQ(EntryOf(plainHandle), nullptr);
    EXPECT_TRUE(File::CloseFile(plainHandle));
    // The partial file is on disk now; its info by path still tells the manifest size.
    ASSERT_TRUE(File::GetFileInfo(Data("one.dat").c_str(), &info));
    EXPECT_EQ(info.size, kSize);
    EXPECT_EQ(File::GetFileInfo(first)->size, kSize);

    char byte = 0;
    std::uint32_t count = 1;
    // A streamed file has no sequential reads, and writes are refused until the installer switches
    // allow them.
    EXPECT_FALSE(File::ReadFile(first, &byte, &count));
    EXPECT_FALSE(File::WriteFileAt(first, "x", 0, 1u));
    // The delete reports success, yet the path is still a file because the manifest goes on naming
    // it.
    EXPECT_TRUE(File::DeleteFile(Data("one.dat").c_str()));
    EXPECT_EQ(File::GetPathType(Data("one.dat").c_str()), File::kPathFile);

    std::map<std::string, bool> listed;
    // The callback captures nothing, so it can be passed as a plain function pointer; the map
    // reaches it through userData.
    auto collect = [](File::DirEntry* entry) {
        (*static_cast<std::map<std::string, bool>*>(entry->userData))[entry->name] = entry->isDirectory;
        return true;
    };
    ASSERT_TRUE(File::ProcessDir(m_data.c_str(), &listed, collect, true));
    // The count is checked first because operator[] would add a missing name with the value false,
    // and the next check would then pass for a file that was never listed.
    EXPECT_EQ(listed.count("one.dat"), 1u);
    EXPECT_FALSE(listed["one.dat"]);
    EXPECT_EQ(listed.count("plain.txt"), 1u);
    EXPECT_TRUE(listed["sub/deep"]);
    // The manifest's bare folder entry is left out of the listing, although GetPathType calls it a
    // directory.
    EXPECT_EQ(listed.count("folder"), 0u);
    // A folder only the manifest knows can be walked.
    listed.clear();
    ASSERT_TRUE(File::ProcessDir(Data("sub/deep").c_str(), &listed, collect, true));
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.count("x.dat"), 1u);
    EXPECT_FALSE(File::ProcessDir(Data("nowhere").c_str(), &listed, collect, true));

    // The first close keeps the shared handle, the second frees it.
    EXPECT_TRUE(File::CloseFile(first));
    std::string got;
    ASSERT_TRUE(ReadAt(second, &got, 0, 10));
    EXPECT_EQ(got, one.substr(0, 10));
    EXPECT_TRUE(File::CloseFile(second));
}

TEST_F(StreamingStorage, WritesIntoStreamedFilesFollowTheInstallerSwitches) {
    const std::string one = Pattern(kSize, 4);
    Start({{"one.dat", one}});
    File::FileHandle handle = Open(Data("one.dat"));
    Storage::StorageEntry* entry = EntryOf(handle);
    ASSERT_NE(entry, nullptr);
    const std::string chunk = Pattern(16384, 9);
    EXPECT_FALSE(File::WriteFileAt(handle, chunk.data(), 0, 16384u));
    // With write-through on, a write stores its bytes and marks the range as present, so later
    // reads do not fetch it.
    Streaming::SetWriteThrough(true);
    EXPECT_TRUE(File::WriteFileAt(handle, chunk.data(), 0, 16384u));
    EXPECT_TRUE(entry->HasRange(0, 16384));
    // Mark-only records the range as present without storing the bytes. That is why chunk 1 is
    // never read back below.
    Streaming::SetWriteMarkOnly(true);
    EXPECT_TRUE(File::WriteFileAt(handle, chunk.data(), 16384, 16384u));
    EXPECT_TRUE(entry->HasRange(16384, 16384));
    // Mark-only is this thread's: another thread's write still stores its bytes.
    const std::string other = Pattern(kSize - 32768, 11);
    EXPECT_TRUE(OnThread([&] { return File::WriteFileAt(handle, other.data(), 32768, std::uint32_t(other.size())); }));
    // Both switches outlive this test's handle, so they are turned off again before anything else
    // runs.
    Streaming::SetWriteMarkOnly(false);
    Streaming::SetWriteThrough(false);
    std::string got;
    ASSERT_TRUE(ReadAt(handle, &got, 0, 16384));
    EXPECT_EQ(got, chunk);
    ASSERT_TRUE(ReadAt(handle, &got, 32768, std::uint32_t(other.size())));
    EXPECT_EQ(got, other);
    // Every byte read back came from a write, so the server was never asked.
    EXPECT_TRUE(Ranges().empty());
    EXPECT_TRUE(File::CloseFile(handle));
}

TEST_F(StreamingStorage, FailedFetchesFailTheReadAndDeactivateOnlyServersThatAllowIt) {
    // The same failure is run twice, with the server's candeactivate setting as the one
    // difference.
    for (int candeactivate : {0, 1}) {
        SCOPED_TRACE(candeactivate);
        Start({{"one.dat", Pattern(kSize, 5)}}, {"--not-found", "/one.dat"},
              "\tmaxretry=1\n\tcandeactivate=" + std::to_string(candeactivate) + "\n");
        File::FileHandle handle = Open(Data("one.dat"));
        std::string got;
        std::string error;
        const bool read = OnThread([&] {
            const bool ok = File::ReadFileAt(handle, got.data(), 20000, 100u);
            // The message is looked up on the reading thread, straight after the failed read.
            error = Recorded("FetchData - fail to fetch remote unaligned data: offset 20000 amount 100") ? "ok" : "";
            return ok;
        });
        EXPECT_FALSE(read);
        EXPECT_EQ(error, "ok");
        // Counted after the first failure: the second read adds one request when the server may
        // not be deactivated, and none when it was.
        const std::size_t asked = Ranges().size();
        got.assign(100, '\0');
        EXPECT_FALSE(OnThread([&] { return File::ReadFileAt(handle, got.data(), 20000, 100u); }));
        // A deactivated server is not asked again.
        EXPECT_EQ(Ranges().size(), candeactivate ? asked : asked + 1);
        EXPECT_TRUE(File::CloseFile(handle));
        // Streaming stops before its server does. The log, the partial file and its lock are then
        // removed so that the second round starts from nothing.
        Streaming::ShutdownStreaming();
        m_server.reset();
        std::remove((m_www + "/.requests.log").c_str());
        std::remove(Data("one.dat").c_str());
        std::remove(Data("one.dat.lock").c_str());
    }
}

TEST_F(StreamingStorage, TwoReadersOfOneMissingRangeCauseOneFetch) {
    const std::string one = Pattern(kSize, 6);
    // The 300 ms delay keeps the first fetch under way long enough for the second reader to arrive
    // and find the range missing too.
    Start({{"one.dat", one}}, {"--delay", "/one.dat:300"});
    File::FileHandle handle = Open(Data("one.dat"));
    std::string a(kSize, '\0'), b(kSize, '\0');
    std::atomic<int> ok{0};
    auto read = [&](std::string* out) {
        if (File::ReadFileAt(handle, out->data(), 0, std::uint32_t(kSize))) ++ok;
    };
    std::thread first(read, &a), second(read, &b);
    first.join();
    second.join();
    EXPECT_EQ(ok.load(), 2);
    EXPECT_EQ(a, one);
    EXPECT_EQ(b, one);
    const std::vector<std::string> ranges = Ranges();
    // How the file is split into requests is left open; what counts is that no range appears twice
    // in the log.
    EXPECT_EQ(std::set<std::string>(ranges.begin(), ranges.end()).size(), ranges.size());
    EXPECT_TRUE(File::CloseFile(handle));
}

TEST_F(StreamingStorage, RangeRequestsThroughTheQueue) {
    const std::string one = Pattern(kSize, 7);
    Start({{"one.dat", one}});
    File::FileHandle handle = Open(Data("one.dat"));
    Storage::StorageEntry* entry = EntryOf(handle);
    int outcome = -1;
    // Missing: fetched by the worker, then present.
    EXPECT_TRUE(Streaming::MakeRangeLocal(handle, 100, 20000, &outcome, 0));
    EXPECT_EQ(outcome, Streaming::kOutcomeLocal);
    EXPECT_TRUE(entry->HasRange(0, 32768));
    EXPECT_EQ(Ranges(), (std::vector<std::string>{"/one.dat bytes=0-32767"}));
    // Present already: nothing is asked.
    outcome = -1;
    EXPECT_TRUE(Streaming::MakeRangeLocal(handle, 0, 32768, &outcome, 0));
    EXPECT_EQ(outcome, Streaming::kOutcomeLocal);
    EXPECT_EQ(Ranges().size(), 1u);
    // Beyond the file: failed in the worker.
    EXPECT_FALSE(Streaming::MakeRangeLocal(handle, 30000, 20000, &outcome, 0));
    EXPECT_EQ(outcome, Streaming::kOutcomeFailed);
    // A handle of a file that is not streamed needs nothing.
    const std::string plain = Data("plain.txt");
    WriteBytes(plain, "abc");
    File::FileHandle local = Open(plain);
    outcome = -1;
    EXPECT_TRUE(Streaming::MakeRangeLocal(local, 0, 3, &outcome, 0));
    EXPECT_EQ(outcome, Streaming::kOutcomeLocal);
    EXPECT_TRUE(File::CloseFile(local));

    // Asynchronous: the completion gets the final answer.
    std::atomic<int> seen{0};
    auto* done = new CompletionRecorder([&seen](bool ok) { seen.store(ok ? 1 : 2); });
    // 32768 + 7232 = 40000: this is the short last chunk, the one piece still missing, so the
    // entry is complete afterwards.
    EXPECT_TRUE(Streaming::MakeRangeLocalAsync(handle, 32768, 7232, done, 0));
    ASSERT_TRUE(TestSupport::Eventually([&] { return seen.load() != 0; }));
    EXPECT_EQ(seen.load(), 1);
    EXPECT_TRUE(Storage::StorageEntry::IsComplete(entry));
    EXPECT_TRUE(File::CloseFile(handle));

    Streaming::ShutdownStreaming();
    // With streaming shut down a request is refused outright and not left waiting in a queue.
    EXPECT_FALSE(Streaming::MakeRangeLocal(handle, 0, 1, &outcome, 0));
}

TEST_F(StreamingStorage, ARangeLongerThanTheFreePoolBlocksIsFetchedInParts) {
    const std::string one = Pattern(kSize, 8);
    Start({{"one.dat", one}});
    File::FileHandle handle = Open(Data("one.dat"));
    Storage::StorageEntry* entry = EntryOf(handle);
    Storage::BlockPool* pool = Storage::BlockPool::Shared(Storage::GetBlockSize());
    // Leave one block free.
    const std::uint32_t taken = Storage::BlockPool::AllocateExact(pool, 127);
    ASSERT_NE(taken, 0u);
    // The request is driven by hand and not queued, so the test can look at the result of each
    // step. It holds its own reference, released at the end.
    auto* request = new Streaming::Request(entry->id, 0, kSize, Streaming::kRequestQueued);
    const int first = OnThread([&] { return Storage::StorageEntry::RequestRange(entry, request); });
    // Given back before the checks, so that the second step has room and a failed check cannot
    // leave the pool short for later tests.
    Storage::BlockPool::Release(pool, taken);
    EXPECT_EQ(first, Storage::StorageEntry::kRangeNotYet);
    EXPECT_EQ(Ranges(), (std::vector<std::string>{"/one.dat bytes=0-16383"}));
    // The second step resumes where the first stopped: 16384-39999 is chunk 1 and the short tail,
    // fetched together.
    EXPECT_EQ(OnThread([&] { return Storage::StorageEntry::RequestRange(entry, request); }),
              Storage::StorageEntry::kRangeSettled);
    EXPECT_EQ(Ranges().back(), "/one.dat bytes=16384-39999");
    // Asking again for a range that is already complete settles at once.
    EXPECT_EQ(Storage::StorageEntry::RequestRange(entry, request), Storage::StorageEntry::kRangeSettled);
    request->Release();
    EXPECT_TRUE(File::CloseFile(handle));
}

TEST(StorageSources, FetchUrlRangeByScheme) {
    TestSupport::TempDir dir;
    const std::string path = dir / "f.bin";
    WriteBytes(path, Pattern(100, 1));
    std::string got(10, '\0');
    Storage::UrlRangeRequest request;
    // The scheme is matched without regard to case.
    request.url = "FILE://" + path;
    EXPECT_TRUE(Storage::FetchUrlRange(request, got.data(), 0, 90, 10));
    EXPECT_EQ(got, Pattern(100, 1).substr(90, 10));
    // 90 + 10 ends exactly at the file's 100 bytes, but 95 + 10 passes it. That fails as a whole
    // and does not return the 5 bytes that exist.
    EXPECT_FALSE(Storage::FetchUrlRange(request, got.data(), 0, 95, 10));
    // A scheme with no source behind it is an error.
    request.url = "ftp://127.0.0.1/f.bin";
    EXPECT_FALSE(Storage::FetchUrlRange(request, got.data(), 0, 0, 10));
}

TEST(StorageEntries, ThreadsTakingAndLettingGoOfOneEntryNeverUseAFreedOne) {
    ASSERT_TRUE(Storage::StartStorageThread());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 20000; ++i) {
                // The reference lets go at the end of each round, so the count often drops to zero
                // while another thread is attaching. Attach must then hand out a live entry,
                // either the old one or a new one.
                Storage::StorageEntryRef ref;
                Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&ref, 9, false);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->id, 9u);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // With all threads joined no reference is left, so the entry must be gone.
    EXPECT_FALSE(Storage::HasStorageEntry(9));
    Storage::ShutdownStorage();
}

TEST(StorageEntries, AreSharedByIdAndGoWithTheirLastReference) {
    // Storage off: no entry is handed out.
    Storage::StorageEntryRef ref;
    EXPECT_EQ(Storage::StorageEntryRef::Attach(&ref, 7, false), nullptr);
    ASSERT_TRUE(Storage::StartStorageThread());
    // Id 0 is never a valid entry. The last argument set to true asks for an existing entry only,
    // so id 7 is not found until the call with false has made it.
    EXPECT_EQ(Storage::StorageEntryRef::Attach(&ref, 0, false), nullptr);
    EXPECT_EQ(Storage::StorageEntryRef::Attach(&ref, 7, true), nullptr);
    Storage::StorageEntry* made = Storage::StorageEntryRef::Attach(&ref, 7, false);
    ASSERT_NE(made, nullptr);
    Storage::StorageEntryRef again;
    EXPECT_EQ(Storage::StorageEntryRef::Attach(&again, 7, true), made);
    EXPECT_EQ(made->refCount.load(), 2);
    ref.Release();
    EXPECT_TRUE(Storage::HasStorageEntry(7));
    again.Release();
    EXPECT_FALSE(Storage::HasStorageEntry(7));
    // An entry still held at shutdown goes with its holder.
    ASSERT_NE(Storage::StorageEntryRef::Attach(&ref, 8, false), nullptr);
    Storage::ShutdownStorage();
    Storage::StorageEntryRef late;
    EXPECT_EQ(Storage::StorageEntryRef::Attach(&late, 9, false), nullptr);
    ref.Release();
    Storage::ShutdownStorage();
}

}  // namespace

namespace {

using StreamingWaits = StreamingFixture;

TEST_F(StreamingWaits, AWaiterGivesUpAfterItsRoundsAndTheNextRequestFindsTheFetchedRange) {
    Start({{"one.dat", Pattern(kSize, 9)}}, {"--delay", "/one.dat:1500"});
    File::FileHandle handle = Open(Data("one.dat"));
    // This is a reference to the settings of the whole process, so a copy is kept and put back as
    // soon as the timed call returns.
    Streaming::RequestWaits& waits = Streaming::GetRequestWaits();
    const Streaming::RequestWaits saved = waits;
    waits.roundMs = 100;
    waits.rounds = 2;
    int outcome = -1;
    const auto started = std::chrono::steady_clock::now();
    // Two rounds of 100 ms end long before the server's 1500 ms delay. The call still returns
    // true, so a caller has to read the outcome to tell pending from local.
    EXPECT_TRUE(Streaming::MakeRangeLocal(handle, 0, 100, &outcome, 0));
    const auto waited = std::chrono::steady_clock::now() - started;
    waits = saved;
    EXPECT_EQ(outcome, Streaming::kOutcomePending);
    // The limit lies below the 1500 ms delay, which shows that the caller did not sit out the
    // fetch, and leaves a slow machine ample room above 200 ms.
    EXPECT_LT(waited, std::chrono::milliseconds(1200));
    // The fetch under way still lands; the next request finds the range.
    Storage::StorageEntry* entry = EntryOf(handle);
    ASSERT_TRUE(TestSupport::Eventually([&] { return entry->HasRange(0, 100); }));
    EXPECT_TRUE(Streaming::MakeRangeLocal(handle, 0, 100, &outcome, 0));
    EXPECT_EQ(outcome, Streaming::kOutcomeLocal);
    EXPECT_TRUE(File::CloseFile(handle));
}

}  // namespace
