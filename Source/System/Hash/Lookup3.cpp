// Bob Jenkins' lookup3 (public domain), read byte by byte so results do not
// depend on alignment; hashlittle and hashbig give the published values.
#include <cstring>

#include "Tarnwell/Sys/Hash/Hash.h"

namespace {

inline std::uint32_t Rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= c;
    a ^= Rot(c, 4);
    c += b;
    b -= a;
    b ^= Rot(a, 6);
    a += c;
    c -= b;
    c ^= Rot(b, 8);
    b += a;
    a -= c;
    a ^= Rot(c, 16);
    c += b;
    b -= a;
    b ^= Rot(a, 19);
    a += c;
    c -= b;
    c ^= Rot(b, 4);
    b += a;
}

inline void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    c ^= b;
    c -= Rot(b, 14);
    a ^= c;
    a -= Rot(c, 11);
    b ^= a;
    b -= Rot(a, 25);
    c ^= b;
    c -= Rot(b, 16);
    a ^= c;
    a -= Rot(c, 4);
    b ^= a;
    b -= Rot(a, 14);
    c ^= b;
    c -= Rot(b, 24);
}

void HashWords(const std::uint32_t* k, std::size_t length, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    for (; length > 3; length -= 3, k += 3) {
        a += k[0];
        b += k[1];
        c += k[2];
        Mix(a, b, c);
    }
    if (length == 0) return;
    if (length == 3) c += k[2];
    if (length >= 2) b += k[1];
    a += k[0];
    Final(a, b, c);
}

// Adds the bytes of a block of up to 12 into a, b, c: little-endian words, or
// big-endian words for hashbig.
template <bool kBig>
void AddBytes(const std::uint8_t* k, std::size_t n, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    std::uint32_t* word[3] = {&a, &b, &c};
    for (std::size_t i = 0; i < n; ++i) {
        int shift = kBig ? 24 - 8 * int(i % 4) : 8 * int(i % 4);
        *word[i / 4] += std::uint32_t(k[i]) << shift;
    }
}

// A length of 0 runs no final mix, as published.
template <bool kBig>
void HashBytes(const void* key, std::size_t length, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    const std::uint8_t* k = static_cast<const std::uint8_t*>(key);
    for (; length > 12; length -= 12, k += 12) {
        AddBytes<kBig>(k, 12, a, b, c);
        Mix(a, b, c);
    }
    if (length == 0) return;
    AddBytes<kBig>(k, length, a, b, c);
    Final(a, b, c);
}

}  // namespace

std::uint32_t hashword(const std::uint32_t* k, std::size_t length, std::uint32_t initval) {
    std::uint32_t a, b, c;
    a = b = c = 0xDEADBEEF + (std::uint32_t(length) << 2) + initval;
    HashWords(k, length, a, b, c);
    return c;
}

void hashword2(const std::uint32_t* k, std::size_t length, std::uint32_t* pc, std::uint32_t* pb) {
    std::uint32_t a, b, c;
    a = b = c = 0xDEADBEEF + (std::uint32_t(length) << 2) + *pc;
    c += *pb;
    HashWords(k, length, a, b, c);
    *pc = c;
    *pb = b;
}

std::uint32_t hashlittle(const void* key, std::size_t length, std::uint32_t initval) {
    std::uint32_t a, b, c;
    a = b = c = 0xDEADBEEF + std::uint32_t(length) + initval;
    HashBytes<false>(key, length, a, b, c);
    return c;
}

void hashlittle2(const void* key, std::size_t length, std::uint32_t* pc, std::uint32_t* pb) {
    std::uint32_t a, b, c;
    a = b = c = 0xDEADBEEF + std::uint32_t(length) + *pc;
    c += *pb;
    HashBytes<false>(key, length, a, b, c);
    *pc = c;
    *pb = b;
}

std::uint32_t hashbig(const void* key, std::size_t length, std::uint32_t initval) {
    std::uint32_t a, b, c;
    a = b = c = 0xDEADBEEF + std::uint32_t(length) + initval;
    HashBytes<true>(key, length, a, b, c);
    return c;
}

std::uint64_t HashName64(const char* name) {
    std::uint32_t primary = 2, secondary = 1;
    hashlittle2(name ? name : "", name ? std::strlen(name) : 0, &primary, &secondary);
    return ((std::uint64_t(secondary) << 32) + primary) | 0x3F;
}
