// MD5 (RFC 1321) with the core library's own context.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace MD5 {

constexpr int kDigestSize = 16;

struct Context {
    std::uint32_t count[2];  // bits processed, low word first
    std::uint32_t state[4];
    std::uint8_t buffer[64];
};

void Init(Context* ctx);
void Update(Context* ctx, const void* bytes, std::uint32_t length);
// The same update in the form of the archive io stack's data callback.
void UpdateCallback(void* ctx, const void* bytes, std::uint32_t length);
void Final(Context* ctx, std::uint8_t digest[kDigestSize]);
void Compute(const void* bytes, std::uint32_t length, std::uint8_t digest[kDigestSize]);
void ComputeString(const char* s, std::uint8_t digest[kDigestSize]);

}  // namespace MD5
}  // namespace Tarnwell
