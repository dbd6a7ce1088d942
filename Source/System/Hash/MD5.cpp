/*
 * Computes MD5 digests, in one call or piece by piece. Init sets the start state, Update feeds
 * bytes through the shared block buffering, which runs Transform on each full 64-byte block, and
 * Final pads, writes the digest and wipes the context. The context carries the state, the bit
 * count and the unfinished block between calls, so one context serves one message at a time and
 * needs Init again after Final.
 */
#include "Tarnwell/Sys/Hash/MD5.h"

#include <cstring>

#include "Source/System/Hash/BlockDigest.h"

namespace Tarnwell {
namespace MD5 {

namespace {

using Hash::Detail::Rotl;

// The four rounds written out step by step: the loop form with a switch on
// the round ran at half this speed, and every archived file's MD5 passes here.
inline std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
// Parity of the three inputs: flipping one input bit always flips the result bit.
inline std::uint32_t H(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t I(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }

// The second round's function (b AND d) OR (c AND NOT d) as the sum of its two
// disjoint halves, added one by one so that neither waits on the other.
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                  std::uint32_t sine, int shift) {
    a = b + Rotl(a + x + sine + (c & ~d) + (b & d), shift);
}

// The round function is a template argument, so each use is a direct call the compiler can inline,
// with no pointer call in these hot steps.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                 std::uint32_t sine, int shift) {
    a = b + Rotl(a + Fn(b, c, d) + x + sine, shift);
}

void Transform(std::uint32_t* state, const std::uint8_t* block) {
    std::uint32_t x[16];
    // Words are assembled from bytes, lowest first, so the result depends neither on the host's
    // byte order nor on alignment: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Each step overwrites its first argument, and the next step names the variables rotated by
    // one place instead of moving the values. The second step thus already reads the new a, and
    // the order of these lines cannot change. This round takes the words in order 0 to 15.
    Step<F>(a, b, c, d, x[0], 0xD76AA478, 7);
    Step<F>(d, a, b, c, x[1], 0xE8C7B756, 12);
    Step<F>(c, d, a, b, x[2], 0x242070DB, 17);
    Step<F>(b, c, d, a, x[3], 0xC1BDCEEE, 22);
    Step<F>(a, b, c, d, x[4], 0xF57C0FAF, 7);
    Step<F>(d, a, b, c, x[5], 0x4787C62A, 12);
    Step<F>(c, d, a, b, x[6], 0xA8304613, 17);
    Step<F>(b, c, d, a, x[7], 0xFD469501, 22);
    Step<F>(a, b, c, d, x[8], 0x698098D8, 7);
    Step<F>(d, a, b, c, x[9], 0x8B44F7AF, 12);
    Step<F>(c, d, a, b, x[10], 0xFFFF5BB1, 17);
    Step<F>(b, c, d, a, x[11], 0x895CD7BE, 22);
    Step<F>(a, b, c, d, x[12], 0x6B901122, 7);
    Step<F>(d, a, b, c, x[13], 0xFD987193, 12);
    Step<F>(c, d, a, b, x[14], 0xA679438E, 17);
    Step<F>(b, c, d, a, x[15], 0x49B40821, 22);

    // Step i of this round, counted from 0, reads word (5 * i + 1) % 16, which gives 1, 6, 11, 0
    // and so on.
    StepG(a, b, c, d, x[1], 0xF61E2562, 5);
    StepG(d, a, b, c, x[6], 0xC040B340, 9);
    StepG(c, d, a, b, x[11], 0x265E5A51, 14);
    StepG(b, c, d, a, x[0], 0xE9B6C7AA, 20);
    StepG(a, b, c, d, x[5], 0xD62F105D, 5);
    StepG(d, a, b, c, x[10], 0x02441453, 9);
    StepG(c, d, a, b, x[15], 0xD8A1E681, 14);
    StepG(b, c, d, a, x[4], 0xE7D3FBC8, 20);
    StepG(a, b, c, d, x[9], 0x21E1CDE6, 5);
    StepG(d, a, b, c, x[14], 0xC33707D6, 9);
    StepG(c, d, a, b, x[3], 0xF4D50D87, 14);
    StepG(b, c, d, a, x[8], 0x455A14ED, 20);
    StepG(a, b, c, d, x[13], 0xA9E3E905, 5);
    StepG(d, a, b, c, x[2], 0xFCEFA3F8, 9);
    StepG(c, d, a, b, x[7], 0x676F02D9, 14);
    StepG(b, c, d, a, x[12], 0x8D2A4C8A, 20);

    // Here the word is (3 * i + 5) % 16: 5, 8, 11, 14, then 17 % 16 = 1.
    Step<H>(a, b, c, d, x[5], 0xFFFA3942, 4);
    Step<H>(d, a, b, c, x[8], 0x8771F681, 11);
    Step<H>(c, d, a, b, x[11], 0x6D9D6122, 16);
    Step<H>(b, c, d, a, x[14], 0xFDE5380C, 23);
    Step<H>(a, b, c, d, x[1], 0xA4BEEA44, 4);
    Step<H>(d, a, b, c, x[4], 0x4BDECFA9, 11);
    Step<H>(c, d, a, b, x[7], 0xF6BB4B60, 16);
    Step<H>(b, c, d, a, x[10], 0xBEBFBC70, 23);
    Step<H>(a, b, c, d, x[13], 0x289B7EC6, 4);
    Step<H>(d, a, b, c, x[0], 0xEAA127FA, 11);
    Step<H>(c, d, a, b, x[3], 0xD4EF3085, 16);
    Step<H>(b, c, d, a, x[6], 0x04881D05, 23);
    Step<H>(a, b, c, d, x[9], 0xD9D4D039, 4);
    Step<H>(d, a, b, c, x[12], 0xE6DB99E5, 11);
    Step<H>(c, d, a, b, x[15], 0x1FA27CF8, 16);
    Step<H>(b, c, d, a, x[2], 0xC4AC5665, 23);

    // Here the word is 7 * i % 16: 0, 7, 14, then 21 % 16 = 5.
    Step<I>(a, b, c, d, x[0], 0xF4292244, 6);
    Step<I>(d, a, b, c, x[7], 0x432AFF97, 10);
    Step<I>(c, d, a, b, x[14], 0xAB9423A7, 15);
    Step<I>(b, c, d, a, x[5], 0xFC93A039, 21);
    Step<I>(a, b, c, d, x[12], 0x655B59C3, 6);
    Step<I>(d, a, b, c, x[3], 0x8F0CCC92, 10);
    Step<I>(c, d, a, b, x[10], 0xFFEFF47D, 15);
    Step<I>(b, c, d, a, x[1], 0x85845DD1, 21);
    Step<I>(a, b, c, d, x[8], 0x6FA87E4F, 6);
    Step<I>(d, a, b, c, x[15], 0xFE2CE6E0, 10);
    Step<I>(c, d, a, b, x[6], 0xA3014314, 15);
    Step<I>(b, c, d, a, x[13], 0x4E0811A1, 21);
    Step<I>(a, b, c, d, x[4], 0xF7537E82, 6);
    Step<I>(d, a, b, c, x[11], 0xBD3AF235, 10);
    Step<I>(c, d, a, b, x[2], 0x2AD7D2BB, 15);
    Step<I>(b, c, d, a, x[9], 0xEB86D391, 21);

    // The result is added to the old state, not stored over it, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Init(Context* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

void Update(Context* ctx, const void* bytes, std::uint32_t length) {
    Hash::Detail::BlockUpdate<Context, &Transform>(ctx, bytes, length);
}

// Has an untyped first parameter so it can serve as a generic data callback; ctx must point to a
// Context that went through Init.
void UpdateCallback(void* ctx, const void* bytes, std::uint32_t length) {
    Update(static_cast<Context*>(ctx), bytes, length);
}

// Padding fills the last block: after 3 bytes come 53 bytes of padding and 8 of length, 64 in all,
// so Transform has consumed everything before the state is read.
void Final(Context* ctx, std::uint8_t digest[kDigestSize]) {
    Hash::Detail::BlockPad<Context, &Transform>(ctx, false);
    // State words go out lowest byte first, matching how Transform reads the input.
    for (int i = 0; i < 16; ++i) digest[i] = std::uint8_t(ctx->state[i / 4] >> (8 * (i % 4)));
    std::memset(ctx, 0, sizeof *ctx);
}

void Compute(const void* bytes, std::uint32_t length, std::uint8_t digest[kDigestSize]) {
    Context ctx;
    Init(&ctx);
    Update(&ctx, bytes, length);
    Final(&ctx, digest);
}

// Null gives the digest of the empty string. The terminator is not hashed.
void ComputeString(const char* s, std::uint8_t digest[kDigestSize]) {
    Compute(s ? s : "", s ? std::uint32_t(std::strlen(s)) : 0, digest);
}

}  // namespace MD5
}  // namespace Tarnwell
