// The buffering shared by MD5 and SHA-1: 64-byte blocks, a 64-bit bit count
// kept as two 32-bit words (low first), and the 0x80 / zeros / length padding.
#pragma once

#include <cstdint>
#include <cstring>

namespace Tarnwell {
namespace Hash {
namespace Detail {

template <class Context, void (*Transform)(std::uint32_t*, const std::uint8_t*)>
void BlockUpdate(Context* ctx, const void* bytes, std::uint32_t length) {
    if (length == 0) return;
    const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t index = (ctx->count[0] >> 3) & 63;
    std::uint32_t low = ctx->count[0] + (length << 3);
    if (low < ctx->count[0]) ++ctx->count[1];
    ctx->count[0] = low;
    ctx->count[1] += length >> 29;

    std::uint32_t room = 64 - index, done = 0;
    if (length >= room) {
        std::memcpy(ctx->buffer + index, in, room);
        Transform(ctx->state, ctx->buffer);
        // With the block buffer empty, whole blocks come straight from the caller.
        for (done = room; done + 63 < length; done += 64) Transform(ctx->state, in + done);
        index = 0;
    }
    std::memcpy(ctx->buffer + index, in + done, length - done);
}

// Pads to 56 bytes modulo 64 and appends the bit count in the given order.
template <class Context, void (*Transform)(std::uint32_t*, const std::uint8_t*)>
void BlockPad(Context* ctx, bool bigEndianLength) {
    std::uint8_t length[8];
    for (int i = 0; i < 4; ++i) {
        std::uint8_t lo = std::uint8_t(ctx->count[0] >> (8 * i)), hi = std::uint8_t(ctx->count[1] >> (8 * i));
        if (bigEndianLength) {
            length[7 - i] = lo;
            length[3 - i] = hi;
        } else {
            length[i] = lo;
            length[4 + i] = hi;
        }
    }
    static const std::uint8_t kPadding[64] = {0x80};
    std::uint32_t index = (ctx->count[0] >> 3) & 63;
    std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    BlockUpdate<Context, Transform>(ctx, kPadding, padLength);
    BlockUpdate<Context, Transform>(ctx, length, 8);
}

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace Detail
}  // namespace Hash
}  // namespace Tarnwell
