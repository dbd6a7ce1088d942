/*
 * Checks ExtractDDSMipTail, which copies the smallest levels of a DDS texture into a buffer whose
 * size decides how many levels are taken. The tests build a texture in memory, extract a tail,
 * then compare the patched header fields and the copied bytes with the source. They cover a
 * compressed chain, a cube map with six faces, and a table of inputs that must be refused. The
 * last test lets ImageMagick write the source and read the result, so the format is also checked
 * by a second implementation.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Agent/Installer/Media/RedMip.h"
#include "Packages/Util/Patch/PatchBuilders.h"

namespace {

using namespace Agent::Installer;
using PatchBuilders::Bytes;

// Each byte is widened to 32 bits before its shift, so a high top byte does not run into the sign
// bit of an int.
uint32_t LE(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void Put(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A DDS header with the given format and a chain of numbered bytes behind it.
Bytes Texture(uint32_t w, uint32_t h, uint32_t mips, const char* fourcc, uint32_t bits, bool cube, size_t chain) {
    // The chain argument is the size of one face; a cube map stores six whole chains one after
    // another.
    Bytes b(128 + (cube ? 6 : 1) * chain);
    std::memcpy(b.data(), "DDS ", 4);
    Put(b, 4, 124);
    Put(b, 8, 0x1007 | 0x20000 | (fourcc ? 0x80000 : 0x8));
    Put(b, 12, h);
    Put(b, 16, w);
    // A compressed texture stores the size of its top level here, an uncompressed one the bytes in
    // a row: 64 pixels of 32 bits give 256.
    Put(b, 20, fourcc ? w * h : w * bits / 8);
    Put(b, 28, mips);
    if (fourcc) {
        Put(b, 80, 4);
        std::memcpy(b.data() + 84, fourcc, 4);
    } else {
        Put(b, 80, 0x41);
        Put(b, 88, bits);
    }
    if (cube) Put(b, 112, 0x200 | 0xFC00);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a copy from the wrong
    // offset shows up in the comparison.
    for (size_t i = 128; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

// The caller must size out beforehand to the header plus the wanted levels, since that size is the
// request.
bool Extract(const Bytes& source, Bytes& out) {
    return ExtractDDSMipTail(source.data(), source.size(), out.data(), out.size());
}

// 256x256 DXT5, 9 levels: 65536 + 16384 + ... + 64 + 16 + 16 + 16 bytes.
constexpr size_t kDxt5Chain = 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 16 + 16;

TEST(RedMipTest, Dxt5TailOfFourLevels) {
    const Bytes source = Texture(256, 256, 9, "DXT5", 0, false, kDxt5Chain);
    // 240 - 128 = 112 = 64 + 16 + 16 + 16, the levels from 8x8 down to 1x1, hence a top level of
    // 64 bytes in the new header.
    Bytes out(240);
    ASSERT_TRUE(Extract(source, out));
    EXPECT_EQ(LE(out, 12), 8u);
    EXPECT_EQ(LE(out, 16), 8u);
    EXPECT_EQ(LE(out, 20), 64u);
    EXPECT_EQ(LE(out, 28), 4u);
    EXPECT_TRUE(std::equal(out.begin() + 128, out.end(), source.end() - 112));
}

TEST(RedMipTest, CubeMapTakesTheTailOfEveryFace) {
    const size_t chain = 64 * 64 * 4 + 32 * 32 * 4 + 16 * 16 * 4 + 8 * 8 * 4;  // 32-bit, 4 levels
    const Bytes source = Texture(64, 64, 4, nullptr, 32, true, chain);
    // The last two levels are 1024 + 256 = 1280 bytes a face, so in each face the copy has to skip
    // the first 20480 of 21760 bytes.
    const size_t tail = 16 * 16 * 4 + 8 * 8 * 4;
    Bytes out(128 + 6 * tail);
    ASSERT_TRUE(Extract(source, out));
    EXPECT_EQ(LE(out, 16), 16u);
    EXPECT_EQ(LE(out, 20), (64u * 4) >> 2);  // the pitch, shifted by the levels dropped
    EXPECT_EQ(LE(out, 28), 2u);
    for (size_t f = 0; f < 6; ++f) {
        const auto from = source.begin() + long(128 + f * chain + chain - tail);
        EXPECT_TRUE(std::equal(from, from + long(tail), out.begin() + long(128 + f * tail))) << f;
    }
}

TEST(RedMipTest, RefusedTexturesAndSizes) {
    const Bytes dxt5 = Texture(256, 256, 9, "DXT5", 0, false, kDxt5Chain);
    Bytes badMagic = dxt5, badCode = dxt5, huge = dxt5, noMips = dxt5, manyMips = dxt5;
    badMagic[0] = 'X';
    std::memcpy(badCode.data() + 84, "ATI2", 4);
    // A side of 2^31 is still a power of two, so this case gets past that rule and has to fail on
    // the size of its levels.
    Put(huge, 12, 1u << 31);
    Put(huge, 16, 1u << 31);
    Put(noMips, 28, 0);
    Put(manyMips, 28, 33);
    // Each case changes one thing about a request. With size 200, 72 bytes are left, between the
    // sums 48 and 112. The 4-bit texture is refused although it holds exactly the 16 data bytes
    // asked for.
    const struct {
        const char* what;
        Bytes source;
        size_t size;
    } cases[] = {
        {"between two sums", dxt5, 200},
        {"header only wanted", dxt5, 128},
        {"not a power of two", Texture(300, 256, 9, "DXT5", 0, false, kDxt5Chain * 2), 240},
        {"magic", badMagic, 240},
        {"unknown code", badCode, 240},
        {"levels past the data", huge, 240},
        {"no mips", noMips, 240},
        {"33 mips", manyMips, 240},
        {"cut source", Bytes(dxt5.begin(), dxt5.end() - 1), 240},
        {"8-bit has no zero pixel size", Texture(4, 4, 1, nullptr, 4, false, 16), 144},
    };
    for (const auto& c : cases) {
        Bytes out(c.size);
        EXPECT_FALSE(Extract(c.source, out)) << c.what;
    }
    Bytes eight(128 + 1 + 4);  // 8-bit, 2x2 then 1x1: one byte a pixel
    EXPECT_TRUE(Extract(Texture(2, 2, 2, nullptr, 8, false, 5), eight));
}

// ImageMagick makes the texture and reads the tail back as an 8x8 image.
TEST(RedMipTest, IdentifyReadsTheExtractedTail) {
    // This test needs convert and identify under /usr/bin and fails without them.
    TestSupport::TempDir dir;
    const std::string dds = dir / "tex.dds", tail = dir / "tex.lvl0";
    ASSERT_TRUE(
        PatchBuilders::Run("/usr/bin/convert -size 256x256 plasma:fractal -seed 4 -alpha set -channel A "
                           "-evaluate set 60% +channel -define dds:compression=dxt5 -define dds:mipmaps=8 " +
                           dds));
    const Bytes source = PatchBuilders::ReadFile(dds);
    ASSERT_GT(source.size(), 128u);
    // The mipmaps=8 option counts the levels below the full image, so the header says 9.
    ASSERT_EQ(LE(source, 28), 9u);
    Bytes out(240);
    ASSERT_TRUE(Extract(source, out));
    EXPECT_EQ(LE(out, 28), 4u);
    ASSERT_TRUE(PatchBuilders::WriteFile(tail, out));
    // Errors are merged into the output, so a message from identify lands in the compared line and
    // is shown when the test fails.
    FILE* p = popen(("/usr/bin/identify -format '%w %h\\n' " + tail + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {0};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(line), "8 8\n");
}

}  // namespace
