/*
 * Builds small WAV images in memory and checks that the parser takes the playable ones and refuses
 * the broken ones. The byte helpers nest: Fmt makes a chunk body, Named adds id and length, and
 * Riff joins the chunks behind the 12-byte file header. A parsed sound points into the image, so
 * the image has to outlive it.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Launcher/Ui/Sound/WavSound.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(std::uint8_t(v >> (8 * i)));
}
void Put16(Bytes* b, std::uint16_t v) {
    b->push_back(std::uint8_t(v));
    b->push_back(std::uint8_t(v >> 8));
}
// 0xFFFFFFFF stands for the real length of data; another value lets a test claim a length the
// bytes do not have. The pad byte after odd data is not counted: 5 bytes are declared as 5 but
// take 14 with header and pad.
void Chunk(Bytes* b, const char* id, const Bytes& data, std::uint32_t declared = 0xFFFFFFFF) {
    for (int i = 0; i < 4; ++i) b->push_back(std::uint8_t(id[i]));
    Put32(b, declared == 0xFFFFFFFF ? std::uint32_t(data.size()) : declared);
    b->insert(b->end(), data.begin(), data.end());
    if (data.size() & 1) b->push_back(0);
}
Bytes Fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::size_t size = 16) {
    Bytes f;
    Put16(&f, 1);
    Put16(&f, channels);
    Put32(&f, rate);
    Put32(&f, rate * channels * bits / 8);
    Put16(&f, std::uint16_t(channels * bits / 8));
    Put16(&f, bits);
    // The fields above fill 16 bytes. A size of 18 appends a zero extra size, and 14 cuts off the
    // sample bits.
    f.resize(size);
    return f;
}
Bytes Riff(const std::vector<Bytes>& chunks) {
    // The RIFF length stays 0, so the accepted images also show that parsing does not depend on
    // it.
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}
Bytes Named(const char* id, const Bytes& data, std::uint32_t declared = 0xFFFFFFFF) {
    Bytes b;
    Chunk(&b, id, data, declared);
    return b;
}

}  // namespace

TEST(WavSound, ReadsTheFormatAndTheDataAfterIt) {
    const Bytes samples(8000, 0x10);
    // An odd-sized chunk with its pad byte sits between the two.
    Bytes wav = Riff({Named("fmt ", Fmt(2, 22050, 16)), Named("LIST", Bytes(5, 'x')), Named("data", samples)});
    Aurelis::WavSound sound;
    ASSERT_TRUE(Aurelis::ParseWav(wav.data(), wav.size(), &sound));
    EXPECT_EQ(sound.format.channels, 2);
    EXPECT_EQ(sound.format.samplesPerSecond, 22050u);
    // One frame is 2 channels of 2 bytes, so 8000 / 4 = 2000.
    EXPECT_EQ(sound.header.frames, 2000u);
    EXPECT_EQ(sound.header.rateFixed, 22050u << 16);
    EXPECT_EQ(sound.header.sampleBits, 16u);
    EXPECT_EQ(sound.header.samples[0], 0x10);
    // The data chunk comes last, so its samples begin 8000 bytes before the end of the image.
    EXPECT_EQ(sound.header.samples - wav.data(), std::ptrdiff_t(wav.size() - samples.size()));

    Bytes eight = Riff({Named("fmt ", Fmt(1, 8000, 8, 18)), Named("data", Bytes(100, 0x80))});
    ASSERT_TRUE(Aurelis::ParseWav(eight.data(), eight.size(), &sound));
    EXPECT_EQ(sound.header.sampleBits, 8u);
    EXPECT_EQ(sound.header.frames, 100u);
    EXPECT_EQ(sound.format.extraSize, 0);
}

TEST(WavSound, RejectsWhatIsNoPlayableWave) {
    const Bytes fmt = Named("fmt ", Fmt(1, 8000, 16));
    const Bytes data = Named("data", Bytes(16, 0));
    // An empty RIFF is 12 bytes, so one byte less is just too short for the header.
    Bytes eleven = Riff({});
    eleven.pop_back();
    Bytes notWave = Riff({fmt, data});
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    Bytes beyond = Riff({fmt, Named("data", Bytes(16, 0), 4096)});
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"11 bytes", eleven},
        {"not WAVE", notWave},
        {"no fmt", Riff({data})},
        {"fmt of 14 bytes", Riff({Named("fmt ", Fmt(1, 8000, 16, 14)), data})},
        {"data ahead of fmt", Riff({data, fmt})},
        {"data beyond the file", beyond},
        {"no channels", Riff({Named("fmt ", Fmt(0, 8000, 16)), data})},
        {"4-bit samples", Riff({Named("fmt ", Fmt(1, 8000, 4)), data})},
    };
    for (const Case& c : cases) {
        Aurelis::WavSound sound;
        EXPECT_FALSE(Aurelis::ParseWav(c.bytes.data(), c.bytes.size(), &sound)) << c.what;
    }
}
