/*
 * Decodes Ogg sounds in memory and compares the WAV result with what the oggdec and sox tools say
 * about the same data. The suite setup makes the sounds once with sox and oggenc, and the tests
 * read them back as byte vectors, changing or joining their own copies. The samples are checked
 * against oggdec's raw output, the header field by field, and input that cannot be converted must
 * be refused with the out buffer unchanged. The tools have to be installed, since the setup
 * asserts that they ran.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Shared/OggConverter/OggConverter.h"
#include "Support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

Bytes ReadFile(const std::string& path) {
    const std::string text = TestSupport::ReadText(path);
    return Bytes(text.begin(), text.end());
}

// fclose runs even after a short write, and its own result counts, since buffered bytes may fail
// to reach the disk only then.
bool WriteFile(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Reads a little-endian number of up to four bytes, the byte order of WAV fields: 44 AC 00 00
// gives 44100. The caller must keep at + bytes within the vector.
uint32_t LE(const Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// Sounds made with sox and oggenc once per run, in a private folder.
class OggConverterTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so the folder is held by a static pointer
    // that lives from here to TearDownTestSuite.
    static void SetUpTestSuite() {
        m_dir = new TestSupport::TempDir;
        const struct {
            const char* name;
            const char* sox;
        } sounds[] = {
            {"mono", "-r 22050 -c 1 -b 16 {} synth 1.5 sine 440"},
            {"stereo", "-r 44100 -c 2 -b 16 {} synth 2 sine 300 sine 500"},
            {"long", "-r 44100 -c 2 -b 16 {} synth 10 sine 300 sine 700"},
            {"three", "-r 44100 -c 3 -b 16 {} synth 0.5 sine 200"},
            {"empty", "-r 44100 -c 2 -b 16 {} trim 0 0"},
        };
        // Distinct serial numbers, so that concatenated files are proper chains.
        int serial = 1000;
        for (const auto& s : sounds) {
            std::string args = s.sox;
            args.replace(args.find("{}"), 2, Path(std::string(s.name) + ".wav"));
            ASSERT_TRUE(RunQuietly("sox -n " + args)) << s.name;
            const std::string wav = Path(std::string(s.name) + ".wav"), ogg = Path(std::string(s.name) + ".ogg");
            ASSERT_TRUE(RunQuietly("oggenc -Q -s " + std::to_string(++serial) + " " + wav + " -o " + ogg));
        }
    }
    static void TearDownTestSuite() {
        delete m_dir;
        m_dir = nullptr;
    }

    static std::string Path(const std::string& name) { return *m_dir / name; }
    static Bytes Ogg(const std::string& name) { return ReadFile(Path(name + ".ogg")); }

    // oggdec's raw 16-bit little-endian samples of a file.
    static Bytes Oggdec(const Bytes& ogg) {
        const std::string in = Path("oggdec-in.ogg"), out = Path("oggdec-out.raw");
        // A raw file left by an earlier call would pass for this call's output if oggdec failed,
        // so it is removed first.
        std::remove(out.c_str());
        EXPECT_TRUE(WriteFile(in, ogg));
        EXPECT_TRUE(RunQuietly("oggdec -Q -R -o " + out + " " + in));
        return ReadFile(out);
    }

    static bool Decode(const Bytes& ogg, Bytes* wav) {
        return OggConverter::DecodeOggToWav(ogg.data(), ogg.size(), wav);
    }

    static TestSupport::TempDir* m_dir;
};

TestSupport::TempDir* OggConverterTest::m_dir = nullptr;

// The samples equal oggdec's byte for byte, and the header says what they are.
TEST_F(OggConverterTest, DecodesLikeOggdecWithAnExactHeader) {
    // An Ogg file may hold several streams end to end; these two share rate and channels, so one
    // WAV header can describe both.
    const Bytes chained = [] {
        Bytes b = Ogg("stereo");
        const Bytes more = Ogg("long");
        b.insert(b.end(), more.begin(), more.end());
        return b;
    }();
    struct Case {
        const char* name;
        Bytes ogg;
        uint32_t rate, channels;
    };
    const std::vector<Case> cases = {
        {"mono 22050 Hz", Ogg("mono"), 22050, 1},
        {"stereo 44100 Hz", Ogg("stereo"), 44100, 2},
        {"chained, same format", chained, 44100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wav;
        ASSERT_TRUE(Decode(c.ogg, &wav));
        ASSERT_GE(wav.size(), 44u);
        const Bytes expected = Oggdec(c.ogg);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), expected);
        EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
        // The RIFF size leaves out its own tag and size field, 8 bytes, and the data size below
        // leaves out the whole header, 44.
        EXPECT_EQ(LE(wav, 4, 4), wav.size() - 8);
        EXPECT_EQ(Bytes(wav.begin() + 8, wav.begin() + 16), (Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}));
        EXPECT_EQ(LE(wav, 16, 4), 16u);
        EXPECT_EQ(LE(wav, 20, 2), 1u);
        EXPECT_EQ(LE(wav, 22, 2), c.channels);
        EXPECT_EQ(LE(wav, 24, 4), c.rate);
        // Two bytes per sample: mono at 22050 Hz gives 44100 bytes per second and blocks of 2,
        // stereo at 44100 Hz gives 176400 and blocks of 4.
        EXPECT_EQ(LE(wav, 28, 4), c.rate * c.channels * 2) << "byte rate";
        EXPECT_EQ(LE(wav, 32, 2), c.channels * 2) << "block align";
        EXPECT_EQ(LE(wav, 34, 2), 16u);
        EXPECT_EQ(Bytes(wav.begin() + 36, wav.begin() + 40), (Bytes{'d', 'a', 't', 'a'}));
        EXPECT_EQ(LE(wav, 40, 4), wav.size() - 44);
    }
}

TEST_F(OggConverterTest, SoxReadsTheHeader) {
    Bytes wav;
    ASSERT_TRUE(Decode(Ogg("mono"), &wav));
    const std::string path = Path("mono-decoded.wav");
    ASSERT_TRUE(WriteFile(path, wav));
    auto info = [&](const char* option) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sox --i " + std::string(option) + " " + path).c_str(), "r"),
                                                   pclose);
        char line[128] = {};
        return pipe && std::fgets(line, sizeof line, pipe.get()) ? std::string(line) : std::string();
    };
    EXPECT_EQ(info("-r"), "22050\n");
    EXPECT_EQ(info("-c"), "1\n");
    EXPECT_EQ(info("-b"), "16\n");
    // With one channel, data bytes divided by two is the sample count: 66150 bytes would be 33075
    // samples, or 1.5 seconds at 22050 Hz.
    EXPECT_EQ(info("-s"), std::to_string((wav.size() - 44) / 2) + "\n");
}

TEST_F(OggConverterTest, AnEmptyStreamIsAHeaderAlone) {
    Bytes wav;
    ASSERT_TRUE(Decode(Ogg("empty"), &wav));
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(LE(wav, 40, 4), 0u);
    EXPECT_EQ(LE(wav, 4, 4), 36u);
}

// A page that fails its checksum is a hole in the data: it is skipped and
// decoding goes on, as oggdec does.
TEST_F(OggConverterTest, SkipsHolesLikeOggdec) {
    Bytes ogg = Ogg("long");
    std::vector<size_t> pages;
    for (size_t i = 0; i + 4 <= ogg.size(); ++i)
        if (ogg[i] == 'O' && ogg[i + 1] == 'g' && ogg[i + 2] == 'g' && ogg[i + 3] == 'S') pages.push_back(i);
    ASSERT_GT(pages.size(), 8u);
    // Offset 40 lies beyond the 27-byte fixed page header, so the page is still recognised by its
    // OggS mark, but its stored checksum no longer matches the changed content.
    ogg[pages[5] + 40] ^= 0xFF;
    Bytes wav;
    ASSERT_TRUE(Decode(ogg, &wav));
    const Bytes expected = Oggdec(ogg);
    EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), expected);
    EXPECT_LT(expected.size(), Oggdec(Ogg("long")).size()) << "the damaged page's samples are missing";
}

TEST_F(OggConverterTest, RefusesWhatItCannotConvert) {
    Bytes mixed = Ogg("stereo");
    const Bytes mono = Ogg("mono");
    mixed.insert(mixed.end(), mono.begin(), mono.end());
    Bytes truncated = Ogg("mono");
    // The first page has 28 bytes of header, so 40 bytes keep 12 of the 30-byte identification
    // packet.
    truncated.resize(40);
    const struct {
        const char* name;
        Bytes ogg;
    } cases[] = {
        {"three channels", Ogg("three")},
        {"chained parts of mixed formats", mixed},
        {"not Ogg at all", Bytes(5000, 'x')},
        {"cut inside the headers", truncated},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wav = {1, 2, 3};
        EXPECT_FALSE(Decode(c.ogg, &wav));
        EXPECT_EQ(wav, (Bytes{1, 2, 3})) << "the out buffer is left alone";
    }
}

}  // namespace
