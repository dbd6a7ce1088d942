// The FNV family, the case-insensitive hash, lookup2/lookup3 and the archive
// name hash, against published values and the relations between the forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Hash/Hash.h"

namespace H = Tarnwell::Hash;

TEST(Fnv, PublishedValues) {
    struct Case {
        const char* text;
        std::uint32_t fnv1a;
    };
    const Case cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
    for (const Case& c : cases) {
        std::size_t n = std::strlen(c.text);
        EXPECT_EQ(H::Fnv1a(c.text, n, H::kFnvBasis32), c.fnv1a) << c.text;
        EXPECT_EQ(H::Fnv1aStandard(c.text), c.fnv1a) << c.text;
    }
    EXPECT_EQ(H::Fnv1aStandard(static_cast<const char*>(nullptr)), H::kFnvBasis32);
    const unsigned char high[] = {0xFF, 0x80};  // bytes are unsigned
    EXPECT_EQ(H::Fnv1a(high, 2, 0), ((0xFFu * H::kFnvPrime32) ^ 0x80u) * H::kFnvPrime32);
}

TEST(Fnv, NoCaseHashUpperCases) {
    EXPECT_EQ(Tarnwell::String::HashNoCase("Safari"), H::Fnv1aStandard("SAFARI"));
    EXPECT_EQ(Tarnwell::String::HashNoCase("safari"), Tarnwell::String::HashNoCase("SaFaRi"));
    EXPECT_EQ(Tarnwell::String::HashNoCase(nullptr), H::kFnvBasis32);
}

TEST(Lookup3, PublishedValues) {
    const char* four = "Four score and seven years ago";
    EXPECT_EQ(hashlittle("", 0, 0), 0xDEADBEEFu);
    EXPECT_EQ(hashlittle(four, 30, 0), 0x17770551u);
    EXPECT_EQ(hashlittle(four, 30, 1), 0xCD628161u);
    struct Pair {
        std::uint32_t c, b, expectC, expectB;
    };
    for (Pair p : {Pair{0, 0, 0xDEADBEEF, 0xDEADBEEF}, Pair{0, 0xDEADBEEF, 0xBD5B7DDE, 0xDEADBEEF},
                   Pair{0xDEADBEEF, 0xDEADBEEF, 0x9C093CCD, 0xBD5B7DDE}}) {
        std::uint32_t c = p.c, b = p.b;
        hashlittle2("", 0, &c, &b);
        EXPECT_EQ(c, p.expectC);
        EXPECT_EQ(b, p.expectB);
    }
    for (Pair p :
         {Pair{0, 0, 0x17770551, 0xCE7226E6}, Pair{0, 1, 0xE3607CAE, 0xBD371DE4}, Pair{1, 0, 0xCD628161, 0x6CBEA4B3}}) {
        std::uint32_t c = p.c, b = p.b;
        hashlittle2(four, 30, &c, &b);
        EXPECT_EQ(c, p.expectC);
        EXPECT_EQ(b, p.expectB);
    }
}

TEST(Lookup3, WordAndBigEndianFormsMatchTheByteForm) {
    for (std::size_t words = 0; words <= 7; ++words) {
        std::vector<std::uint32_t> k(words);
        for (std::size_t i = 0; i < words; ++i) k[i] = 0x01020304u * std::uint32_t(i + 1) + 0x9E3779B9u;
        EXPECT_EQ(hashword(k.data(), words, 17), hashlittle(k.data(), words * 4, 17)) << words;
        std::uint32_t c1 = 3, b1 = 4, c2 = 3, b2 = 4;
        hashword2(k.data(), words, &c1, &b1);
        hashlittle2(k.data(), words * 4, &c2, &b2);
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(b1, b2);
        std::vector<std::uint32_t> swapped(words);
        for (std::size_t i = 0; i < words; ++i) swapped[i] = __builtin_bswap32(k[i]);
        EXPECT_EQ(hashbig(swapped.data(), words * 4, 17), hashlittle(k.data(), words * 4, 17)) << words;
    }
    // Unaligned keys hash like aligned copies.
    char buf[40] = {};
    std::memcpy(buf + 1, "Four score and seven years ago", 30);
    EXPECT_EQ(hashlittle(buf + 1, 30, 0), 0x17770551u);
}

TEST(HashName64, SeedsAndLowBits) {
    for (const char* name : {"", "data/file.kvr", "a", "interface/icons/x.blp"}) {
        std::uint64_t h = HashName64(name);
        EXPECT_EQ(h & 0x3F, 0x3Fu) << name;
        std::uint32_t c = 2, b = 1;
        hashlittle2(name, std::strlen(name), &c, &b);
        EXPECT_EQ(h, ((std::uint64_t(b) << 32) | c) | 0x3F) << name;
    }
    EXPECT_EQ(HashName64(nullptr), HashName64(""));
    EXPECT_NE(HashName64("data/a"), HashName64("data/b"));
    EXPECT_EQ(H::Identity(0xABCDu), 0xABCDu);
}
