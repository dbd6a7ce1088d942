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
    const uint8_t* Held() const { return m_hold.data(); }
    uint32_t HeldBytes() const { return m_held; }
    uint32_t KeyWord() const { return m_keyWord; }
    uint32_t SignatureLength() const { return m_signatureLength; }

private:
    SignatureHasher() = default;

    uint32_t m_signatureLength = 0;
    uint32_t m_keyWord = 0;
    uint32_t m_held = 0;
    uint32_t m_holdSize = 0;
    std::vector<uint8_t> m_hold;
    Tarnwell::SHA1::Context m_sha1;
};

}  // namespace Tarnwell::Kivra
