// The file-system stack: forwarding, slot resolution, pop while in use, the
// first call from many threads at once, shutdown.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/File/Filesystem.h"

using namespace Tarnwell::File;

namespace {

// Checks the layered file-system stack by pushing test layers onto it and calling the public file
// functions. Each test layer starts from a template whose slots all forward, then replaces one or
// two with a function that counts, refuses, blocks, answers by itself or is empty. A call enters
// at the head and travels down through Forward until a layer answers without forwarding. The stack
// and the counters are shared by the whole process, so the fixture resets the stack around each
// test, and a counter is zeroed just before the calls it has to count. A plain stack is two layers
// deep: POSIX and the bottom.
std::atomic<int> g_pathTypeCalls{0};
std::atomic<int> g_absoluteCalls{0};

bool CountPathType(Filesystem* layer, FilesystemRequest* request) {
    ++g_pathTypeCalls;
    return Forward(layer, request);
}

// Refuses to delete anything whose name ends in "Keep.txt".
bool GuardDelete(Filesystem* layer, FilesystemRequest* request) {
    std::string path = request->path ? request->path : "";
    // The size test comes first because size() - 8 would wrap round for a shorter path, including
    // the empty string that stands in for null. The match is case-sensitive, so "Gone.TXT", also
    // eight characters, is forwarded. A refusal returns here and the layers below never see it.
    if (path.size() >= 8 && path.compare(path.size() - 8, 8, "Keep.txt") == 0) return false;
    return Forward(layer, request);
}

bool CountAbsolute(Filesystem* layer, FilesystemRequest* request) {
    ++g_absoluteCalls;
    return Forward(layer, request);
}

// `self` has to be the address of the template's lasting home, not of the local built here: the
// layer is returned by value, and its id is later compared with the template pointer.
Filesystem MakeForwarding(const Filesystem* self) {
    Filesystem layer = {self, nullptr, {}, 0};
    for (auto& slot : layer.slots) slot = &Forward;
    return layer;
}

const Filesystem* FakeTemplate() {
    // The initializer takes the address of `layer` while it is still being built, which is allowed
    // because the address is only stored, not read through. The static is built once, so repeated
    // calls return the same pointer.
    static Filesystem layer = [] {
        Filesystem made = MakeForwarding(&layer);
        made.slots[kSlotPathType] = &CountPathType;
        made.slots[kSlotDeleteFile] = &GuardDelete;
        return made;
    }();
    return &layer;
}

const Filesystem* CountingAbsoluteTemplate() {
    static Filesystem layer = [] {
        Filesystem made = MakeForwarding(&layer);
        made.slots[kSlotIsAbsolute] = &CountAbsolute;
        return made;
    }();
    return &layer;
}

const Filesystem* EmptyAbsoluteTemplate() {
    static Filesystem layer = [] {
        Filesystem made = MakeForwarding(&layer);
        made.slots[kSlotIsAbsolute] = nullptr;
        return made;
    }();
    return &layer;
}

int Depth() {
    int depth = 0;
    for (Filesystem* layer = GetHead(); layer; layer = layer->next) ++depth;
    return depth;
}

Filesystem* Bottom() {
    Filesystem* layer = GetHead();
    while (layer && layer->next) layer = layer->next;
    return layer;
}

class FileStackTest : public ::testing::Test {
protected:
    void SetUp() override { ResetStack(); }
    void TearDown() override { ResetStack(); }
    TestSupport::TempDir m_dir;
};

TEST_F(FileStackTest, FakeLayerSeesAndForwardsEveryCall) {
    std::string keep = m_dir / "Keep.txt";
    std::string gone = m_dir / "Gone.TXT";
    for (const std::string& path : {keep, gone}) {
        FileHandle handle = nullptr;
        ASSERT_TRUE(OpenFile(path.c_str(), kModeWrite | kModeCreateOrTruncate, &handle));
        EXPECT_TRUE(CloseFile(handle));
    }
    PushFilesystem(FakeTemplate());
    EXPECT_EQ(Depth(), 3);
    // Zeroed after the setup so that only the next two queries count; each passes the layer once,
    // giving 2.
    g_pathTypeCalls = 0;
    EXPECT_EQ(GetPathType(keep.c_str()), kPathFile);
    EXPECT_EQ(GetPathType(m_dir.Path().c_str()), kPathDirectory);
    EXPECT_EQ(g_pathTypeCalls.load(), 2);

    EXPECT_FALSE(DeleteFile(keep.c_str()));
    EXPECT_TRUE(DeleteFile(gone.c_str()));
    EXPECT_TRUE(IsRegularFile(keep.c_str()));
    EXPECT_FALSE(IsRegularFile(gone.c_str()));

    EXPECT_FALSE(PopFilesystem(PosixTemplate()));  // not the top
    EXPECT_EQ(Depth(), 3);
    EXPECT_TRUE(PopFilesystem(FakeTemplate()));
    EXPECT_EQ(Depth(), 2);
    // The delete refused earlier now succeeds, so the refusal came from the popped layer and not
    // from the file.
    EXPECT_TRUE(DeleteFile(keep.c_str()));
}

TEST_F(FileStackTest, EmptySlotMovesTheChainUpOnce) {
    ASSERT_TRUE(IsAbsolutePath("/x"));  // builds the stack
    PushFilesystem(CountingAbsoluteTemplate());
    PushFilesystem(EmptyAbsoluteTemplate());
    g_absoluteCalls = 0;
    // From the top down the layers are the one with the empty slot, the counting one, POSIX and
    // the bottom. The first call shifts the entries up by one, which leaves the bottom's slot
    // empty; the second finds the slot already filled. CountAbsolute runs once in each call, hence
    // 2.
    EXPECT_TRUE(IsAbsolutePath("/x"));
    EXPECT_FALSE(IsAbsolutePath("relative/x"));
    EXPECT_EQ(g_absoluteCalls.load(), 2);
    EXPECT_EQ(Bottom()->slots[kSlotIsAbsolute], nullptr);
    // Other slots are untouched.
    EXPECT_NE(Bottom()->slots[kSlotPathType], nullptr);
}

// A layer whose path-type slot waits until released.
std::mutex g_gateMutex;
std::condition_variable g_gate;
bool g_inside = false;
bool g_release = false;

bool BlockingPathType(Filesystem* layer, FilesystemRequest* request) {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    g_inside = true;
    g_gate.notify_all();
    // Waiting gives up the mutex, which lets the test see g_inside and set g_release. The
    // predicate covers early releases and spurious wake-ups.
    g_gate.wait(lock, [] { return g_release; });
    lock.unlock();
    return Forward(layer, request);
}

const Filesystem* BlockingTemplate() {
    static Filesystem layer = [] {
        Filesystem made = MakeForwarding(&layer);
        made.slots[kSlotPathType] = &BlockingPathType;
        return made;
    }();
    return &layer;
}

TEST_F(FileStackTest, PopWaitsForCallsInsideTheLayer) {
    PushFilesystem(BlockingTemplate());
    g_inside = g_release = false;
    std::thread caller([&] { EXPECT_EQ(GetPathType(m_dir.Path().c_str()), kPathDirectory); });
    {
        std::unique_lock<std::mutex> lock(g_gateMutex);
        // The pop must not start before the caller is inside the slot, or it would have nothing to
        // wait for.
        g_gate.wait(lock, [] { return g_inside; });
    }
    std::atomic<bool> popped{false};
    std::thread popper([&] {
        EXPECT_TRUE(PopFilesystem(BlockingTemplate()));
        popped = true;
    });
    // New calls already go to the layer below while the pop waits.
    while (GetHead()->id == BlockingTemplate()) std::this_thread::yield();
    // This would hang if it entered the blocking layer, since g_release is set only further down.
    EXPECT_EQ(GetPathType(m_dir.Path().c_str()), kPathDirectory);
    EXPECT_FALSE(popped.load());
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_release = true;
    }
    g_gate.notify_all();
    caller.join();
    popper.join();
    EXPECT_TRUE(popped.load());
    EXPECT_EQ(Depth(), 2);
}

TEST_F(FileStackTest, FirstCallsFromManyThreadsBuildOneStack) {
    std::string path = m_dir / "First.bin";
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Odd threads query and even ones open, four of each, so different kinds of call
            // compete to build the stack. Without kModeMustExist the open creates the file.
            if (i % 2) {
                right += GetPathType(m_dir.Path().c_str()) == kPathDirectory;
            } else {
                FileHandle handle = nullptr;
                bool opened = OpenFile(path.c_str(), kModeRead | kModeWrite, &handle);
                right += opened;
                if (opened) {
                    EXPECT_TRUE(CloseFile(handle));
                }
            }
        });
    }
    // Releases the spinning threads together; otherwise the first one started could build the
    // stack before the rest exist.
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right.load(), 8);
    EXPECT_EQ(Depth(), 2);
    EXPECT_EQ(GetHead()->id, PosixTemplate());
}

TEST_F(FileStackTest, BottomLayerFailsAllButShutdownWithoutError) {
    ASSERT_TRUE(IsAbsolutePath("/x"));
    Filesystem* bottom = Bottom();
    ASSERT_EQ(bottom->next, nullptr);
    // Set after the stack is built, so a changed value at the end can only come from the
    // dispatches below.
    SetLastError(1234);
    FilesystemRequest request;
    request.path = "/";
    request.info = &request.infoBuffer;
    for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
        request.operation = slot;
        EXPECT_EQ(DispatchTo(bottom, &request), slot == kSlotShutdown) << slot;
    }
    EXPECT_EQ(GetLastError(), 1234);
}

TEST_F(FileStackTest, ShutdownLeavesNoHeadAndCallsFail) {
    ASSERT_EQ(GetPathType(m_dir.Path().c_str()), kPathDirectory);
    Shutdown();
    EXPECT_EQ(GetHead(), nullptr);
    // A call after Shutdown does not rebuild the stack as a first call would: it reports an
    // existing folder as missing until ResetStack allows building again.
    EXPECT_EQ(GetPathType(m_dir.Path().c_str()), kPathMissing);
    ResetStack();
    EXPECT_EQ(GetPathType(m_dir.Path().c_str()), kPathDirectory);
}

// A stand-in for the streaming layer: claims every "Manifest*" path as a file.
bool ManifestPathType(Filesystem* layer, FilesystemRequest* request) {
    std::string name = request->path ? request->path : "";
    if (name.find("/Manifest") != std::string::npos) {
        request->info->type = kPathFile;
        return true;
    }
    return Forward(layer, request);
}

const Filesystem* StreamingStandIn() {
    static Filesystem layer = [] {
        Filesystem made = MakeForwarding(&layer);
        made.slots[kSlotPathType] = &ManifestPathType;
        return made;
    }();
    return &layer;
}

TEST_F(FileStackTest, LocalQuestionsSkipTheStreamingLayer) {
    std::string listed = m_dir / "ManifestOnly.Pak";
    PushFilesystem(StreamingStandIn());
    // Placed above the streaming layer to show that local questions skip everything from the head
    // down to and including that layer, and start at POSIX.
    PushFilesystem(FakeTemplate());
    SetStreamingLayerId(StreamingStandIn());
    EXPECT_TRUE(IsRegularFile(listed.c_str()));
    EXPECT_FALSE(IsLocalFile(listed.c_str()));
    EXPECT_FALSE(IsLocalPath(listed.c_str()));
    EXPECT_TRUE(IsLocalDirectory(m_dir.Path().c_str()));
    EXPECT_EQ(GetLayerBelowStreaming()->id, PosixTemplate());
    SetStreamingLayerId(nullptr);
    EXPECT_EQ(GetLayerBelowStreaming(), GetHead());
}

}  // namespace
