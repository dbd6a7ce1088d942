// The hash functions the system shares: the FNV family, case-insensitive
// name hashes and Bob Jenkins' lookup3.
// All work over unsigned bytes in 32-bit (or 64-bit) modular arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Hash {

constexpr std::uint32_t kFnvPrime32 = 16777619u;
constexpr std::uint32_t kFnvBasis32 = 0x811C9DC5u;

std::uint32_t Fnv1a(const void* data, std::size_t length, std::uint32_t seed);
std::uint32_t Fnv1aStandard(const char* s);  // a null string hashes no bytes

inline std::uint32_t Identity(std::uint32_t key) { return key; }

}  // namespace Hash

namespace String {
// FNV-1a (standard basis) of the upper-cased bytes; null gives the basis.
std::uint32_t HashNoCase(const char* s);
}  // namespace String
}  // namespace Tarnwell

// Bob Jenkins' lookup3's two-result byte hash, as published.
void hashlittle2(const void* key, std::size_t length, std::uint32_t* pc, std::uint32_t* pb);
