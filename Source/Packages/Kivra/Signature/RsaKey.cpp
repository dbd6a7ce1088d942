/*
 * Raises a little-endian block to the key's exponent modulo its modulus, in place. SetKey has to
 * come first, since Apply fails without a modulus.
 */
#include "Source/Packages/Kivra/Signature/RsaKey.h"

#include <cstring>
#include <vector>

namespace Tarnwell::Kivra {

void RsaKey::SetKey(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent, size_t exponentLength) {
    m_modulus = BigNumber::FromLittleEndian(modulus, modulus ? modulusLength : 0);
    m_exponent = BigNumber::FromLittleEndian(exponent, exponent ? exponentLength : 0);
}

bool RsaKey::Apply(uint8_t* bytes, size_t length) const {
    BigNumber result;
    if (!BigNumber::PowMod(BigNumber::FromLittleEndian(bytes, length), m_exponent, m_modulus, &result)) return false;
    const std::vector<uint8_t> out = result.ToLittleEndian();
    if (out.size() > length) return false;
    if (!out.empty()) std::memcpy(bytes, out.data(), out.size());
    // Clears what is left of the input: a 255-byte result in a 256-byte block gets one zero byte
    // at its high end.
    std::memset(bytes + out.size(), 0, length - out.size());
    return true;
}

}  // namespace Tarnwell::Kivra
