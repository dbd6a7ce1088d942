// Bob Jenkins' lookup3 (public domain), read byte by byte so results do not
// depend on alignment; hashlittle2 gives the published values.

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

// Adds the bytes of a block of up to 12 into a, b, c as little-endian words.
void AddBytes(const std::uint8_t* k, std::size_t n, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    std::uint32_t* word[3] = {&a, &b, &c};
    for (std::size_t i = 0; i < n; ++i) *word[i / 4] += std::uint32_t(k[i]) << (8 * int(i % 4));
}

// A length of 0 runs no final mix, as published.
void HashBytes(const void* key, std::size_t length, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    const std::uint8_t* k = static_cast<const std::uint8_t*>(key);
    for (; length > 12; length -= 12, k += 12) {
        AddBytes(k, 12, a, b, c);
        Mix(a, b, c);
    }
    if (length == 0) return;
    AddBytes(k, length, a, b, c);
    Final(a, b, c);
}

}  // namespace

void hashlittle2(const void* key, std::size_t length, std::uint32_t* pc, std::uint32_t* pb) {
    std::uint32_t a, b, c;
    a = b = c = 0xDEADBEEF + std::uint32_t(length) + *pc;
    c += *pb;
    HashBytes(key, length, a, b, c);
    *pc = c;
    *pb = b;
}
