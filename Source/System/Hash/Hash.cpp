/*
 * Computes 32-bit FNV-1a hashes over raw bytes, C strings and, with letters folded to upper case,
 * case-blind names.
 */
#include "Tarnwell/Sys/Hash/Hash.h"

#include <cctype>
#include <cstring>

namespace Tarnwell {
namespace Hash {

namespace {

inline const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }

}  // namespace

// Passing an earlier result as the seed continues that hash over further data.
std::uint32_t Fnv1a(const void* data, std::size_t length, std::uint32_t seed) {
    const std::uint8_t* p = Bytes(data);
    for (std::size_t i = 0; i < length; ++i) seed = (seed ^ p[i]) * kFnvPrime32;
    return seed;
}

std::uint32_t Fnv1aStandard(const char* s) { return s ? Fnv1a(s, std::strlen(s), kFnvBasis32) : kFnvBasis32; }

}  // namespace Hash

namespace String {

std::uint32_t HashNoCase(const char* s) {
    std::uint32_t h = Hash::kFnvBasis32;
    // Null hashes like an empty string, giving the plain basis.
    for (; s && *s; ++s) h = (h ^ std::uint32_t(std::toupper(static_cast<unsigned char>(*s)))) * Hash::kFnvPrime32;
    return h;
}

}  // namespace String
}  // namespace Tarnwell
