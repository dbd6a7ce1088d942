/*
 * Computes SHA-1 digests, whole or in pieces. Init, any number of Update calls and Final must run
 * in that order on one context; the shared block code buffers input and calls Transform for each
 * 64 bytes. Final wipes the context, so reuse starts with Init.
 */
#include "Tarnwell/Sys/Hash/SHA1.h"

#include <cstring>

#include "Source/System/Hash/BlockDigest.h"

namespace Tarnwell {
namespace SHA1 {

namespace {

using Hash::Detail::Rotl;

void Transform(std::uint32_t* state, const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
               std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    // Stretches 16 words to 80. The lookback reaches 16 places, so w[16] mixes w[13], w[8], w[2]
    // and w[0].
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // t is computed first because it needs all five old values; the shifts then run from e up
        // to a, so nothing is overwritten before it is copied.
        std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

void Init(Context* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
}

void Update(Context* ctx, const void* bytes, std::uint32_t length) {
    Hash::Detail::BlockUpdate<Context, &Transform>(ctx, bytes, length);
}

void Final(Context* ctx, std::uint8_t digest[kDigestSize]) {
    // true puts the bit count high byte first, as SHA-1 requires, where MD5 passes false.
    Hash::Detail::BlockPad<Context, &Transform>(ctx, true);
    // High byte first: digest[0] is state[0] >> 24 and digest[3] its low byte.
    for (int i = 0; i < 20; ++i) digest[i] = std::uint8_t(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
    std::memset(ctx, 0, sizeof *ctx);
}

void Compute(const void* bytes, std::uint32_t length, std::uint8_t digest[kDigestSize]) {
    Context ctx;
    Init(&ctx);
    Update(&ctx, bytes, length);
    Final(&ctx, digest);
}

}  // namespace SHA1
}  // namespace Tarnwell
