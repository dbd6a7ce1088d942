/*
 * Covers the parts that compute digests while data passes through, and the archive-file base that
 * writes at a cursor. The write-check tests run on a memory stream whose checksum record counts
 * the bytes fed so far; once the count reaches the record's size, the digest is stored in the
 * stream's entry or compared with it. The archive-file test uses a fake handler, error handler and
 * write function that record their calls. The signature test feeds the same data in pieces of
 * different sizes and expects one SHA-1 result.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/IO/ChecksumRecord.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Signature/SignatureHasher.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tarnwell/Sys/Util/Buffer.h"

namespace {

using namespace System_Kivra;

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 31 + 7);
    return s;
}

uint32_t Crc(const std::string& s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// A memory stream with the write-check layer and a CRC record of the size.
HKFile CheckedMemoryStream(Tarnwell::Util::Buffer* buffer, ChecksumFlavour flavour, int64_t size) {
    IORequest open;
    open.buffer = buffer;
    StreamRecord* s = Stream::Create(kMaskMemory | kMaskWriteCheck, &open);
    if (!s) return nullptr;
    // The record is attached after the stream is made, and its size fixes how many bytes must pass
    // before the digest is finished.
    s->checksum = ChecksumRecord::Create(flavour, size);
    return Stream::MakeHolder(s);
}

TEST(WriteCheckLayer, OnePassWriteFinishesWithTheDigest) {
    const std::string data = Pattern(5000);
    Tarnwell::Util::Buffer buffer;
    HKFile f = CheckedMemoryStream(&buffer, ChecksumFlavour::kCrc32, int64_t(data.size()));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(KFileWriteFile(f, data.data(), 3000));
    EXPECT_EQ(f->record->entry.crc32, 0u) << "not finished before the last byte";
    ASSERT_TRUE(KFileWriteFile(f, data.data() + 3000, 2000));
    EXPECT_EQ(f->record->entry.crc32, Crc(data));
    // The stream works on the buffer, so it is closed before the buffer is freed.
    Stream::CloseUnwritten(f);
    buffer.Free();
}

TEST(WriteCheckLayer, ReadsFillSmallGapsAndSkipLargeOnes) {
    const std::string data = Pattern(100000);
    Tarnwell::Util::Buffer buffer;
    HKFile f = CheckedMemoryStream(&buffer, ChecksumFlavour::kCrc32, int64_t(data.size()));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Stream::WriteAt(f, data.data(), 0, 100));
    ASSERT_TRUE(Stream::WriteAt(f, data.data() + 100, 100, int64_t(data.size()) - 100));
    // Written with the prefix intact: finished.
    EXPECT_EQ(f->record->entry.crc32, Crc(data));

    // Starts the count again at 0 and clears the stored value, so the CRC found at the end can
    // come only from the reads.
    f->record->checksum->Reset();
    f->record->entry.crc32 = 0;
    std::vector<char> got(1000);
    uint32_t n = 0;
    ASSERT_TRUE(Stream::ReadAt(f, got.data(), 20000, 1000, &n));
    EXPECT_EQ(f->record->checksum->fed, 0) << "a gap of 20000 in 100000 bytes is skipped";
    // The count is still 0, so the layer feeds bytes 0 to 1999 itself and then the 1000 asked for,
    // giving 3000.
    ASSERT_TRUE(Stream::ReadAt(f, got.data(), 2000, 1000, &n));
    EXPECT_EQ(f->record->checksum->fed, 3000) << "a gap of 2000 is read from below and fed";
    ASSERT_TRUE(Stream::ReadAt(f, got.data(), 3000, 1000, &n));
    EXPECT_EQ(f->record->checksum->fed, 4000);
    // 4000 bytes are fed and 96000 remain, so this read reaches the end and finishes the CRC.
    std::vector<char> rest(96000);
    ASSERT_TRUE(Stream::ReadAt(f, rest.data(), 4000, 96000, &n));
    EXPECT_EQ(f->record->entry.crc32, Crc(data));
    Stream::CloseUnwritten(f);
    buffer.Free();
}

TEST(WriteCheckLayer, FailedCheckFailsTheRequest) {
    const uint8_t md5abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    Tarnwell::Util::Buffer buffer;
    HKFile f = CheckedMemoryStream(&buffer, ChecksumFlavour::kMd5Check, 3);
    ASSERT_NE(f, nullptr);
    // In the checking flavour the entry holds the expected digest, which has to be there before
    // the last byte passes.
    std::memcpy(f->record->entry.md5, md5abc, 16);
    EXPECT_TRUE(Stream::WriteAt(f, "abc", 0, 3)) << "matching digest";
    ASSERT_TRUE(Stream::SetSize(f, 3));
    EXPECT_EQ(f->record->checksum->size, 3) << "SetSize moves the record's size";

    char got[3];
    uint32_t n = 0;
    // Takes the count back to 0, so that reading the 3 bytes completes the record again and leads
    // to a new comparison.
    f->record->checksum->Reset();
    f->record->entry.md5[0] ^= 1;
    EXPECT_FALSE(Stream::ReadAt(f, got, 0, 3, &n)) << "damaged digest";
    Stream::CloseUnwritten(f);
    buffer.Free();
}

TEST(ChecksumRecord, FlavoursStoreWhatTheyCompute) {
    const std::string data = "123456789";
    const uint8_t md5[16] = {0x25, 0xf9, 0xe7, 0x94, 0x32, 0x3b, 0x45, 0x38,
                             0x85, 0xf5, 0x18, 0x1f, 0x1b, 0x62, 0x4d, 0x0b};
    struct Case {
        ChecksumFlavour flavour;
        bool crc, md5;
    };
    for (Case c : {Case{ChecksumFlavour::kCrc32, true, false}, Case{ChecksumFlavour::kMd5, false, true},
                   Case{ChecksumFlavour::kCrc32AndMd5, true, true}}) {
        StreamRecord s;
        ChecksumRecord* r = ChecksumRecord::Create(c.flavour, 9);
        ASSERT_TRUE(FeedChecksum(r, &s, reinterpret_cast<const uint8_t*>(data.data()), 0, 4));
        // Overlaps the first call: bytes 0 to 3 are already fed, so only 4 to 8 may be added, or
        // the digests would come out different. Reaching 9 bytes stores them.
        ASSERT_TRUE(FeedChecksum(r, &s, reinterpret_cast<const uint8_t*>(data.data()), 0, 9));
        EXPECT_EQ(s.entry.crc32, c.crc ? 0xCBF43926u : 0u);
        EXPECT_EQ(std::memcmp(s.entry.md5, md5, 16) == 0, c.md5);
        delete r;
    }
}

// The archive-file base talks to the archive through its io handler.
struct FakeHandler : IOHandler {
    FakeHandler() : IOHandler(nullptr, nullptr, 0) {}
    std::vector<std::pair<int64_t, uint32_t>> writes;
    int64_t grownTo = -1;
    bool failWrites = false;
    bool Finish() override { return true; }
    bool Grow(int64_t size) override {
        grownTo = size;
        return true;
    }
};
struct FakeErrors : Tarnwell::Kivra::KvrErrorHandler {
    int failures = 0;
    int64_t at = -1;
    bool HandleWriteFileError(StreamRecord*, const void*, int64_t offset) override {
        ++failures;
        at = offset;
        // The true returned here does not turn the failed write into a success: KFileWriteFile
        // still gives false in the test below.
        return true;
    }
};
bool FakeWrite(IOHandler* h, void*, int64_t offset, uint32_t count) {
    auto* f = static_cast<FakeHandler*>(h);
    if (f->failWrites) return false;
    f->writes.emplace_back(offset, count);
    return true;
}

TEST(ArchiveFileBase, WritesAtTheCursorAndReportsFailures) {
    FakeHandler handler;
    FakeErrors errors;
    StreamRecord s;
    s.stack = IOStackManager::GetStack(kMaskArchiveFile | kMaskNoBaseOffset);
    s.ioHandler = &handler;
    s.errorHandler = &errors;
    s.writeFn = FakeWrite;
    s.entry.fileSize = 100;
    KFileHolder h{&s};
    ASSERT_TRUE(KFileWriteFile(&h, "abcd", 4));
    ASSERT_TRUE(KFileWriteFile(&h, "ef", 2));
    EXPECT_EQ(handler.writes, (std::vector<std::pair<int64_t, uint32_t>>{{0, 4}, {4, 2}}));
    EXPECT_EQ(s.cursor, 6) << "advanced once per write";
    handler.failWrites = true;
    EXPECT_FALSE(KFileWriteFile(&h, "g", 1));
    EXPECT_EQ(errors.failures, 1);
    // Two good writes of 4 and 2 bytes leave the cursor at 6, so the failed one is reported there.
    EXPECT_EQ(errors.at, 6);

    EXPECT_EQ(Stream::GetSize(&h), 100);
    // Going from 100 to 50 leaves the handler alone; 200 is larger than either and goes through
    // Grow.
    EXPECT_TRUE(Stream::SetSize(&h, 50));
    EXPECT_EQ(handler.grownTo, -1) << "shrinking needs no growth";
    EXPECT_TRUE(Stream::SetSize(&h, 200));
    EXPECT_EQ(handler.grownTo, 200);
}

TEST(SignatureHasher, DigestLeavesOutTheTrailingBlock) {
    const std::string data = Pattern(3000);
    constexpr uint32_t kSignature = 256;
    uint8_t expected[20];
    // The last 256 + 4 bytes stay out, so the digest covers 3000 - 260 = 2740 bytes.
    Tarnwell::SHA1::Compute(data.data(), uint32_t(data.size() - kSignature - 4), expected);
    // 259, 260 and 261 lie around the size of the held-back tail, where the hasher first has to
    // move bytes from the tail into the hash; 3000 gives the whole data in one call.
    for (uint32_t step : {1u, 7u, 259u, 260u, 261u, 3000u}) {
        Tarnwell::Kivra::SignatureHasher* h = nullptr;
        ASSERT_TRUE(Tarnwell::Kivra::SignatureHasher::Create(&h, kSignature, 0x1234));
        for (uint32_t at = 0; at < data.size(); at += step) {
            const uint32_t n = std::min<uint32_t>(step, uint32_t(data.size()) - at);
            h->Update(reinterpret_cast<const uint8_t*>(data.data()) + at, n);
        }
        uint8_t digest[20];
        h->Finish(digest);
        EXPECT_EQ(std::memcmp(digest, expected, 20), 0) << "step " << step;
        // Checked first because the comparison below reads this many bytes from Held.
        ASSERT_EQ(h->HeldBytes(), kSignature + 4);
        EXPECT_EQ(std::memcmp(h->Held(), data.data() + data.size() - kSignature - 4, kSignature + 4), 0);
        delete h;
    }
}

}  // namespace
