// SHA-1 over an archive's data without its trailing signature block (a
// 4-byte tag and n signature bytes): the last n + 4 bytes seen are held back
// while everything before them goes into the digest.
#pragma once

#include <cstdint>
#include <vector>

#include "Tarnwell/Sys/Hash/SHA1.h"

namespace Tarnwell::Kivra {

class SignatureHasher {
public:
    static bool Create(SignatureHasher** out, uint32_t signatureLength, uint32_t keyWord);
    void Update(const uint8_t* bytes, uint32_t length);
    // The digest of everything but the held-back block.
    void Finish(uint8_t digest[20]);
    // The held-back bytes (fewer than n + 4 when less data was fed).
    const uint8_t* Held() const { return hold_.data(); }
    uint32_t HeldBytes() const { return held_; }
    uint32_t KeyWord() const { return keyWord_; }
    uint32_t SignatureLength() const { return signatureLength_; }

private:
    SignatureHasher() = default;

    uint32_t signatureLength_ = 0;
    uint32_t keyWord_ = 0;
    uint32_t held_ = 0;
    uint32_t holdSize_ = 0;
    std::vector<uint8_t> hold_;
    Tarnwell::SHA1::Context sha1_;
};

}  // namespace Tarnwell::Kivra
