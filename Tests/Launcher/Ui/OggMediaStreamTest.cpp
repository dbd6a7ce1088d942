/*
 * Checks OggMediaStream against known results: which files open and with which streams, how
 * samples and colours convert at the edges of their ranges, and whether Theora decoding matches
 * ffmpeg byte for byte. TheoraFixture has ffmpeg write a three-frame clip and its raw decoding
 * into a temporary directory before each of its tests. The frame-rate test patches a copy of that
 * clip in memory through SetFrameRate, saves it under another name and opens it again.
 */
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Launcher/Ui/Media/OggMediaStream.h"
#include "Support/TestSupport.h"

using Aurelis::OggMediaStream;

namespace {

// A file that cannot be opened gives an empty vector; the callers notice that through their size
// check or header search.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A small Theora clip and ffmpeg's own decoding of it as raw 4:2:0 frames.
class TheoraFixture : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a missing clip.
    void SetUp() override {
        ASSERT_TRUE(
            RunTool("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 3 -pix_fmt yuv420p -c:v "
                    "libtheora -q:v 8 '" +
                    m_clip + "'"));
        ASSERT_TRUE(RunTool("ffmpeg -y -i '" + m_clip + "' -f rawvideo -pix_fmt yuv420p '" + m_raw + "'"));
    }
    // Declared before the two paths because they are built from it, and members are initialised in
    // declaration order.
    TestSupport::TempDir m_dir;
    const std::string m_clip = m_dir / "clip.ogv";
    const std::string m_raw = m_dir / "clip.yuv";
};

// The Ogg page checksum (polynomial 0x04C11DB7, no reflection).
std::uint32_t OggCrc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Rewrites the frame rate in the identification header and seals the page.
void SetFrameRate(std::vector<std::uint8_t>* file, std::uint32_t numerator, std::uint32_t denominator) {
    // The packet type byte 0x80 is part of the pattern because the comment and setup headers carry
    // the name "theora" too.
    const std::uint8_t magic[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    auto at = std::search(file->begin(), file->end(), magic, magic + sizeof magic);
    ASSERT_NE(at, file->end());
    std::size_t header = std::size_t(at - file->begin());
    // Both numbers are stored as 32 bits, high byte first: 5000 is 0x1388 and becomes 00 00 13 88.
    for (int i = 0; i < 4; ++i) {
        (*file)[header + 22 + i] = std::uint8_t(numerator >> (24 - 8 * i));
        (*file)[header + 26 + i] = std::uint8_t(denominator >> (24 - 8 * i));
    }
    // The page begins with "OggS"; its checksum covers the page with the
    // checksum field zeroed.
    std::size_t page = header;
    while (std::memcmp(file->data() + page, "OggS", 4) != 0) --page;
    std::uint8_t segments = (*file)[page + 26];
    // A page is 27 fixed bytes, one length byte for each segment, then the segments. With a single
    // segment of 42 bytes that makes 27 + 1 + 42 = 70.
    std::size_t length = 27 + segments;
    for (int i = 0; i < segments; ++i) length += (*file)[page + 27 + i];
    std::memset(file->data() + page + 22, 0, 4);
    std::uint32_t crc = OggCrc(file->data() + page, length);
    // Unlike the Theora fields above, the checksum is stored low byte first.
    for (int i = 0; i < 4; ++i) (*file)[page + 22 + i] = std::uint8_t(crc >> (8 * i));
}

}  // namespace

TEST(OggMediaStream, AnAudioOnlyFileOpensWithAudioAndNoVideo) {
    std::unique_ptr<OggMediaStream> stream(OggMediaStream::Create(QStringLiteral(":slideshow/InstallLoop.ogg")));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->HasAudio());
    EXPECT_FALSE(stream->HasVideo());
    EXPECT_FALSE(stream->IsFinished());  // no output yet

    EXPECT_FALSE(OggMediaStream::Create(QStringLiteral(":NoSuch.ogg")));
    EXPECT_FALSE(OggMediaStream::Create(QStringLiteral(":/TestSkin/Prompt.ui")));
}

TEST(OggMediaStream, SamplesBecomeRoundedClampedPcm) {
    // The scale is 32767 on both sides, so -1.0 gives -32767 and only an overdriven sample reaches
    // -32768. 0.5 scales to 16383.5 and rounds to 16384; 2.0 scales to 65534 and is clamped.
    struct Case {
        float in;
        int out;
    } cases[] = {{0.0f, 0}, {1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768}, {0.5f, 16384}};
    for (const Case& c : cases) EXPECT_EQ(OggMediaStream::FloatToPcm16(c.in), c.out) << c.in;
}

TEST(OggMediaStream, StudioRangeColoursConvertAndClamp) {
    // Luma runs from 16 (black) to 235 (white), and chroma 128 is neutral. Luma 255 would scale to
    // about 278 and 0 to about -19, so both must clamp.
    struct Case {
        int y, cb, cr;
        int r, g, b;
    } cases[] = {{16, 128, 128, 0, 0, 0},
                 {235, 128, 128, 255, 255, 255},
                 {255, 128, 128, 255, 255, 255},
                 {81, 90, 240, 255, 0, 0},
                 {0, 128, 128, 0, 0, 0}};
    for (const Case& c : cases) {
        Aurelis::VideoPlanes planes;
        for (int p = 0; p < 3; ++p) {
            // In 4:2:0 the four luma samples of a 2x2 picture share one Cb and one Cr sample.
            planes.width[p] = p ? 1 : 2;
            planes.height[p] = p ? 1 : 2;
        }
        planes.plane[0].assign(4, std::uint8_t(c.y));
        planes.plane[1].assign(1, std::uint8_t(c.cb));
        planes.plane[2].assign(1, std::uint8_t(c.cr));
        std::uint8_t rgba[16];
        OggMediaStream::ConvertPlanes(planes, 2, 2, rgba);
        // Bytes 12 to 15 are the bottom-right pixel, which shows that the single chroma sample is
        // applied across the whole block.
        EXPECT_EQ(rgba[12], c.r) << c.y << "/" << c.cb << "/" << c.cr;
        EXPECT_NEAR(rgba[13], c.g, 1);
        EXPECT_EQ(rgba[14], c.b);
        EXPECT_EQ(rgba[15], 255);
    }
}

TEST_F(TheoraFixture, VideoDecodesToTheReferencePlanes) {
    std::unique_ptr<OggMediaStream> stream(OggMediaStream::Create(QString::fromStdString(m_clip)));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->HasVideo());
    EXPECT_FALSE(stream->HasAudio());
    EXPECT_EQ(stream->Width(), 64);
    EXPECT_EQ(stream->Height(), 48);
    // The clip runs at 30000/1001, about 29.97 frames a second, and 29 is expected. A frame lasts
    // 33.37 ms and 34 is expected, so the duration rounds upward.
    EXPECT_EQ(stream->FramesPerSecond(), 29);
    EXPECT_EQ(stream->FrameDurationMs(), 34u);

    const std::vector<std::uint8_t> raw = ReadBytes(m_raw);
    const std::size_t frameSize = 64 * 48 * 3 / 2;
    ASSERT_EQ(raw.size(), 3 * frameSize);
    for (int frame = 0; frame < 3; ++frame) {
        // Create has already decoded the first frame, so only the second and third are asked for.
        if (frame > 0) {
            ASSERT_TRUE(stream->NextVideoFrame()) << frame;
        }
        const Aurelis::VideoPlanes& planes = stream->Planes();
        const std::uint8_t* expected = raw.data() + frame * frameSize;
        ASSERT_EQ(planes.width[0], 64);
        ASSERT_EQ(planes.width[1], 32);
        ASSERT_EQ(planes.height[2], 24);
        for (int p = 0; p < 3; ++p) {
            const std::size_t size = planes.plane[p].size();
            EXPECT_EQ(std::memcmp(planes.plane[p].data(), expected, size), 0) << "frame " << frame << " plane " << p;
            expected += size;
        }
    }
    // The RGBA frame is the last decoded one: the top-left pixel of the
    // test pattern is white-ish.
    EXPECT_EQ(stream->Pixels()[3], 255);
    EXPECT_FALSE(stream->NextVideoFrame());
    EXPECT_TRUE(stream->IsFinished());
}

TEST_F(TheoraFixture, OddFrameRatesNeverDivideByZero) {
    std::vector<std::uint8_t> clip = ReadBytes(m_clip);
    // A zero in either half of the rate rules the video out. 1/2 is below one frame a second, so
    // dividing by a whole-number rate would divide by zero; the duration must still be 2000 ms.
    // 5000/1 lasts 0.2 ms and must give 1, not 0.
    struct Case {
        std::uint32_t numerator, denominator;
        bool video;
        std::uint32_t duration;
    } cases[] = {{30, 0, false, 0}, {0, 1, false, 0}, {1, 2, true, 2000}, {5000, 1, true, 1}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> edited = clip;
        SetFrameRate(&edited, c.numerator, c.denominator);
        const std::string path = m_dir / "edited.ogv";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Create reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(edited.data()), std::streamsize(edited.size()));
        std::unique_ptr<OggMediaStream> stream(OggMediaStream::Create(QString::fromStdString(path)));
        // Without audio, a clip that is no video does not open at all.
        ASSERT_EQ(bool(stream), c.video) << c.numerator << "/" << c.denominator;
        if (stream) {
            EXPECT_EQ(stream->FrameDurationMs(), c.duration);
        }
    }
}
