#include "Tarnwell/Sys/Hash/Hash.h"

#include <cctype>
#include <cstring>

namespace Tarnwell {
namespace Hash {

namespace {

inline const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }

inline std::uint32_t Le32(const std::uint8_t* k) {
    return std::uint32_t(k[0]) | std::uint32_t(k[1]) << 8 | std::uint32_t(k[2]) << 16 | std::uint32_t(k[3]) << 24;
}

inline std::uint8_t LowerAscii(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? std::uint8_t(c + 32) : c; }

inline void Lookup2Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= b;
    a -= c;
    a ^= c >> 13;
    b -= c;
    b -= a;
    b ^= a << 8;
    c -= a;
    c -= b;
    c ^= b >> 13;
    a -= b;
    a -= c;
    a ^= c >> 12;
    b -= c;
    b -= a;
    b ^= a << 16;
    c -= a;
    c -= b;
    c ^= b >> 5;
    a -= b;
    a -= c;
    a ^= c >> 3;
    b -= c;
    b -= a;
    b ^= a << 10;
    c -= a;
    c -= b;
    c ^= b >> 15;
}

template <bool kNoCase>
std::uint32_t Lookup2Impl(const void* key, std::uint32_t length, std::uint32_t initval) {
    const std::uint8_t* k = Bytes(key);
    std::uint8_t block[12];
    auto load = [&](std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) block[i] = kNoCase ? LowerAscii(k[i]) : k[i];
    };
    std::uint32_t a = 0x9E3779B9, b = 0x9E3779B9, c = initval, len = length;
    for (; len >= 12; len -= 12, k += 12) {
        load(12);
        a += Le32(block);
        b += Le32(block + 4);
        c += Le32(block + 8);
        Lookup2Mix(a, b, c);
    }
    c += length;
    load(len);
    // The low byte of c is kept for the length.
    for (std::uint32_t i = 0; i < len; ++i) {
        if (i < 4) a += std::uint32_t(block[i]) << (8 * i);
        else if (i < 8) b += std::uint32_t(block[i]) << (8 * (i - 4));
        else c += std::uint32_t(block[i]) << (8 * (i - 7));
    }
    Lookup2Mix(a, b, c);
    return c;
}

}  // namespace

std::uint32_t Fnv1(const void* data, std::size_t length, std::uint32_t seed) {
    const std::uint8_t* p = Bytes(data);
    for (std::size_t i = 0; i < length; ++i) seed = (seed * kFnvPrime32) ^ p[i];
    return seed;
}

std::uint32_t Fnv1a(const void* data, std::size_t length, std::uint32_t seed) {
    const std::uint8_t* p = Bytes(data);
    for (std::size_t i = 0; i < length; ++i) seed = (seed ^ p[i]) * kFnvPrime32;
    return seed;
}

std::uint32_t Fnv1aStandard(const void* data, std::size_t length) { return Fnv1a(data, length, kFnvBasis32); }

std::uint32_t Fnv1aStandard(const char* s) { return s ? Fnv1a(s, std::strlen(s), kFnvBasis32) : kFnvBasis32; }

std::uint64_t Fnv1a64(const void* data, std::size_t length, std::uint64_t seed) {
    const std::uint8_t* p = Bytes(data);
    for (std::size_t i = 0; i < length; ++i) seed = (seed ^ p[i]) * kFnvPrime64;
    return seed;
}

std::uint64_t Fnv1a64Standard(const void* data, std::size_t length) { return Fnv1a64(data, length, kFnvBasis64); }

std::uint32_t Lookup2(const void* key, std::uint32_t length, std::uint32_t initval) {
    return Lookup2Impl<false>(key, length, initval);
}

std::uint32_t Lookup2NoCase(const void* key, std::uint32_t length, std::uint32_t initval) {
    return Lookup2Impl<true>(key, length, initval);
}

std::uint32_t Lookup2String(const char* s, std::uint32_t initval) {
    return Lookup2(s ? s : "", s ? std::uint32_t(std::strlen(s)) : 0, initval);
}

}  // namespace Hash

namespace String {

std::uint32_t HashNoCase(const char* s) {
    std::uint32_t h = Hash::kFnvBasis32;
    for (; s && *s; ++s) h = (h ^ std::uint32_t(std::toupper(static_cast<unsigned char>(*s)))) * Hash::kFnvPrime32;
    return h;
}

}  // namespace String
}  // namespace Tarnwell
