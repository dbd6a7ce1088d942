/*
 * Exercises the cached archive stream against the real file on disk, and the block rules for
 * writes on a small stack of layers. The cache tests compare what Read returns through the stream
 * with what ReadFile finds on disk, which shows when cached data is written back. Steps in the
 * first test depend on their order, because they rely on the 1 MiB units that earlier steps left
 * cached. The last test stacks its layers by hand and sends requests straight to Dispatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/File/File.h"

using namespace System_Kivra;
using KvrrefFixture::Bytes;
using KvrrefFixture::ReadFile;
using KvrrefFixture::WriteFile;

namespace {

constexpr uint32_t kMiB = 0x100000;

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // The i / 4096 term shifts the 256-byte cycle from page to page, so data taken from a
    // neighbouring page shows up.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed + i / 4096);
    return b;
}

// The archive file on the align and verify layers.
HKFile OpenCached(const std::string& path) {
    HKFile f = nullptr;
    EXPECT_TRUE(
        Stream::OpenArchiveFile(path.c_str(), Stream::kOptionArchiveWritable | Stream::kOptionVerified, nullptr, &f));
    return f;
}

Bytes Read(HKFile f, int64_t at, uint32_t n) {
    Bytes b(n);
    uint32_t got = 0;
    if (!Stream::ReadAt(f, b.data(), at, n, &got)) return {};
    b.resize(got);
    return b;
}

}  // namespace

TEST(AlignLayer, RangesCacheAndWriteBack) {
    TestSupport::TempDir dir;
    const std::string path = dir / "f";
    const Bytes base = Pattern(5 * kMiB + 100, 1);
    WriteFile(path, base);
    HKFile f = OpenCached(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Stream::GetSize(f), int64_t(base.size()));
    uint8_t byte;
    // Starts at a non-zero value so that the 0 checked below must come from ReadAt.
    uint32_t got = 9;
    EXPECT_TRUE(Stream::ReadAt(f, &byte, int64_t(base.size()), 1, &got));
    EXPECT_EQ(got, 0u) << "a read at the size gives 0 bytes";
    EXPECT_FALSE(Stream::ReadAt(f, &byte, int64_t(base.size()) + 1, 1, &got));
    EXPECT_EQ(Tarnwell::File::GetLastError(), 10);

    const Bytes patch = Pattern(300, 9);
    ASSERT_TRUE(Stream::WriteAt(f, patch.data(), 1000, 300));
    EXPECT_EQ(Read(f, 1000, 300), patch) << "served from the cache";
    Bytes onDisk = ReadFile(path);
    EXPECT_EQ(Bytes(onDisk.begin() + 1000, onDisk.begin() + 1300), Bytes(base.begin() + 1000, base.begin() + 1300))
        << "not written yet";
    // The patch sits in unit 0. Touching four more units makes it the oldest and pushes it out of
    // the cache.
    for (uint32_t u = 1; u <= 4; ++u) ASSERT_EQ(Read(f, u * kMiB + 10, 10).size(), 10u);
    onDisk = ReadFile(path);
    EXPECT_EQ(Bytes(onDisk.begin() + 1000, onDisk.begin() + 1300), patch)
        << "the least recently used dirty unit is written back when evicted";

    ASSERT_TRUE(Stream::WriteAt(f, patch.data(), kMiB + 5, 300));  // a dirty copy of unit 1
    const Bytes big = Pattern(3 * kMiB, 4);
    // Covers units 0 to 2 completely, so nothing of the dirty unit 1 may survive it, either in
    // later reads or through a late write-back.
    ASSERT_TRUE(Stream::WriteAt(f, big.data(), 0, 3 * kMiB));
    EXPECT_EQ(Read(f, kMiB + 5, 300), Bytes(big.begin() + kMiB + 5, big.begin() + kMiB + 305))
        << "the whole-unit write dropped the cached copy";
    // Begins 50 bytes before the old end at 5 MiB + 100 and runs 250 bytes past it.
    ASSERT_TRUE(Stream::WriteAt(f, patch.data(), 5 * kMiB + 50, 300));
    EXPECT_EQ(Stream::GetSize(f), int64_t(5 * kMiB + 350)) << "writes grow the size";
    EXPECT_EQ(Read(f, 5 * kMiB, 350).size(), 350u);
    // The close has to come before ReadFile, because changed units may still be only in the cache.
    Stream::CloseUnwritten(f);
    const Bytes after = ReadFile(path);
    ASSERT_EQ(after.size(), 5 * kMiB + 350u);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 3 * kMiB), big);
    EXPECT_EQ(Bytes(after.begin() + 5 * kMiB + 50, after.end()), patch);
}

TEST(AlignLayer, ShrinkingZeroesTheCachedTail) {
    TestSupport::TempDir dir;
    const std::string path = dir / "f";
    WriteFile(path, Pattern(2 * kMiB, 3));
    HKFile f = OpenCached(path);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Read(f, kMiB + 10, 10).size(), 10u);  // unit 1 cached
    // The new end cuts through cached unit 1. Growing again brings its upper half back into the
    // file, which must then read as zeros and not as the old pattern.
    ASSERT_TRUE(Stream::SetSize(f, kMiB + kMiB / 2));
    ASSERT_TRUE(Stream::SetSize(f, 2 * kMiB));
    EXPECT_EQ(Read(f, kMiB + kMiB / 2 + 10, 10), Bytes(10, 0));
    Stream::CloseUnwritten(f);
}

// The accepted writes start on a 1 MiB block and end either on a block or past the end of the
// file. 0.5 MiB at 0 of a 4 MiB file fails the second condition, and a start at 10 fails the
// first.
TEST(VerifyLayer, BlockRulesOfVerifiedWrites) {
    TestSupport::TempDir dir;
    const struct {
        const char* what;
        size_t fileSize;
        int64_t at;
        size_t count;
        bool accepted;
    } cases[] = {
        {"1.5 MiB at 0 of a 1 MiB file", kMiB, 0, kMiB + kMiB / 2, true},
        {"0.5 MiB at 0 of a 4 MiB file", 4 * kMiB, 0, kMiB / 2, false},
        {"two blocks inside the file", 4 * kMiB, kMiB, 2 * kMiB, true},
        {"not on a block", 4 * kMiB, 10, kMiB, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "v";
        WriteFile(path, Pattern(c.fileSize, 1));
        IOLayer top = kBottomLayer;
        IOStackManager::PushLayer(&top, &kDiskLayer);
        IOStackManager::PushLayer(&top, &kUnitLayer);
        StreamRecord s;
        s.stack = &top;
        IORequest open;
        open.code = IoOpen;
        open.stream = &s;
        open.path = path.c_str();
        open.mode = Tarnwell::File::kModeRead | Tarnwell::File::kModeWrite | Tarnwell::File::kModeShareRead;
        ASSERT_TRUE(Dispatch(&s, &open)) << c.what;
        const Bytes data = Pattern(c.count, 5);
        IORequest write;
        write.code = IoWrite;
        write.stream = &s;
        write.buffer = const_cast<uint8_t*>(data.data());
        write.position = c.at;
        write.count = uint32_t(c.count);
        EXPECT_EQ(Dispatch(&s, &write), c.accepted) << c.what;
        // Sent even after a refused write, so that the file is closed before the next case writes
        // the same path anew. The layers are freed only afterwards, since the close travels
        // through them.
        IORequest close;
        close.code = IoClose;
        close.stream = &s;
        Dispatch(&s, &close);
        IOStackManager::FreeBelow(&top);
        if (c.accepted) {
            const Bytes after = ReadFile(path);
            EXPECT_EQ(Bytes(after.begin() + c.at, after.begin() + c.at + int64_t(c.count)), data) << c.what;
        }
    }
}
