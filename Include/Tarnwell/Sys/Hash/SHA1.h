// SHA-1 (FIPS 180-1) with the core library's own context.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace SHA1 {

constexpr int kDigestSize = 20;

struct Context {
    std::uint32_t count[2];  // bits processed, low word first
    std::uint32_t state[5];
    std::uint8_t buffer[64];
};

void Init(Context* ctx);
void Update(Context* ctx, const void* bytes, std::uint32_t length);
void Final(Context* ctx, std::uint8_t digest[kDigestSize]);
void Compute(const void* bytes, std::uint32_t length, std::uint8_t digest[kDigestSize]);

}  // namespace SHA1
}  // namespace Tarnwell
