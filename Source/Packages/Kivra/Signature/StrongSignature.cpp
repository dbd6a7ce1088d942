/*
 * Rebuilds the padded block a genuine signature must yield and compares it, whole, with what the
 * RSA key makes of the signature the hasher held back.
 */
#include "Source/Packages/Kivra/Signature/StrongSignature.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Source/Packages/Kivra/Signature/RsaKey.h"

namespace Tarnwell::Kivra {

bool BuildPaddedBlock(const uint8_t digest[kSignatureDigestSize], size_t length, uint8_t* block) {
    if (length < kSignatureDigestSize + 1) return false;
    std::memcpy(block, digest, kSignatureDigestSize);
    // For 256 bytes this fills the 235 bytes from 20 to 254; at the smallest length, 21, it fills
    // none.
    std::memset(block + kSignatureDigestSize, kSignatureFill, length - kSignatureDigestSize - 1);
    block[length - 1] = kSignatureMarker;
    return true;
}

bool CheckSignature(std::unique_ptr<SignatureHasher> hasher, const uint8_t* modulus, size_t modulusLength,
                    const uint8_t* exponent, size_t exponentLength) {
    if (!hasher || !modulus) return false;
    const size_t length = hasher->SignatureLength();
    // The count is tested before the magic, so the comparison and the copy below stay within the
    // held bytes.
    if (length != modulusLength || hasher->HeldBytes() != length + 4 ||
        std::memcmp(hasher->Held(), kStrongSignatureMagic, 4) != 0)
        return false;
    uint8_t digest[kSignatureDigestSize];
    hasher->Finish(digest);
    std::vector<uint8_t> expected(length);
    if (!BuildPaddedBlock(digest, length, expected.data())) return false;
    // A copy, because Apply overwrites its bytes with the result.
    std::vector<uint8_t> value(hasher->Held() + 4, hasher->Held() + 4 + length);
    RsaKey key;
    key.SetKey(modulus, modulusLength, exponent, exponentLength);
    return key.Apply(value.data(), value.size()) && value == expected;
}

}  // namespace Tarnwell::Kivra
