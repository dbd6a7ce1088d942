/*
 * Checks the layered IO stacks that a mask selects, and the disk, cipher and memory streams that
 * run on them. A request code picks a slot, Dispatch enters the record's stack at the top, and a
 * layer's function either answers or forwards to the next function below in the same slot. The
 * first tests compare slots and flags directly; the later ones go through Stream or KFile calls
 * and look at bytes, sizes and descriptors. Stacks from the manager are shared per mask, while the
 * forwarding test builds a stack of its own and frees what lies below its top.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Util/Buffer.h"

namespace {

using namespace System_Kivra;

int SlotOf(uint32_t code) { return IoSlotIndex(code); }

// The chain of implementations a request meets, top first.
std::vector<IOHandlerFn> Chain(IOLayer* top, uint32_t code) {
    std::vector<IOHandlerFn> chain;
    const int slot = SlotOf(code);
    if (slot < 0) return chain;  // not a request code: no layer answers it
    // Stops at the first null slot, so a layer without an operation must not leave a hole in that
    // column. For the GetSize chain expected below, the node under the lock already has to hold
    // the offset layer's function.
    for (IOLayer* t = top; t && t->slots[slot]; t = t->below) chain.push_back(t->slots[slot]);
    return chain;
}

// Null stands both for a code without a slot and for an operation the layer lacks.
IOHandlerFn Of(const IOLayer& l, uint32_t code) {
    const int slot = SlotOf(code);
    return slot < 0 ? nullptr : l.slots[slot];
}
// Slot 0 speaks for the whole bottom layer: the expected chains end in this function for reads and
// sizes alike, so the bottom has to use one function for those slots.
IOHandlerFn Refusal() { return kBottomLayer.slots[0]; }

TEST(IOStack, MaskSelectsTheLayerOrder) {
    IOLayer* s = IOStackManager::GetStack(0x31);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Chain(s, IoRead),
              (std::vector<IOHandlerFn>{Of(kLockLayer, IoRead), Of(kCipherLayer, IoRead), Of(kBaseOffsetLayer, IoRead),
                                        Of(kDiskLayer, IoRead), Refusal()}));
    // The cipher layer has no size operation: GetSize goes lock, offset, disk.
    EXPECT_EQ(Chain(s, IoGetSize), (std::vector<IOHandlerFn>{Of(kLockLayer, IoGetSize), Of(kBaseOffsetLayer, IoGetSize),
                                                             Of(kDiskLayer, IoGetSize), Refusal()}));
    // The flags carry kMaskNoBaseOffset although the offset layer is in the chain above, so this
    // bit in a stack's flags does not mean that the layer is absent.
    EXPECT_EQ(s->flags, 0x31u | kMaskNoBaseOffset);

    struct Case {
        uint32_t mask;
        const IOLayer* base;
    };
    // The low three bits are one value that names the base, not three switches: 0x5 and 0x7 both
    // contain 0x1, yet they must give the memory and archive-file functions, not the disk's.
    for (Case c : {Case{0x7, &kArchiveFileLayer}, Case{0x5, &kMemoryLayer}, Case{0x1, &kDiskLayer}}) {
        IOLayer* t = IOStackManager::GetStack(c.mask | kMaskNoBaseOffset);
        EXPECT_EQ(t->flags & 0x7, c.base->flags) << std::hex << c.mask;
        EXPECT_EQ(Of(*t, IoFlush), Of(*c.base, IoFlush)) << std::hex << c.mask;
    }
}

TEST(IOStack, Bit80AloneSelectsNothing) {
    IOLayer* a = IOStackManager::GetStack(0x11);
    IOLayer* b = IOStackManager::GetStack(0x91);
    // 0x91 is 0x11 with 0x80 added. The nodes are kept by the mask asked for, so two masks give
    // two nodes even where flags and functions agree.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->flags, b->flags);
    for (uint32_t code = IoOpen; code <= IoAdjustRange; code += 4) EXPECT_EQ(Chain(a, code), Chain(b, code));
}

TEST(IOStack, MaskZeroFailsEveryRequest) {
    StreamRecord s;
    s.stack = IOStackManager::GetStack(0);
    ASSERT_NE(s.stack, nullptr);
    for (uint32_t code = IoOpen; code <= IoAdjustRange; code += 4) {
        IORequest r;
        r.code = code;
        EXPECT_FALSE(Dispatch(&s, &r)) << code;
    }
    IORequest bad;
    bad.code = 13;
    EXPECT_FALSE(Dispatch(&s, &bad));
    // Without a stack there is no bottom layer to refuse, so Dispatch itself has to return false
    // before it follows the pointer.
    s.stack = nullptr;
    IORequest read;
    read.code = IoRead;
    EXPECT_FALSE(Dispatch(&s, &read));
}

TEST(IOStack, OneNodePerMaskAcrossThreads) {
    EXPECT_EQ(IOStackManager::GetStack(0x11), IOStackManager::GetStack(0x11));
    constexpr int kThreads = 8;
    // A starting gate: each thread adds one and spins until all eight have arrived, so the
    // GetStack calls overlap. Without it the first thread could finish building the node before
    // the next one starts.
    std::atomic<int> ready{0};
    std::vector<IOLayer*> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed; the joins make the results visible to the comparison.
            got[i] = IOStackManager::GetStack(0x4035);
        });
    for (auto& t : threads) t.join();
    for (IOLayer* g : got) EXPECT_EQ(g, got[0]);
}

TEST(IOStack, ManagerComesBackAfterShutdown) {
    ASSERT_NE(IOStackManager::GetStack(0x5), nullptr);
    IOStackManager::Shutdown();
    // Fetched anew and judged by its Flush function, not by comparing pointers, because a rebuilt
    // node may land at any address.
    IOLayer* again = IOStackManager::GetStack(0x5);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Of(*again, IoFlush), Of(kMemoryLayer, IoFlush));
}

// Probe layers that record the order in which Reads pass.
std::vector<int>* gTrace;
// Passes its own node on, since Forward needs it to know where the search for the next function
// starts.
bool ReadA(IOLayer* l, IORequest* r) {
    gTrace->push_back(1);
    return Forward(l, r);
}
// Answers without forwarding, so the bottom layer's refusal is not reached.
bool ReadB(IOLayer*, IORequest*) {
    gTrace->push_back(2);
    return true;
}

TEST(IOStack, ForwardReachesTheNextImplementationBelow) {
    // The probes sit at slot index 2, which has to be the slot of IoRead. The two flag values
    // share no bit, so the sum 0x3000 checked below shows that both layers were counted.
    const IOLayer lower = {0x1000, nullptr, {nullptr, nullptr, ReadB}};
    const IOLayer upper = {0x2000, nullptr, {nullptr, nullptr, ReadA}};
    const IOLayer noRead = {0x0, nullptr, {}};
    // A copy, so the pushes change this local node and leave the shared kBottomLayer as it is.
    IOLayer top = kBottomLayer;
    IOStackManager::PushLayer(&top, &lower);
    IOStackManager::PushLayer(&top, &upper);
    // Pushed last, so the topmost layer has no read function and the request still has to reach
    // ReadA.
    IOStackManager::PushLayer(&top, &noRead);
    std::vector<int> trace;
    gTrace = &trace;
    StreamRecord s;
    s.stack = &top;
    IORequest r;
    r.code = IoRead;
    EXPECT_TRUE(Dispatch(&s, &r));
    EXPECT_EQ(trace, (std::vector<int>{1, 2}));
    EXPECT_EQ(top.flags, 0x3000u);
    IORequest w;
    w.code = IoWrite;
    EXPECT_FALSE(Dispatch(&s, &w));  // nobody writes: the bottom refuses
    // The top node is a local variable; only what the pushes placed below it is released.
    IOStackManager::FreeBelow(&top);
}

// The count includes the entries for the directory and its parent and the descriptor opendir
// itself holds, so only the difference between two calls means something.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The ASSERT macros require a void function, and a failure ends only this helper, not the test
// that called it.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // Steps of 7 through 26 letters give a, h, o, v, c and so on. Neighbours differ, so a shift by
    // one byte shows; the pattern repeats after 26 bytes.
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i * 7 % 26);
    return s;
}

class DiskStreams : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
};

TEST_F(DiskStreams, BaseOffsetShiftsReadsAndSize) {
    const std::string path = dir / "device.bin";
    const std::string data = Pattern(10000);
    WriteFileBytes(path, data);
    HKFile f = nullptr;
    ASSERT_TRUE(Stream::OpenDisk(path.c_str(), Stream::kOptionWritable | Stream::kOptionLocked, &f));
    // Mode 0x407 truncates: put the bytes back through the stream.
    ASSERT_TRUE(Stream::WriteAt(f, data.data(), 0, uint32_t(data.size())));
    EXPECT_EQ(Stream::GetSize(f), 10000);
    f->record->baseOffset = 4096;
    EXPECT_EQ(Stream::GetSize(f), 10000 - 4096);
    char got[16] = {};
    uint32_t n = 0;
    ASSERT_TRUE(Stream::ReadAt(f, got, 0, sizeof got, &n));
    EXPECT_EQ(n, sizeof got);
    // Stream offset 0 is now file position 4096, where the pattern has 'u' (4096 % 26 = 14, 14 * 7
    // % 26 = 20). An unshifted read would begin with 'a'.
    EXPECT_EQ(std::string(got, n), data.substr(4096, 16));
    EXPECT_TRUE(Stream::Close(f));
}

TEST_F(DiskStreams, OpenFailuresAndCloseLeaveNoDescriptor) {
    const std::string path = dir / "plain.bin";
    const int before = OpenDescriptors();
    HKFile f = nullptr;
    // Create-new refuses an existing file.
    WriteFileBytes(path, "x");
    EXPECT_FALSE(Stream::OpenDisk(path.c_str(), 0, &f));
    EXPECT_EQ(f, nullptr);
    // The disk base opens, then the cipher layer refuses a 5-byte key.
    const uint8_t shortKey[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(Stream::OpenCipher(path.c_str(), 0x1005, shortKey, sizeof shortKey, &f));
    // The second opening got as far as a descriptor before it failed; had it stayed open, the
    // count would be one higher.
    EXPECT_EQ(OpenDescriptors(), before);

    ASSERT_TRUE(Stream::OpenDisk(path.c_str(), Stream::kOptionWritable, &f));
    // The file held one byte, and opening it writable truncates it.
    EXPECT_EQ(Stream::GetSize(f), 0);
    Stream::CloseUnwritten(f);
    EXPECT_EQ(OpenDescriptors(), before);
    // -1 keeps a missing stream apart from an empty one, whose size is 0.
    EXPECT_EQ(Stream::GetSize(nullptr), -1);
}

TEST_F(DiskStreams, ReopenKeepsTheStreamUsable) {
    const std::string path = dir / "reopen.bin";
    HKFile f = nullptr;
    ASSERT_TRUE(Stream::OpenDisk(path.c_str(), Stream::kOptionWritable, &f));
    ASSERT_TRUE(Stream::WriteAt(f, "hello", 0, 5));
    IORequest reopen;
    reopen.code = IoReopen;
    ASSERT_TRUE(Dispatch(f->record, &reopen));
    // The recorded mode is still the truncating one, so the reopen has to leave truncation out by
    // itself or the five bytes would be gone.
    EXPECT_EQ(f->record->openMode, 0x407u);
    char got[5] = {};
    uint32_t n = 0;
    ASSERT_TRUE(Stream::ReadAt(f, got, 0, 5, &n));
    EXPECT_EQ(std::string(got, n), "hello") << "reopened without truncating again";
    Stream::CloseUnwritten(f);
}

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// The mode a writable disk stream records as well: it truncates, and allows both reading and
// writing.
constexpr uint32_t kCipherCreate = 0x407;

TEST_F(DiskStreams, EncipheredFileReadsBackInAnyOrder) {
    const std::string path = dir / "secret.bin";
    const std::string data = Pattern(9000);
    HKFile f = nullptr;
    ASSERT_TRUE(Stream::OpenCipher(path.c_str(), kCipherCreate, kKey, sizeof kKey, &f));
    // Written out of order: the tail first, then the head.
    ASSERT_TRUE(Stream::WriteAt(f, data.data() + 5000, 5000, 4000));
    ASSERT_TRUE(Stream::WriteAt(f, data.data(), 0, 5000));
    Stream::CloseUnwritten(f);

    std::string raw(9000, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::read(fd, raw.data(), raw.size()), 9000);
    ::close(fd);
    EXPECT_NE(raw, data) << "stored enciphered";

    ASSERT_TRUE(Stream::OpenCipher(path.c_str(), 0x1005, kKey, sizeof kKey, &f));
    // The offsets jump back and forth, so deciphering must depend on a byte's position and not on
    // what was read before. The read at 4999 also crosses 5000, where the two writes meet.
    for (int64_t offset : {int64_t(7000), int64_t(0), int64_t(4999), int64_t(1)}) {
        std::string got(1500, '\0');
        uint32_t n = 0;
        ASSERT_TRUE(Stream::ReadAt(f, got.data(), offset, 1500, &n));
        EXPECT_EQ(got.substr(0, n), data.substr(size_t(offset), n)) << offset;
    }
    Stream::CloseUnwritten(f);
}

TEST(MemoryStreams, FreshStreamIsZerosAndWritesReadBack) {
    HKFile f = nullptr;
    ASSERT_TRUE(Stream::OpenMemory(&f, nullptr));
    EXPECT_EQ(KFileGetFileSize(f), 0x8000);
    // Filled with 0xAA so that the zeros can only come from the read.
    std::vector<uint8_t> got(0x8000, 0xAA);
    uint32_t n = 0;
    ASSERT_TRUE(KFileReadFile(f, got.data(), uint32_t(got.size()), &n));
    EXPECT_EQ(n, 0x8000u);
    EXPECT_EQ(got, std::vector<uint8_t>(0x8000, 0));

    EXPECT_TRUE(KFileReadFile(f, got.data(), 1, &n));
    EXPECT_EQ(n, 0u) << "at the end: nothing read";
    // With no place for the count the caller could not learn of a short read, so the end of the
    // stream becomes a failure here.
    EXPECT_FALSE(KFileReadFile(f, got.data(), 1, nullptr));

    // 16 bytes before the end at 0x8000. The 22 bytes of text end at 0x8006, so the write has to
    // grow the stream by 6.
    f->record->cursor = 0x7FF0;
    const std::string text = "written across the end";
    ASSERT_TRUE(KFileWriteFile(f, text.data(), uint32_t(text.size())));
    EXPECT_EQ(f->record->cursor, 0x7FF0 + int64_t(text.size()));
    EXPECT_EQ(KFileGetFileSize(f), 0x7FF0 + int64_t(text.size()));
    f->record->cursor = 0x7FF0;
    std::string back(text.size(), '\0');
    ASSERT_TRUE(KFileReadFile(f, back.data(), uint32_t(back.size()), &n));
    EXPECT_EQ(back, text);
    Stream::CloseUnwritten(f);
}

TEST(MemoryStreams, BoundsOfTheBuffer) {
    Tarnwell::Util::Buffer buffer;
    HKFile f = nullptr;
    ASSERT_TRUE(Stream::OpenMemory(&f, &buffer));
    EXPECT_EQ(Stream::GetSize(f), 0);
    // Starts beyond the end of an empty buffer: the size becomes 10 + 3 = 13, and bytes 0 to 9 are
    // the gap.
    ASSERT_TRUE(Stream::WriteAt(f, "abc", 10, 3));
    EXPECT_EQ(Stream::GetSize(f), 13);
    char got[13];
    uint32_t n = 99;
    ASSERT_TRUE(Stream::ReadAt(f, got, 0, 13, &n));
    EXPECT_EQ(std::string(got, 10), std::string(10, '\0')) << "the gap reads as zeros";
    ASSERT_TRUE(Stream::ReadAt(f, got, 13, 4, &n));
    EXPECT_EQ(n, 0u) << "a read at the exact end succeeds with 0 bytes";
    // One past the end fails, unlike the read at exactly 13 above.
    EXPECT_FALSE(Stream::ReadAt(f, got, 14, 4, &n));
    EXPECT_FALSE(Stream::WriteAt(f, "x", 0xFFFFFFFFll, 1)) << "would end at 4 GiB";
    EXPECT_FALSE(Stream::WriteAt(f, "x", -1, 1));
    // Cut to 32 bits this size would be 0 and empty the stream, so it has to be refused.
    EXPECT_FALSE(Stream::SetSize(f, 0x100000000ll));
    EXPECT_EQ(Stream::GetSize(f), 13) << "failed calls leave the buffer as it was";
    Stream::CloseUnwritten(f);
    EXPECT_EQ(buffer.size, 13u) << "the caller keeps its buffer";
    buffer.Free();
}

TEST(MemoryStreams, LockedStreamTakesWritersFromManyThreads) {
    Tarnwell::Util::Buffer buffer;
    IORequest open;
    open.buffer = &buffer;
    StreamRecord* s = Stream::Create(kMaskMemory | kMaskLock, &open);
    ASSERT_NE(s, nullptr);
    // The lock mask has to provide this mutex: growing may move the buffer's memory, and an
    // unguarded writer could still be using the old place.
    ASSERT_NE(s->mutex, nullptr);
    HKFile f = Stream::MakeHolder(s);
    constexpr int kThreads = 4, kWrites = 300, kChunk = 64;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([f, t] {
            // The mark is t + 1 and so not 0, which is what a chunk that was skipped over would
            // read as.
            std::vector<uint8_t> chunk(kChunk, uint8_t(t + 1));
            // Interleaved offsets, so the buffer grows under every thread.
            for (int i = 0; i < kWrites; ++i)
                EXPECT_TRUE(Stream::WriteAt(f, chunk.data(), int64_t(i * kThreads + t) * kChunk, kChunk));
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(Stream::GetSize(f), int64_t(kThreads) * kWrites * kChunk);
    // Chunk k belongs to thread k % 4. Write 5 of thread 2 goes to chunk 5 * 4 + 2 = 22, at byte
    // 1408, and must hold 22 % 4 + 1 = 3.
    for (int k = 0; k < kThreads * kWrites; ++k) ASSERT_EQ(buffer.data[k * kChunk], uint8_t(k % kThreads + 1)) << k;
    Stream::CloseUnwritten(f);
    EXPECT_EQ(buffer.size, uint32_t(kThreads * kWrites * kChunk));
}

}  // namespace
