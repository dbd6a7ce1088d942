// An RSA key as the archive signature check uses it: modulus and exponent,
// both given as little-endian bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Source/Packages/Kivra/Signature/BigNumber.h"

namespace Tarnwell::Kivra {

class RsaKey {
public:
    void SetKey(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent, size_t exponentLength);
    // Replaces the length little-endian bytes x by x^e mod n, written back
    // little-endian and padded with zero bytes; false when the key has no
    // modulus or the result does not fit.
    bool Apply(uint8_t* bytes, size_t length) const;

private:
    BigNumber m_modulus;
    BigNumber m_exponent;
};

}  // namespace Tarnwell::Kivra
