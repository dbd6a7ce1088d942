/*
 * Checks the archive header, the user-data header and the hash and block tables by writing them to
 * bytes and reading them back. One small consistent header is the base: tests change its fields
 * before writing, or patch the bytes after it. Reading and layout are separate steps, so
 * ReadHeader results are tested on bytes, while ValidateHeaderLayout is tested on a header in
 * memory against a stream size of 0x2000. A version 3 header ends in a digest of its first 192
 * bytes, so a byte edit needs a new digest to get past that check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrHeader.h"
#include "Source/Packages/Kivra/Format/KvrTables.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace System_Kivra;

namespace {

// A consistent header: hash table of 16 entries at 0x1000, 4 blocks after it.
KvrHeader Sample(uint16_t version) {
    // Hash and block records take 16 bytes each, which fixes the positions: 0x1000 + 16 x 16 =
    // 0x1100 for the block table, and 0x1100 + 4 x 16 = 0x1140 for its end. Version 3 appends a
    // HET of 0x20 bytes there, so its archive ends at 0x1160.
    KvrHeader h;
    h.formatVersion = version;
    h.headerSize = HeaderSizeForVersion(version);
    h.sectorShift = 3;
    h.SetHashTablePos(0x1000);
    h.SetBlockTablePos(0x1100);
    h.hashCount = 16;
    h.blockCount = 4;
    h.archiveSize = 0x1140;
    h.archiveSize32 = 0x1140;
    if (version == 3) {
        h.hashTableSize = 0x100;
        h.blockTableSize = 0x40;
        h.rawChunkSize = 16384;
        h.hetPos = 0x1140;
        h.hetSize = 0x20;
        h.archiveSize = 0x1160;
    }
    return h;
}

std::vector<uint8_t> Written(const KvrHeader& h) {
    // The buffer has room for the largest header and is then cut to the length WriteHeader
    // returns, so the vector's size shows how much was written.
    std::vector<uint8_t> b(kHeaderSizeV3);
    b.resize(WriteHeader(h, b.data()));
    return b;
}

// Stores the digest in bytes 192 to 207, right behind the bytes it covers. Call it after the last
// edit.
void RehashV3(std::vector<uint8_t>* b) { Tarnwell::MD5::Compute(b->data(), 192, b->data() + 192); }

}  // namespace

TEST(KvrHeader, EveryVersionRoundTrips) {
    // Version 2 is left out because it does not come back as itself; the next test covers it.
    for (uint16_t v : {0, 1, 3}) {
        const KvrHeader in = Sample(v);
        const std::vector<uint8_t> bytes = Written(in);
        EXPECT_EQ(bytes.size(), HeaderSizeForVersion(v));
        KvrHeader out;
        ASSERT_EQ(ReadHeader(bytes.data(), bytes.size(), true, &out), HeaderResult::kOk) << v;
        EXPECT_EQ(out.formatVersion, v);
        // A shift of 3 gives 512 << 3 = 4096.
        EXPECT_EQ(out.SectorSize(), 4096u);
        EXPECT_EQ(out.HashTablePos(), 0x1000u);
        EXPECT_EQ(out.BlockTablePos(), 0x1100u);
        EXPECT_EQ(out.hashTableSize, 0x100u) << "derived for old versions, stored for 3";
        EXPECT_EQ(out.blockTableSize, 0x40u);
        EXPECT_EQ(out.archiveSize, in.archiveSize);
        EXPECT_TRUE(ValidateHeaderLayout(out, 0x2000)) << v;
    }
}

TEST(KvrHeader, Version2LoadsAsVersion1AndIsWrittenWith44Bytes) {
    KvrHeader h = Sample(2);
    std::vector<uint8_t> bytes = Written(h);
    ASSERT_EQ(bytes.size(), 68u);
    KvrHeader out;
    ASSERT_EQ(ReadHeader(bytes.data(), bytes.size(), true, &out), HeaderResult::kOk);
    // The header read back is a plain version 1 header, so writing it again drops the 24 bytes
    // beyond 44.
    EXPECT_EQ(out.formatVersion, 1);
    EXPECT_EQ(out.headerSize, 44u);
    EXPECT_EQ(Written(out).size(), 44u);
}

TEST(KvrHeader, OldVersionsDeriveTheirSizes) {
    KvrHeader h = Sample(1);
    h.archiveSize32 = 0x9000;  // beyond the end of the block table
    std::vector<uint8_t> bytes = Written(h);
    // Puts the size straight into the bytes, so the result does not depend on what WriteHeader
    // stores there. The reader has to ignore 0x9000 and use 0x1100 + 4 x 16 = 0x1140.
    PutLe32(bytes.data() + 8, 0x9000);
    KvrHeader out;
    ASSERT_EQ(ReadHeader(bytes.data(), bytes.size(), false, &out), HeaderResult::kOk);
    EXPECT_EQ(out.archiveSize, 0x1140u) << "the end of the block table";

    // The high-block table follows the block table with 2 bytes per block, so the archive now ends
    // 8 bytes later.
    h.highBlockPos = 0x1140;
    bytes = Written(h);
    ASSERT_EQ(ReadHeader(bytes.data(), bytes.size(), false, &out), HeaderResult::kOk);
    EXPECT_EQ(out.archiveSize, 0x1148u) << "high-block position + 2 x blocks";
    EXPECT_EQ(out.highBlockSize, 8u);
}

TEST(KvrHeader, DamagedHeadersAreRefused) {
    using Edit = std::function<void(std::vector<uint8_t>*)>;
    // Each version accepts its own header size. In the version 3 case with 68 bytes the edit also
    // spoils the digest, so expecting kBadSize pins the size check ahead of the digest check.
    const struct {
        const char* what;
        uint16_t version;
        Edit edit;
        HeaderResult expected;
    } cases[] = {
        {"magic", 1, [](auto* b) { (*b)[3] = 0x1B; }, HeaderResult::kBadMagic},
        {"version 0 with 44 bytes", 0, [](auto* b) { PutLe32(b->data() + 4, 44); }, HeaderResult::kBadSize},
        {"version 1 with 32 bytes", 1, [](auto* b) { PutLe32(b->data() + 4, 32); }, HeaderResult::kBadSize},
        {"version 3 with 68 bytes", 3, [](auto* b) { PutLe32(b->data() + 4, 68); }, HeaderResult::kBadSize},
        {"version 3 cut short", 3, [](auto* b) { b->resize(100); }, HeaderResult::kTooShort},
        {"fewer than 32 bytes", 0, [](auto* b) { b->resize(31); }, HeaderResult::kTooShort},
        {"digest of bytes 0-191", 3, [](auto* b) { (*b)[20] ^= 1; }, HeaderResult::kBadDigest},
        {"sector shift beyond 32 bits", 3,
         [](auto* b) {
             // Without the new digest this case would end in kBadDigest and never reach the sector
             // size, where 512 << 40 does not fit in 32 bits.
             PutLe16(b->data() + 14, 40);
             RehashV3(b);
         },
         HeaderResult::kBadLayout},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b = Written(Sample(c.version));
        c.edit(&b);
        KvrHeader out;
        EXPECT_EQ(ReadHeader(b.data(), b.size(), true, &out), c.expected) << c.what;
    }
}

TEST(KvrHeader, LayoutChecksEveryPositionAgainstTheArchive) {
    using Edit = std::function<void(KvrHeader*)>;
    // Each edit breaks one relation in a header that is otherwise valid for a stream of 0x2000
    // bytes. No bytes are written, so no digest is involved.
    const struct {
        const char* what;
        Edit edit;
    } cases[] = {
        {"hash table at 0", [](KvrHeader* h) { h->SetHashTablePos(0); }},
        {"hash table beyond the end",
         [](KvrHeader* h) {
             h->SetHashTablePos(0x3000);
             // The block table moves along, so that it does not lie before the hash table, which
             // is a case of its own.
             h->SetBlockTablePos(0x3000);
         }},
        {"block table before the hash table", [](KvrHeader* h) { h->SetBlockTablePos(0xF00); }},
        {"gap after the hash table", [](KvrHeader* h) { h->SetBlockTablePos(0x1200); }},
        {"block table beyond the end", [](KvrHeader* h) { h->SetBlockTablePos(0x2100); }},
        {"high-block table before the block table", [](KvrHeader* h) { h->highBlockPos = 0x10F0; }},
        {"high-block table beyond the block records", [](KvrHeader* h) { h->highBlockPos = 0x1150; }},
        {"high-block table runs past the end",
         [](KvrHeader* h) {
             // At 2 bytes per block 0x7F0 blocks need 0xFE0 bytes, and 0x1F00 + 0xFE0 = 0x2EE0 is
             // past 0x2000.
             h->blockCount = 0x7F0;
             h->highBlockPos = 0x1F00;
         }},
        {"archive size beyond the stream", [](KvrHeader* h) { h->archiveSize = 0x2001; }},
        {"HET table runs past the end", [](KvrHeader* h) { h->hetSize = 0xFFFFFFFFFFFFull; }},
        {"BET position beyond the end", [](KvrHeader* h) { h->betPos = 0x2001; }},
    };
    for (const auto& c : cases) {
        KvrHeader h = Sample(3);
        c.edit(&h);
        EXPECT_FALSE(ValidateHeaderLayout(h, 0x2000)) << c.what;
    }
}

TEST(KvrUserDataHeader, ReadsWhatItWrites) {
    KvrUserDataHeader u;
    u.userDataSize = 700;
    u.headerOffset = 1024;
    uint8_t b[12];
    u.Write(b);
    KvrUserDataHeader out;
    ASSERT_TRUE(KvrUserDataHeader::Read(b, sizeof b, &out));
    EXPECT_EQ(out.userDataSize, 700u);
    EXPECT_EQ(out.headerOffset, 1024u);
    EXPECT_FALSE(KvrUserDataHeader::Read(b, 11, &out));
    // Just the fourth byte of the magic changes, so the reader must compare all four.
    b[3] = 0x1A;
    EXPECT_FALSE(KvrUserDataHeader::Read(b, sizeof b, &out));
}

TEST(KvrTables, EntriesRoundTripAndBadIndexesAreRefused) {
    std::vector<KvrHashEntry> hashes(4);
    hashes[1].checkA = 1;
    hashes[1].checkB = 2;
    hashes[1].locale = 0x409;
    hashes[1].platform = 0;
    hashes[1].blockIndex = 2;
    // A marker takes the place of a block number here, and the load below must accept it although
    // there are just three blocks.
    hashes[2].blockIndex = kHashEntryDeleted;
    std::vector<uint8_t> bytes(4 * 16);
    WriteHashEntries(hashes.data(), hashes.size(), bytes.data());
    std::vector<KvrHashEntry> read;
    ASSERT_TRUE(ReadHashEntries(bytes.data(), bytes.size(), 4, 3, &read));
    EXPECT_EQ(read[1].locale, 0x409);
    EXPECT_EQ(read[1].blockIndex, 2u);
    EXPECT_EQ(read[0].reserved, 0) << "cleared on load";
    EXPECT_FALSE(ReadHashEntries(bytes.data(), bytes.size(), 4, 2, &read)) << "index 2 of 2 blocks";
    EXPECT_FALSE(ReadHashEntries(bytes.data(), bytes.size() - 1, 4, 3, &read)) << "bytes short";
    // At 16 bytes an entry this count needs 2^34 bytes, a product that would wrap to 0 in 32 bits
    // and seem to fit.
    EXPECT_FALSE(ReadHashEntries(bytes.data(), bytes.size(), 0x40000000, 3, &read)) << "count beyond the bytes";

    std::vector<KvrTableEntry> blocks(2);
    // The offset is split on writing: the low 32 bits, 0x20, go to the block record and the upper
    // 16, 0x1234, to the high-block table.
    blocks[0].dataOffset = 0x123400000020ull;
    blocks[0].storedSize = 10;
    blocks[0].fileSize = 20;
    blocks[0].flags = 0x80000200;
    blocks[1].dataOffset = 0x40;
    std::vector<uint8_t> records(32), high(4);
    WriteBlockRecords(blocks.data(), blocks.size(), records.data());
    WriteHighBlockTable(blocks, high.data());
    std::vector<KvrTableEntry> back;
    // Block records must be read first, since the high-block table only adds the upper bits to
    // offsets already loaded.
    ASSERT_TRUE(ReadBlockRecords(records.data(), records.size(), 2, &back));
    EXPECT_EQ(back[0].dataOffset, 0x20u);
    ASSERT_TRUE(ApplyHighBlockTable(high.data(), high.size(), &back));
    EXPECT_EQ(back[0].dataOffset, 0x123400000020ull);
    EXPECT_EQ(back[0].flags, 0x80000200u);
    // Two blocks need 4 bytes of high words, so 3 are refused.
    EXPECT_FALSE(ApplyHighBlockTable(high.data(), 3, &back));
}
