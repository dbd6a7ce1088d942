// Bit fields: bit order, the all-set check at word and byte edges, bit
// extraction from any position, and storage ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tarnwell/Sys/Util/Bitfield.h"

using Tarnwell::Util::Bitfield;

TEST(Bitfield, BitsAreLeastSignificantFirst) {
    Bitfield f;
    Bitfield::Init(&f, 20);
    // The byte count rounds up: 20 bits need 2.5 bytes, so 3.
    EXPECT_EQ(f.byteLength, 3);
    EXPECT_EQ(f.storage, f.data);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.data[i], 0);
    Bitfield::Set(&f, 0);
    Bitfield::Set(&f, 9);
    Bitfield::Set(&f, 19);
    // Bit n lives in byte n / 8 under the mask 1 << (n % 8). Bit 9 is therefore 0x02 in byte 1,
    // and bit 19 is 0x08 in byte 2.
    EXPECT_EQ(f.data[0], 0x01);
    EXPECT_EQ(f.data[1], 0x02);
    EXPECT_EQ(f.data[2], 0x08);
    EXPECT_TRUE(Bitfield::Test(&f, 9));
    EXPECT_FALSE(Bitfield::Test(&f, 8));
    EXPECT_EQ(Tarnwell::Util::PopCount(f.data, std::uint64_t(f.byteLength)), 3u);
    Bitfield::Clear(&f, 9);
    EXPECT_FALSE(Bitfield::Test(&f, 9));
    Bitfield::ClearAll(&f);
    EXPECT_EQ(Tarnwell::Util::PopCount(f.data, std::uint64_t(f.byteLength)), 0u);
    Bitfield::FreeStorage(&f);

    Bitfield empty;
    Bitfield::Init(&empty, 0);
    EXPECT_EQ(empty.byteLength, 0);
    // A last index of -1 names an empty range, which holds even with no storage.
    EXPECT_TRUE(Bitfield::AllSetThrough(&empty, -1));
    Bitfield::FreeStorage(&empty);
}

TEST(Bitfield, AllSetThroughWordAndByteEdges) {
    // Exactly 10 bytes, so ASan reports any read past what last needs.
    std::vector<std::uint8_t> bytes(10, 0xFF);
    Bitfield f;
    Bitfield::InitOver(&f, bytes.data(), 80, nullptr, nullptr);
    EXPECT_TRUE(Bitfield::AllSetThrough(&f, 79));
    bytes[8] = 0xFE;                               // bit 64 missing
    EXPECT_TRUE(Bitfield::AllSetThrough(&f, 63));  // one 64-bit word only
    EXPECT_FALSE(Bitfield::AllSetThrough(&f, 64));
    bytes[8] = 0xFF;
    bytes[1] = 0x01;  // only bit 8 of byte 1
    // Bit 8 is the lowest bit of byte 1, so 0x01 is enough here, while going through bit 9 would
    // need 0x03.
    EXPECT_TRUE(Bitfield::AllSetThrough(&f, 8));
    EXPECT_FALSE(Bitfield::AllSetThrough(&f, 9));
    bytes[1] = 0xFF;
    // 0x7F lacks only its top bit, which is bit 9 * 8 + 7 = 79.
    bytes[9] = 0x7F;
    EXPECT_TRUE(Bitfield::AllSetThrough(&f, 78));
    EXPECT_FALSE(Bitfield::AllSetThrough(&f, 79));
    // 0xEF lacks bit 4, so a range ending at 3 still holds and one ending at 4 or 7 does not.
    bytes[0] = 0xEF;
    EXPECT_FALSE(Bitfield::AllSetThrough(&f, 7));
    EXPECT_FALSE(Bitfield::AllSetThrough(&f, 4));
    EXPECT_TRUE(Bitfield::AllSetThrough(&f, 3));
}

TEST(Bitfield, ForeignStorageAndPopCount) {
    static int freed = 0;
    static std::uint8_t owned[4];
    Bitfield over;
    // The bits start at owned + 1, but the pointer to free is owned itself. The callback counts
    // only that address, so being handed the data pointer would leave freed at 0. It captures
    // nothing, which is why both variables are static.
    Bitfield::InitOver(&over, owned + 1, 8, owned, [](void* p) { freed += p == owned; });
    Bitfield::FreeStorage(&over);
    EXPECT_EQ(freed, 1);
    const std::uint8_t all[5] = {0xFF, 0x00, 0x80, 0x11, 0x7F};
    EXPECT_EQ(Tarnwell::Util::PopCount(all, 5), 8u + 0 + 1 + 2 + 7);
}
