// The hash functions the system shares: the FNV family, case-insensitive
// name hashes, Bob Jenkins' lookup3, and the archive name hash.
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

// Bob Jenkins' lookup3, as published.
std::uint32_t hashword(const std::uint32_t* k, std::size_t length, std::uint32_t initval);
void hashword2(const std::uint32_t* k, std::size_t length, std::uint32_t* pc, std::uint32_t* pb);
std::uint32_t hashlittle(const void* key, std::size_t length, std::uint32_t initval);
void hashlittle2(const void* key, std::size_t length, std::uint32_t* pc, std::uint32_t* pb);
std::uint32_t hashbig(const void* key, std::size_t length, std::uint32_t initval);

// The archive library's 64-bit name hash (callers lower-case the name and cut
// it to 259 characters first); the low six bits are always set.
std::uint64_t HashName64(const char* name);
