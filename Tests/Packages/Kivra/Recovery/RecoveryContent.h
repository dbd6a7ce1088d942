// The files of the archive the recovery tests change, shared by the test and
// its helper process.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace RecoveryContent {

inline std::vector<uint8_t> Make(size_t n, uint32_t seed, bool noisy) {
    std::mt19937 g(seed);
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = noisy ? uint8_t(g()) : uint8_t("recovery "[i % 9] + (g() % 5 == 0));
    return b;
}

inline std::vector<uint8_t> Keep() { return Make(20000, 1, false); }
inline std::vector<uint8_t> Old1() { return Make(30000, 2, false); }
inline std::vector<uint8_t> New1() { return Make(200000, 3, true); }
inline std::vector<uint8_t> New2() { return Make(30000, 4, false); }

}  // namespace RecoveryContent
