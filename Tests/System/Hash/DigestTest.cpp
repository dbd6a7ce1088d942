// MD5 and SHA-1 against the published vectors, against split updates, and
// against md5sum/sha1sum of generated files around the padding boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Hash/SHA1.h"

namespace {

// Lower-case digits, high nibble first, to compare equal with what md5sum and sha1sum print.
std::string Hex(const std::uint8_t* d, int n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += kDigits[d[i] >> 4];
        s += kDigits[d[i] & 15];
    }
    return s;
}

std::string Md5(const std::string& s) {
    std::uint8_t d[16];
    Tarnwell::MD5::Compute(s.data(), std::uint32_t(s.size()), d);
    return Hex(d, 16);
}

std::string Sha1(const std::string& s) {
    std::uint8_t d[20];
    Tarnwell::SHA1::Compute(s.data(), std::uint32_t(s.size()), d);
    return Hex(d, 20);
}

// Runs a shell command and keeps its output up to the first space, which for the sum tools is the
// digest ahead of the file name. If the command can't be started the result is empty, so the
// comparison fails instead of passing by accident.
std::string RunTool(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out.substr(0, out.find(' '));
}

// The same size and seed give the same bytes in each run, because the standard fixes the sequence
// of mt19937. The bytes take any value, NUL included, so callers must pass the length along.
std::string Generated(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

}  // namespace

TEST(Digest, PublishedVectors) {
    struct Case {
        std::string text, md5, sha1;
    };
    // 56 bytes is the first length whose padding spills over: the 0x80 byte and the 8-byte length
    // fit a 64-byte block only up to 55 bytes of text.
    const std::string a56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
        {a56, "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters, since one of the texts is a million long.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(Md5(c.text), c.md5);
        EXPECT_EQ(Sha1(c.text), c.sha1);
    }
}

TEST(Digest, SplitUpdatesGiveTheOneShotDigest) {
    const std::string text = Generated(300, 7);
    // The first cut falls just before, on and after the 64-byte block edge, so a partly filled
    // buffer is topped up, filled exactly and left empty in turn.
    for (std::size_t first : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 299u}) {
        for (std::size_t second : {0u, 1u, 64u, 100u}) {
            // Skips pairs that overrun the 300 bytes, such as 299 + 64. Without this the
            // subtraction for the third part would wrap round.
            if (first + second > text.size()) continue;
            Tarnwell::MD5::Context m;
            Tarnwell::SHA1::Context s;
            Tarnwell::MD5::Init(&m);
            Tarnwell::SHA1::Init(&s);
            // The third part is whatever remains, and may be empty: 299 + 1 leaves 0. Empty
            // updates must leave the digest unchanged.
            std::size_t parts[3] = {first, second, text.size() - first - second};
            std::size_t at = 0;
            for (std::size_t n : parts) {
                Tarnwell::MD5::UpdateCallback(&m, text.data() + at, std::uint32_t(n));
                Tarnwell::SHA1::Update(&s, text.data() + at, std::uint32_t(n));
                at += n;
            }
            std::uint8_t md[16], sd[20];
            Tarnwell::MD5::Final(&m, md);
            Tarnwell::SHA1::Final(&s, sd);
            EXPECT_EQ(Hex(md, 16), Md5(text)) << first << "+" << second;
            EXPECT_EQ(Hex(sd, 20), Sha1(text)) << first << "+" << second;
        }
    }
}

TEST(Digest, StringFormsHashWithoutTheNul) {
    std::uint8_t d[16];
    Tarnwell::MD5::ComputeString("abc", d);
    EXPECT_EQ(Hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
    // A null string hashes like the empty one.
    Tarnwell::MD5::ComputeString(nullptr, d);
    EXPECT_EQ(Hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Digest, AgreesWithMd5sumAndSha1sum) {
    TestSupport::TempDir dir;
    for (std::size_t n :
         {std::size_t(0), std::size_t(55), std::size_t(56), std::size_t(64), std::size_t(3 * 1024 * 1024 + 17)}) {
        const std::string data = Generated(n, unsigned(n));
        const std::string path = dir / ("f" + std::to_string(n));
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the tools below read it; a named stream could still hold back its
        // last bytes.
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        EXPECT_EQ(Md5(data), RunTool("md5sum '" + path + "'")) << n;
        EXPECT_EQ(Sha1(data), RunTool("sha1sum '" + path + "'")) << n;
    }
}
