// The strong signature of an archive: "NGIS" and a K-byte little-endian RSA
// signature right after the archive's data, over the SHA-1 digest of the
// data and the signature name. The signed value is the padded block: the 20
// digest bytes, fill bytes 0xFF up to byte K - 2, and the marker 0x01 as
// byte K - 1, so it lies below any modulus of K bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Source/Packages/Kivra/Signature/SignatureHasher.h"

namespace Tarnwell::Kivra {

constexpr uint8_t kStrongSignatureMagic[4] = {'N', 'G', 'I', 'S'};
constexpr uint8_t kSignatureFill = 0xFF;
constexpr uint8_t kSignatureMarker = 0x01;
constexpr size_t kSignatureDigestSize = 20;

// The K-byte padded block of a digest; false when K cannot hold it.
bool BuildPaddedBlock(const uint8_t digest[kSignatureDigestSize], size_t length, uint8_t* block);

// Checks what a hasher created for a K-byte modulus was fed: authentic when
// exactly K + 4 bytes are held back, they start with "NGIS", and the key
// turns the signature after it into the padded block of the digest. The
// hasher is used up.
bool CheckSignature(std::unique_ptr<SignatureHasher> hasher, const uint8_t* modulus, size_t modulusLength,
                    const uint8_t* exponent, size_t exponentLength);

}  // namespace Tarnwell::Kivra
