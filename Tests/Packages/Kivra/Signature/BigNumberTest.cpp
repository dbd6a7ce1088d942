/*
 * Checks the BigNumber arithmetic against OpenSSL's BIGNUM. Random little-endian byte strings of
 * chosen sizes go through both implementations, and the results are compared as little-endian
 * bytes without leading zeros. Small cases with fixed values cover the byte conversion and the
 * refusal of a zero modulus or divisor.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <vector>

#include "Source/Packages/Kivra/Signature/BigNumber.h"

namespace {

using Tarnwell::Kivra::BigNumber;
using Bytes = std::vector<uint8_t>;

using Bn = std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>;

// The null third argument makes OpenSSL allocate a new BIGNUM, which the returned pointer then
// owns and frees.
Bn ToBn(const Bytes& le) { return Bn(BN_lebin2bn(le.data(), int(le.size()), nullptr), BN_free); }

// BN_num_bytes gives 0 for the value zero, so zero becomes an empty vector; the comparisons below
// expect ToLittleEndian to do the same.
Bytes FromBn(const BIGNUM* bn) {
    Bytes out(size_t(BN_num_bytes(bn)));
    BN_bn2lebinpad(bn, out.data(), int(out.size()));
    return out;
}

// The last byte is the most significant one, so top sets the number's magnitude: size 4 with top
// 0xFF gives at least 0xFF000000. With size 0 top is ignored and the number is zero.
Bytes Random(std::mt19937* rng, size_t size, uint8_t top) {
    Bytes out(size);
    for (auto& b : out) b = uint8_t((*rng)());
    if (size) out.back() = top;
    return out;
}

BigNumber Of(const Bytes& le) { return BigNumber::FromLittleEndian(le.data(), le.size()); }

TEST(BigNumber, BytesRoundTripWithoutLeadingZeros) {
    const Bytes padded = {0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00};
    const BigNumber n = Of(padded);
    EXPECT_EQ(n.Words(), (std::vector<uint32_t>{0x04030201u, 0x05u}));
    EXPECT_EQ(n.ToLittleEndian(), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_TRUE(Of(Bytes(7, 0)).IsZero());
}

// Division and modular powers agree with OpenSSL on numbers of all shapes:
// divisors whose top word is 1 or all ones, one-word moduli, bases above
// the modulus, exponents 0 and 1, and full 2048-bit keys.
TEST(BigNumber, DivModAndPowModMatchOpenssl) {
    // The fixed seed repeats the same numbers in every run, so a failing shape and round can be
    // reproduced.
    std::mt19937 rng(5143);
    struct Shape {
        size_t x, e, n;
        uint8_t xTop, eTop, nTop;
    };
    const std::vector<Shape> shapes = {
        {256, 4, 256, 0x12, 0x00, 0xC1}, {256, 256, 256, 0x7F, 0x55, 0xFF}, {300, 3, 256, 0xFF, 0x01, 0x80},
        {64, 1, 4, 0x99, 0x01, 0xFF},    {5, 2, 5, 0x01, 0x01, 0x01},       {40, 9, 33, 0xAB, 0x02, 0x01},
        {12, 0, 8, 0x10, 0x00, 0x77},    {0, 5, 16, 0x00, 0x07, 0x42},      {256, 1, 1, 0x5A, 0x01, 0x03},
    };
    std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
    for (const Shape& s : shapes) {
        for (int round = 0; round < 4; ++round) {
            const Bytes x = Random(&rng, s.x, s.xTop), e = Random(&rng, s.e, s.eTop), n = Random(&rng, s.n, s.nTop);
            SCOPED_TRACE(testing::Message() << "sizes " << s.x << "/" << s.e << "/" << s.n << " round " << round);
            Bn bx = ToBn(x), be = ToBn(e), bnn = ToBn(n), q(BN_new(), BN_free), r(BN_new(), BN_free);
            ASSERT_TRUE(BN_div(q.get(), r.get(), bx.get(), bnn.get(), ctx.get()));
            BigNumber quotient, remainder;
            ASSERT_TRUE(BigNumber::DivMod(Of(x), Of(n), &quotient, &remainder));
            EXPECT_EQ(quotient.ToLittleEndian(), FromBn(q.get()));
            EXPECT_EQ(remainder.ToLittleEndian(), FromBn(r.get()));

            ASSERT_TRUE(BN_mod_exp(r.get(), bx.get(), be.get(), bnn.get(), ctx.get()));
            BigNumber power;
            ASSERT_TRUE(BigNumber::PowMod(Of(x), Of(e), Of(n), &power));
            // Only the shape with e = 0 is sure to get here; its eight-byte modulus is above 1, so
            // the power is 1 and not 0.
            if (Of(e).IsZero()) {
                EXPECT_EQ(power.ToLittleEndian(), Bytes{1}) << "x^0 is 1";
            } else {
                EXPECT_EQ(power.ToLittleEndian(), FromBn(r.get()));
            }
        }
    }
}

TEST(BigNumber, RefusesAZeroModulusOrDivisor) {
    BigNumber q, r;
    EXPECT_FALSE(BigNumber::DivMod(BigNumber(5), BigNumber(), &q, &r));
    EXPECT_FALSE(BigNumber::PowMod(BigNumber(5), BigNumber(3), BigNumber(), &r));
}

}  // namespace
