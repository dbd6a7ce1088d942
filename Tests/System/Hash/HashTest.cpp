// The FNV family, the case-insensitive hash, lookup2 and lookup3, against
// published values and the relations between the forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
        // The counted form and the NUL-terminated form must agree. For the empty text no byte is
        // mixed in, so the result is the basis itself.
        EXPECT_EQ(H::Fnv1a(c.text, n, H::kFnvBasis32), c.fnv1a) << c.text;
        EXPECT_EQ(H::Fnv1aStandard(c.text), c.fnv1a) << c.text;
    }
    EXPECT_EQ(H::Fnv1aStandard(static_cast<const char*>(nullptr)), H::kFnvBasis32);
    const unsigned char high[] = {0xFF, 0x80};  // bytes are unsigned
    // Starting from 0, the first step gives 0xFF times the prime, and the second mixes in 0x80 and
    // multiplies again. Sign-extended bytes would mix in 0xFFFFFFFF instead.
    EXPECT_EQ(H::Fnv1a(high, 2, 0), ((0xFFu * H::kFnvPrime32) ^ 0x80u) * H::kFnvPrime32);
}

TEST(Fnv, NoCaseHashUpperCases) {
    // Letters are folded to upper case, so the result equals the plain hash of the upper-case
    // text, not of the lower-case one.
    EXPECT_EQ(Tarnwell::String::HashNoCase("Safari"), H::Fnv1aStandard("SAFARI"));
    EXPECT_EQ(Tarnwell::String::HashNoCase("safari"), Tarnwell::String::HashNoCase("SaFaRi"));
    EXPECT_EQ(Tarnwell::String::HashNoCase(nullptr), H::kFnvBasis32);
}

TEST(Lookup3, PublishedValues) {
    const char* four = "Four score and seven years ago";
    struct Pair {
        std::uint32_t c, b, expectC, expectB;
    };
    for (Pair p : {Pair{0, 0, 0xDEADBEEF, 0xDEADBEEF}, Pair{0, 0xDEADBEEF, 0xBD5B7DDE, 0xDEADBEEF},
                   Pair{0xDEADBEEF, 0xDEADBEEF, 0x9C093CCD, 0xBD5B7DDE}}) {
        // Both words are seeds going in and hashes coming out, so each case works on copies.
        std::uint32_t c = p.c, b = p.b;
        // With no key bytes the seeds are only added. For c = 0 and b = 0xDEADBEEF, c becomes
        // 0xDEADBEEF + 0xDEADBEEF = 0xBD5B7DDE modulo 2^32.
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

TEST(Lookup3, UnalignedKeysHashLikeAlignedCopies) {
    char buf[40] = {};
    std::memcpy(buf + 1, "Four score and seven years ago", 30);
    std::uint32_t c = 0, b = 0;
    // The text starts one byte into the buffer, yet must give the values expected above for seeds
    // 0 and 0.
    hashlittle2(buf + 1, 30, &c, &b);
    EXPECT_EQ(c, 0x17770551u);
    EXPECT_EQ(b, 0xCE7226E6u);
}

TEST(Identity, IsTheKey) { EXPECT_EQ(H::Identity(0xABCDu), 0xABCDu); }
