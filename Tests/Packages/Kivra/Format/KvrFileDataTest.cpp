/*
 * Checks the data kept beside file contents: sector checksums, region sizes, the "(attributes)"
 * stream, patch info and the write-cache backup head. For attributes, wide block entries are
 * narrowed to the form the block array holds, emitted part by part into a byte vector, and read
 * back into wide entries. The size tests then alter those bytes, since the reader judges the
 * stream by its length and flags together.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"

using namespace System_Kivra;

namespace {

// The file time has a different value in each of its bytes, so a wrong byte order cannot pass
// unnoticed. The extra flag is set on odd indexes.
std::vector<KvrBlockEntry> Blocks(size_t n) {
    std::vector<KvrBlockEntry> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i].crc32 = uint32_t(0x1000 + i);
        v[i].fileTime = 0x0102030405060708ull + i;
        v[i].md5[0] = uint8_t(i);
        v[i].extraFlag = i % 2;
    }
    return v;
}

// The entries as an archive's block array holds them.
std::vector<KvrTableEntry> Held(const std::vector<KvrBlockEntry>& wide) {
    std::vector<KvrTableEntry> held(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) KvrTableEntry::Narrow(wide[i], &held[i]);
    return held;
}

// "(attributes)" as the archive's write-back streams it.
std::vector<uint8_t> Attributes(const std::vector<KvrTableEntry>& entries, uint32_t flags) {
    std::vector<uint8_t> out;
    // Parts arrive through the callback in stream order, so appending them gives the complete
    // stream.
    EmitAttributes(entries.data(), entries.size(), flags, 0, [&](AttributePart, const uint8_t* bytes, size_t length) {
        out.insert(out.end(), bytes, bytes + length);
    });
    return out;
}

}  // namespace

TEST(KvrFileData, SectorChecksumsStartAtZeroAndNeverStoreZero) {
    const uint8_t data[] = {1, 2, 3};
    // The sum is seeded with 0, not with Adler-32's usual 1, which is why a sector of zero bytes
    // sums to 0.
    EXPECT_EQ(SectorChecksum(data, 3), uint32_t(adler32(0, data, 3)));
    const uint8_t zeros[16] = {};
    EXPECT_EQ(adler32(0, zeros, 16), 0u);
    // A stored 0 means no checksum, so a real 0 needs another value. All ones cannot collide with
    // a real sum, as both Adler-32 halves stay below 65521.
    EXPECT_EQ(SectorChecksum(zeros, 16), 0xFFFFFFFFu) << "a computed 0 is stored as all ones";
    EXPECT_TRUE(SectorChecksumMatches(0xFFFFFFFF, zeros, 16));
    EXPECT_TRUE(SectorChecksumMatches(0, data, 3)) << "0 is unchecked";
    EXPECT_FALSE(SectorChecksumMatches(5, data, 3));
}

TEST(KvrFileData, EntriesAndRegions) {
    KvrBlockEntry e;
    e.flags = kFileExists;
    e.storedSize = e.fileSize = 10;
    EXPECT_TRUE(IsUsableEntry(e));
    e.storedSize = 9;
    EXPECT_FALSE(IsUsableEntry(e)) << "sizes differ without a compression bit";
    e.flags |= kFileCompressed;
    EXPECT_TRUE(IsUsableEntry(e));
    e.flags &= ~kFileExists;
    EXPECT_FALSE(IsUsableEntry(e));
    EXPECT_EQ(SectorCount(0, 4096), 0u);
    EXPECT_EQ(SectorCount(4096, 4096), 1u);
    EXPECT_EQ(SectorCount(4097, 4096), 2u);
    // One byte past a chunk starts a second one, and each chunk adds a 16-byte digest: 2 x 16 =
    // 32. A chunk size of 0 means no digests.
    EXPECT_EQ(RegionSize(16385, 16384), 16385u + 32);
    EXPECT_EQ(RegionSize(100, 0), 100u);
}

TEST(KvrFileData, AttributesRoundTripAndSizeRules) {
    const size_t n = 5;
    const std::vector<KvrBlockEntry> in = Blocks(n);
    const std::vector<uint8_t> bytes = Attributes(Held(in), 15);
    // For five blocks this is 8 + 20 + 40 + 80 + 1 = 149 bytes. The last term rounds n - 1 bits up
    // to whole bytes.
    EXPECT_EQ(bytes.size(), 8 + n * 4 + n * 8 + n * 16 + (n + 6) / 8) << "n - 1 patch bits";
    std::vector<KvrBlockEntry> out(n);
    uint32_t flags = 0;
    ASSERT_TRUE(ReadAttributes(bytes.data(), bytes.size(), &out, &flags));
    EXPECT_EQ(flags, 15u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[i].crc32, in[i].crc32);
        EXPECT_EQ(out[i].fileTime, in[i].fileTime);
        EXPECT_EQ(out[i].md5[0], in[i].md5[0]);
        // The last block has no bit in the stream, so its flag is not compared.
        if (i + 1 < n) {
            EXPECT_EQ(out[i].extraFlag, in[i].extraFlag) << i;
        }
    }
    EXPECT_EQ(bytes[8 + n * 28], 0x50) << "blocks 1 and 3, most significant bit first";

    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(ReadAttributes(longer.data(), longer.size(), &out, &flags)) << "not exact";
    // With a flag the reader does not know, extra bytes may belong to an unknown array, so the
    // same 150 bytes now pass.
    PutLe32(longer.data() + 4, 15 | 0x100);
    EXPECT_TRUE(ReadAttributes(longer.data(), longer.size(), &out, &flags)) << "unknown flag: only must fit";
    // Dropping two bytes removes the patch bits and also cuts into the last digest.
    std::vector<uint8_t> shortened(bytes.begin(), bytes.end() - 2);
    EXPECT_FALSE(ReadAttributes(shortened.data(), shortened.size(), &out, &flags));
    EXPECT_FALSE(ReadAttributes(bytes.data(), 7, &out, &flags));
    // The unknown flag lifts the exact-size rule, leaving the upper limit to refuse this: 2569
    // bytes against 2568.
    std::vector<uint8_t> huge(8 + 5 * 512 + 1, 0);
    PutLe32(huge.data() + 4, 0x100);
    EXPECT_FALSE(ReadAttributes(huge.data(), huge.size(), &out, &flags)) << "above N x 512 + 8";

    std::vector<uint8_t> words = Attributes(Held(in), 1);
    // Flags 1 and 8 select checksums and patch marks. With a 4-byte word per block the stream is
    // 48 bytes, where the bit form would take 29, so length tells the forms apart. Here the last
    // block has a mark too, at byte 44.
    PutLe32(words.data() + 4, 9);
    words.resize(8 + n * 4 + n * 4, 0);
    PutLe32(words.data() + 8 + n * 4 + 4 * 4, 1);
    std::vector<KvrBlockEntry> old(n);
    ASSERT_TRUE(ReadAttributes(words.data(), words.size(), &old, &flags)) << "older patch words";
    EXPECT_EQ(old[4].extraFlag, 1);
    EXPECT_EQ(old[3].extraFlag, 0);
}

TEST(KvrFileData, PatchInfoAndBackupHead) {
    KvrPatchInfo p;
    p.dataSize = 1234;
    p.md5[15] = 9;
    uint8_t b[kPatchInfoSize];
    p.Write(b);
    EXPECT_EQ(Le32(b), kPatchInfoSize);
    EXPECT_EQ(Le32(b + 4), kPatchInfoFlags);
    EXPECT_EQ(Le32(b + 8), 1234u);
    EXPECT_EQ(b[12 + 15], 9);

    WriteCacheBackupHead h;
    // Both positions lie above 32 bits, so a field cut to 32 bits would read back as 0.
    h.headerPos = 0x100000000ull;
    h.headerSize = 208;
    h.tablePos = 0x200000000ull;
    h.tableLength = 4096;
    uint8_t head[WriteCacheBackupHead::kSize];
    h.Write(head);
    WriteCacheBackupHead r;
    ASSERT_TRUE(WriteCacheBackupHead::Read(head, sizeof head, &r));
    EXPECT_EQ(r.headerPos, h.headerPos);
    EXPECT_EQ(r.tablePos, h.tablePos);
    EXPECT_EQ(r.FileSize(), 208u + 4096 + 40);
}
