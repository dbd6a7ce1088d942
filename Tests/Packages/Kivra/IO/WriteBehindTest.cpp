// The gathered writes of an archive's own file: whatever order the writes,
// reads, size changes and flushes come in, the stream and the file on disk
// hold what plain writes would have left, and a write that fails later is
// reported by every later flush.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/WriteBehind.h"
#include "Tarnwell/Sys/File/Filesystem.h"

using namespace System_Kivra;
using KvrrefFixture::Bytes;
using KvrrefFixture::ReadFile;

namespace {

constexpr int64_t kWindow = WriteBehind::kWindow;
constexpr int64_t kStartEvery = WriteBehind::kStartEvery;

void Put(Bytes* model, int64_t at, const Bytes& b) {
    if (model->size() < size_t(at) + b.size()) model->resize(size_t(at) + b.size(), 0);
    std::copy(b.begin(), b.end(), model->begin() + at);
}

Bytes Fill(size_t n, std::mt19937* rng) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t((*rng)());
    return b;
}

// A new archive file on disk whose writes are gathered; null when it cannot
// be made.
HKFile OpenGathered(const std::string& path) {
    HKFile f = nullptr;
    if (!Stream::OpenDisk(path.c_str(), Stream::kOptionWritable, &f)) return nullptr;
    Stream::BufferWrites(f);
    return f;
}

// Each write that reaches the file system, and whether it asks the device
// to start.
struct SeenWrite {
    int64_t at;
    uint32_t count;
    bool start;
};
std::mutex g_seenMutex;
std::vector<SeenWrite> g_seen;

bool RecordWrite(Tarnwell::File::Filesystem* layer, Tarnwell::File::FilesystemRequest* request) {
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_seen.push_back(
            {request->position, request->count, (request->ioFlags & Tarnwell::File::kWriteStartWriteBack) != 0});
    }
    return Tarnwell::File::Forward(layer, request);
}

const Tarnwell::File::Filesystem* RecordingTemplate() {
    static Tarnwell::File::Filesystem layer = [] {
        Tarnwell::File::Filesystem made = {&layer, nullptr, {}, 0};
        for (auto& slot : made.slots) slot = &Tarnwell::File::Forward;
        made.slots[Tarnwell::File::kSlotWriteAt] = &RecordWrite;
        return made;
    }();
    return &layer;
}

}  // namespace

TEST(WriteBehind, MatchesPlainWritesInAnyOrder) {
    TestSupport::TempDir dir;
    const std::string path = dir / "archive";
    HKFile f = OpenGathered(path);
    ASSERT_NE(f, nullptr);
    Bytes model;
    std::mt19937 rng(7);
    int64_t end = 0;
    struct Step {
        const char* what;
        int64_t at;  // -1: at the current end
        size_t length;
    };
    const Step steps[] = {
        {"follows", -1, 300},
        {"follows", -1, 5000},
        {"inside the window", 100, 50},
        {"before the window", 0, 10},
        {"follows", -1, 7000},
        {"leaves a gap", 2 * kWindow, 64},
        {"back in the file", 20, 4000},
        {"a window or more", 10, size_t(kWindow) + 5},
        {"follows", -1, 3000},
        {"fills the window", -1, size_t(kWindow) - 3001},
        {"passes the window", -1, 4000},
    };
    for (const Step& s : steps) {
        const int64_t at = s.at < 0 ? end : s.at;
        const Bytes b = Fill(s.length, &rng);
        ASSERT_TRUE(Stream::WriteAt(f, b.data(), at, uint32_t(b.size()))) << s.what;
        Put(&model, at, b);
        end = std::max(end, at + int64_t(b.size()));
        // A read of what was just written, and of the start, sees the model.
        for (int64_t from : {at, int64_t(0)}) {
            Bytes got(std::min<size_t>(model.size() - size_t(from), 9000));
            uint32_t n = 0;
            ASSERT_TRUE(Stream::ReadAt(f, got.data(), from, uint32_t(got.size()), &n)) << s.what;
            ASSERT_EQ(n, got.size()) << s.what;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin() + from)) << s.what << " at " << from;
        }
    }
    EXPECT_EQ(Stream::GetSize(f), int64_t(model.size()));
    const Bytes tail = Fill(200, &rng);
    ASSERT_TRUE(Stream::WriteAt(f, tail.data(), end, uint32_t(tail.size())));
    ASSERT_TRUE(Stream::SetSize(f, end + 100)) << "a size set below gathered bytes cuts them";
    Put(&model, end, tail);
    model.resize(size_t(end) + 100);
    const Bytes late = Fill(30, &rng);
    ASSERT_TRUE(Stream::WriteAt(f, late.data(), 5, uint32_t(late.size())));
    Put(&model, 5, late);
    Stream::CloseUnwritten(f);
    EXPECT_EQ(ReadFile(path), model) << "the close writes what is still gathered";
}

TEST(WriteBehind, LostWriteIsReportedByEveryLaterFlush) {
    HKFile f = nullptr;
    ASSERT_TRUE(Stream::OpenDisk("/dev/full", Stream::kOptionWritable, &f));
    const uint8_t b[16] = {1};
    EXPECT_FALSE(Stream::WriteAt(f, b, 0, sizeof b)) << "unbuffered, the device refuses at once";
    Stream::BufferWrites(f);
    EXPECT_TRUE(Stream::WriteAt(f, b, 0, sizeof b)) << "gathered, the write is taken";
    EXPECT_FALSE(Stream::Flush(f));
    EXPECT_FALSE(Stream::Flush(f)) << "the lost bytes stay reported";
    Stream::CloseUnwritten(f);
}

TEST(WriteBehind, EndingTheGatheringWritesItsBytesAndLaterWritesGoStraight) {
    TestSupport::TempDir dir;
    const std::string path = dir / "archive";
    HKFile f = OpenGathered(path);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(3);
    const Bytes b = Fill(3000, &rng);
    ASSERT_TRUE(Stream::WriteAt(f, b.data(), 0, uint32_t(b.size())));
    EXPECT_TRUE(ReadFile(path).empty()) << "gathered, not yet on disk";
    EXPECT_TRUE(Stream::EndBufferedWrites(f));
    EXPECT_EQ(ReadFile(path), b);
    const Bytes more = Fill(100, &rng);
    ASSERT_TRUE(Stream::WriteAt(f, more.data(), int64_t(b.size()), uint32_t(more.size())));
    EXPECT_EQ(ReadFile(path).size(), b.size() + more.size()) << "no longer gathered";
    EXPECT_TRUE(Stream::EndBufferedWrites(f)) << "nothing gathered";
    Stream::CloseUnwritten(f);

    ASSERT_TRUE(Stream::OpenDisk("/dev/full", Stream::kOptionWritable, &f));
    Stream::BufferWrites(f);
    ASSERT_TRUE(Stream::WriteAt(f, b.data(), 0, 16));
    EXPECT_FALSE(Stream::EndBufferedWrites(f)) << "the gathered bytes are lost";
    EXPECT_FALSE(Stream::WriteAt(f, b.data(), 0, 16)) << "the device refuses at once";
    Stream::CloseUnwritten(f);
}

// An archive filled front to back, a file at a time: the gathered writes
// stay within the window, and the device is started once the bytes written
// since its last start reach the start step, at the first write that
// brings them there, a large write going straight to the file included.
TEST(WriteBehind, AFillFromFrontToBackStartsTheDeviceAtEachStep) {
    TestSupport::TempDir dir;
    const std::string path = dir / "archive";
    HKFile f = OpenGathered(path);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Tarnwell::File::IsAbsolutePath("/x"));  // builds the stack
    g_seen.clear();
    Tarnwell::File::PushFilesystem(RecordingTemplate());
    std::mt19937 rng(11);
    Bytes model;
    for (int i = 0; i < 4000; ++i) {
        const size_t length = i == 1500 ? size_t(3 * kWindow) : 200 + rng() % 5800;
        const Bytes b = Fill(length, &rng);
        const int64_t at = int64_t(model.size());
        ASSERT_TRUE(Stream::WriteAt(f, b.data(), at, uint32_t(b.size())));
        Put(&model, at, b);
    }
    Stream::CloseUnwritten(f);
    ASSERT_TRUE(Tarnwell::File::PopFilesystem(RecordingTemplate()));
    EXPECT_EQ(ReadFile(path), model);

    int64_t end = 0, unstarted = 0, starts = 0;
    for (const SeenWrite& w : g_seen) {
        EXPECT_EQ(w.at, end) << "the file is written front to back";
        if (w.count != 3 * kWindow) {
            EXPECT_LE(w.count, kWindow) << "at " << w.at;
        }
        end += w.count;
        unstarted += w.count;
        if (w.start) {
            EXPECT_GE(unstarted, kStartEvery) << "started early at " << w.at;
            EXPECT_LT(unstarted - w.count, kStartEvery) << "started late at " << w.at;
            unstarted = 0;
            ++starts;
        }
    }
    EXPECT_EQ(end, int64_t(model.size()));
    EXPECT_LT(unstarted, kStartEvery) << "bytes left unstarted";
    EXPECT_GE(starts, int64_t(model.size()) / (kStartEvery + kWindow));
    EXPECT_LE(g_seen.size(), model.size() / size_t(kWindow - 6000) + 2) << "the writes are gathered";
}
