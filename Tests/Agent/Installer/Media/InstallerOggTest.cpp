/*
 * Checks InstallerDecompressOgg on sounds made by command line tools, taking oggdec's raw output
 * as the reference for the samples. The suite setup encodes each sound into one temporary folder,
 * and the tests load a sound by name, pass its bytes to Decode, then look at the WAV bytes or the
 * returned status. That folder is shared by the whole suite, so the tests that need broken or
 * joined streams change copies in memory and leave the files as they are. The machine needs sox,
 * oggenc and oggdec.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Media/InstallerOgg.h"
#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Packages/Util/Patch/PatchBuilders.h"

namespace {

using namespace Agent::Installer;
using PatchBuilders::Bytes;
bool Shell(const std::string& command) { return PatchBuilders::Run(command); }

// Reads a little-endian number of up to four bytes: 44 AC 00 00 gives 0xAC44, which is 44100.
// There is no bounds check, so the caller makes sure that at + bytes lies within b.
uint32_t LE(const Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// Sounds made with sox and oggenc once for the suite.
class InstallerOggTest : public InstallerTest::CleanInstaller {
protected:
    static void SetUpTestSuite() {
        m_dir = new TestSupport::TempDir;
        const struct {
            const char* name;
            const char* sox;
        } sounds[] = {
            {"mono", "-r 22050 -c 1 -b 16 {} synth 1.5 sine 440"},
            {"stereo", "-r 44100 -c 2 -b 16 {} synth 2 sine 300 sine 500"},
            {"three", "-r 44100 -c 3 -b 16 {} synth 0.5 sine 200"},
            {"empty", "-r 44100 -c 2 -b 16 {} trim 0 0"},
            {"stereo22", "-r 22050 -c 2 -b 16 {} synth 1 sine 600 sine 800"},
        };
        // Each sound gets its own stream serial, from 2001 for mono to 2005 for stereo22. Links of
        // a chained Ogg file must differ in serial, and a test below joins stereo and stereo22.
        int serial = 2000;
        for (const auto& s : sounds) {
            std::string args = s.sox;
            // Each entry has to contain {}: without it find returns npos and replace throws.
            args.replace(args.find("{}"), 2, Path(std::string(s.name) + ".wav"));
            ASSERT_TRUE(Shell("sox -n " + args)) << s.name;
            ASSERT_TRUE(Shell("oggenc -Q -s " + std::to_string(++serial) + " " + Path(std::string(s.name) + ".wav") +
                              " -o " + Path(std::string(s.name) + ".ogg")));
        }
    }
    static void TearDownTestSuite() {
        delete m_dir;
        m_dir = nullptr;
    }
    static std::string Path(const std::string& name) { return *m_dir / name; }
    static Bytes Ogg(const std::string& name) { return PatchBuilders::ReadFile(Path(name + ".ogg")); }
    // The -R switch leaves out the WAV header, so the result can be compared directly with what
    // follows the decoder's 44 header bytes.
    static Bytes Oggdec(const std::string& name) {
        const std::string out = Path(name + ".raw");
        EXPECT_TRUE(Shell("oggdec -Q -R -o " + out + " " + Path(name + ".ogg")));
        return PatchBuilders::ReadFile(out);
    }
    static InstallerStatus Decode(const Bytes& ogg, Tarnwell::Util::Buffer& out) {
        return InstallerDecompressOgg(ogg.data(), ogg.size(), out);
    }

    // A pointer, so that the folder is made and removed with the suite and not at program start
    // and exit.
    static TestSupport::TempDir* m_dir;
};

TestSupport::TempDir* InstallerOggTest::m_dir = nullptr;

TEST_F(InstallerOggTest, SamplesEqualOggdecsBehindTheHeader) {
    const struct {
        const char* name;
        uint32_t rate, channels;
    } cases[] = {{"mono", 22050, 1}, {"stereo", 44100, 2}};
    for (const auto& c : cases) {
        Tarnwell::Util::Buffer out;
        InstallerStatus status = Decode(Ogg(c.name), out);
        ASSERT_EQ(status.Code(), kSuccess) << c.name << ": " << status.Message();
        const Bytes wav(out.data, out.data + out.size), samples = Oggdec(c.name);
        // Guards the fixed offsets read below.
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the
        // samples.
        EXPECT_EQ(LE(wav, 4, 4), samples.size() + 36);
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(LE(wav, 16, 4), 16u);
        EXPECT_EQ(LE(wav, 20, 2), 1u);
        EXPECT_EQ(LE(wav, 22, 2), c.channels);
        EXPECT_EQ(LE(wav, 24, 4), c.rate);
        // Bytes per second at two bytes a sample: 44100 * 2 * 2 = 176400 for stereo, 22050 * 1 * 2
        // = 44100 for mono.
        EXPECT_EQ(LE(wav, 28, 4), c.rate * c.channels * 2);
        EXPECT_EQ(LE(wav, 32, 2), c.channels * 2);
        EXPECT_EQ(LE(wav, 34, 2), 16u);
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        EXPECT_EQ(LE(wav, 40, 4), samples.size());
        EXPECT_TRUE(Bytes(wav.begin() + 44, wav.end()) == samples) << c.name;
    }
}

TEST_F(InstallerOggTest, EmptyStreamGivesTheHeaderAlone) {
    Tarnwell::Util::Buffer out;
    ASSERT_EQ(Decode(Ogg("empty"), out).Code(), kSuccess);
    const Bytes wav(out.data, out.data + out.size);
    ASSERT_EQ(wav.size(), 44u);
    // No samples, yet channels and rate must still come from the stream's own headers.
    EXPECT_EQ(LE(wav, 40, 4), 0u);
    EXPECT_EQ(LE(wav, 22, 2), 2u);
    EXPECT_EQ(LE(wav, 24, 4), 44100u);
}

TEST_F(InstallerOggTest, RefusedStreamsSayWhy) {
    // 44,100 Hz first: libvorbisfile skips a first link whose rate is below a later one's.
    Bytes chained = Ogg("stereo");
    PatchBuilders::Append(&chained, Ogg("stereo22"));
    Bytes damaged = Ogg("stereo"), damagedLate = damaged;
    // The first page of a Vorbis stream takes 58 bytes, so this leaves it whole and hits the
    // headers that follow. XOR with a nonzero value changes every byte in the range.
    for (size_t i = 60; i < 460; ++i) damaged[i] ^= 0x5A;
    // Starts two thirds in, among the audio pages; the file must have at least 1200 bytes for the
    // 400 to fit.
    for (size_t i = damagedLate.size() * 2 / 3; i < damagedLate.size() * 2 / 3 + 400; ++i) damagedLate[i] ^= 0x5A;
    const Bytes whole = Ogg("stereo");
    const Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    const struct {
        const char* what;
        Bytes ogg;
        std::string text;
    } cases[] = {
        {"two rates", chained, "sample rate not constant, 22050:44100."},
        {"three channels", Ogg("three"), "channels=3."},
        {"no Ogg at all", Bytes(300, 'x'), "ov_open_callbacks=-"},
        {"nothing", Bytes(), "ov_open_callbacks=-"},
        {"damaged headers", damaged, "Couldn't decompress Ogg data: ov_"},
    };
    for (const auto& c : cases) {
        Tarnwell::Util::Buffer out;
        InstallerStatus status = Decode(c.ogg, out);
        EXPECT_EQ(status.Code(), kError) << c.what;
        EXPECT_EQ(status.DetailCode(), kDetailOpen) << c.what;
        // Only a fragment is compared: the text ending in "=-" asks for a negative result without
        // fixing which one.
        EXPECT_NE(status.Message().find(c.text), std::string::npos) << c.what << ": " << status.Message();
        EXPECT_NE(status.Message().find("(InstallerDecompressOgg)"), std::string::npos) << c.what;
    }
    // Damage behind the headers and a stream cut short end early or fail;
    // either way nothing is read or written out of bounds.
    for (const Bytes* ogg : std::vector<const Bytes*>{&cut, &damagedLate}) {
        Tarnwell::Util::Buffer out;
        InstallerStatus status = Decode(*ogg, out);
        if (status.IsOk()) {
            EXPECT_GE(out.size, 44u);
        }
    }
}

}  // namespace
