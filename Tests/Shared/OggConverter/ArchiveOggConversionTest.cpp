// Sounds converted from an archive file into a WAV file of another archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Shared/Shared/OggConverter/ArchiveOggConversion.h"
#include "Shared/Shared/OggConverter/OggConverter.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected.
uint32_t OggCrc(const uint8_t* bytes, size_t length) {
    // The register starts at 0 and is returned without a final inversion, as Ogg requires; the
    // common zlib form of CRC-32 gives other values.
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t(bytes[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The last page claims samples beyond those it holds: a stream that ends
// before the length its end announces.
Bytes WithLateEnd(Bytes ogg) {
    size_t last = 0;
    // A later match overwrites an earlier one, so the loop ends with the start of the last page;
    // the bound keeps the four-byte comparison inside the buffer.
    for (size_t at = 0; at + 4 <= ogg.size(); ++at)
        if (std::equal(ogg.begin() + long(at), ogg.begin() + long(at) + 4, "OggS")) last = at;
    uint64_t granule = 0;
    // The granule position is a little-endian 64-bit number at offset 6 of the page header; in
    // Vorbis it counts samples per channel up to the page's end.
    for (int i = 0; i < 8; ++i) granule |= uint64_t(ogg[last + 6 + i]) << (8 * i);
    granule += 50000;
    for (int i = 0; i < 8; ++i) ogg[last + 6 + i] = uint8_t(granule >> (8 * i));
    // The checksum field at offsets 22 to 25 must be zero while the checksum is computed; a stale
    // value would get the page rejected as damaged, and the late end would go unseen.
    std::fill(ogg.begin() + long(last) + 22, ogg.begin() + long(last) + 26, 0);
    const uint32_t crc = OggCrc(ogg.data() + last, ogg.size() - last);
    for (int i = 0; i < 4; ++i) ogg[last + 22 + i] = uint8_t(crc >> (8 * i));
    return ogg;
}

class ArchiveOggConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string wav = m_dir / "stereo.wav";
        ASSERT_TRUE(RunQuietly("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 2 sine 300 sine 500"));
        ASSERT_TRUE(RunQuietly("oggenc -Q " + wav + " -o " + (m_dir / "stereo.ogg")));
        m_ogg = KvrrefFixture::ReadFile(m_dir / "stereo.ogg");
        KvrrefFixture::WriteFile(m_dir / "late.ogg", WithLateEnd(m_ogg));
        ASSERT_TRUE(KvrrefFixture::Tool("create '" + (m_dir / "src.kvr") + "' '" + (m_dir / "stereo.ogg") +
                                        "=sound.ogg' '" + (m_dir / "late.ogg") + "=late.ogg'"));
        ASSERT_TRUE(KFileOpenArchive((m_dir / "src.kvr").c_str(), 0, 0, &m_source));
        KvrCreateOptions o;
        ASSERT_TRUE(KFileCreateArchiveAtPath((m_dir / "out.kvr").c_str(), 0, 0, &m_target, &o));
    }
    void TearDown() override {
        EXPECT_TRUE(KFileCloseArchive(m_target));
        EXPECT_TRUE(KFileCloseArchive(m_source));
    }

    // The result is kept until the source file is closed, so the handle is released after a failed
    // conversion too.
    bool Convert(const char* from, const char* to, Tarnwell::Kivra::ConversionCallback callback) {
        HKFile f = nullptr;
        EXPECT_TRUE(KFileOpenFileInArchive(m_source, from, 0, &f));
        const bool ok = Tarnwell::Kivra::ConvertOggFileToWavWithProgress(f, m_target, to, callback, 16384);
        KFileCloseUnwritten(f);
        return ok;
    }
    // An empty result stands for a missing file, a failed or short read, or a file of no bytes; a
    // caller that must tell these apart has to open the file itself.
    Bytes Stored(const char* name) {
        HKFile f = nullptr;
        if (!KFileOpenFileInArchive(m_target, name, 0, &f)) return {};
        Bytes b(size_t(KFileGetFileSize(f)));
        uint32_t got = 0;
        if (!KFileReadFile(f, b.data(), uint32_t(b.size()), &got) || got != b.size()) b.clear();
        KFileCloseUnwritten(f);
        return b;
    }

    TestSupport::TempDir m_dir;
    Bytes m_ogg;
    HKArchive m_source = 0;
    HKArchive m_target = 0;
};

// The stored WAV is the image the in-memory decoder makes, whose samples
// match oggdec's.
TEST_F(ArchiveOggConversionTest, StoresTheWholeWav) {
    Bytes expected;
    ASSERT_TRUE(OggConverter::DecodeOggToWav(m_ogg.data(), m_ogg.size(), &expected));
    ASSERT_TRUE(Convert("sound.ogg", "sound.wav", nullptr));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both sounds byte by byte.
    EXPECT_TRUE(Stored("sound.wav") == expected);
    // A callback that returns true lets the conversion run to its end, with the same bytes as no
    // callback at all.
    ASSERT_TRUE(Convert("sound.ogg", "again.wav", [] { return true; }));
    EXPECT_TRUE(Stored("again.wav") == expected);
}

// A conversion that cannot complete leaves no WAV behind.
TEST_F(ArchiveOggConversionTest, FailuresRemoveThePartialTarget) {
    // The same altered stream is decoded in memory first: success there shows that its pages are
    // intact, so the refusal below comes from the missing samples.
    const Bytes late = WithLateEnd(m_ogg);
    Bytes decoded;
    ASSERT_TRUE(OggConverter::DecodeOggToWav(late.data(), late.size(), &decoded)) << "every page still decodes";
    EXPECT_FALSE(Convert("late.ogg", "late.wav", nullptr)) << "fewer samples than the stream announces";
    EXPECT_TRUE(Stored("late.wav").empty());
    EXPECT_FALSE(Convert("sound.ogg", "stopped.wav", [] { return false; })) << "stopped by the callback";
    EXPECT_TRUE(Stored("stopped.wav").empty());
    // Stored also returns nothing for a file of zero length, so opening by name is what proves
    // that the entry is gone.
    HKFile none = nullptr;
    EXPECT_FALSE(KFileOpenFileInArchive(m_target, "stopped.wav", 0, &none));
}

}  // namespace
