/*
 * Streams data into SHA-1 while keeping the newest signatureLength + 4 bytes out of it. Each
 * update hands older bytes from the hold buffer to the digest in the order they were fed, and
 * Finish closes the digest without the bytes still held.
 */
#include "Source/Packages/Kivra/Signature/SignatureHasher.h"

#include <cstring>
#include <new>

namespace Tarnwell::Kivra {

bool SignatureHasher::Create(SignatureHasher** out, uint32_t signatureLength, uint32_t keyWord) {
    if (!out || signatureLength > UINT32_MAX - 4) return false;
    auto* h = new (std::nothrow) SignatureHasher;
    if (!h) return false;
    h->m_signatureLength = signatureLength;
    h->m_keyWord = keyWord;
    h->m_holdSize = signatureLength + 4;
    h->m_hold.assign(h->m_holdSize, 0);
    Tarnwell::SHA1::Init(&h->m_sha1);
    *out = h;
    return true;
}

void SignatureHasher::Update(const uint8_t* bytes, uint32_t length) {
    if (length >= m_holdSize) {
        // Everything held and all but the last holdSize bytes are covered.
        Tarnwell::SHA1::Update(&m_sha1, m_hold.data(), m_held);
        // With 260 bytes to hold, 65536 new ones give 65276 to the digest; exactly 260 give none.
        Tarnwell::SHA1::Update(&m_sha1, bytes, length - m_holdSize);
        std::memcpy(m_hold.data(), bytes + length - m_holdSize, m_holdSize);
        m_held = m_holdSize;
        return;
    }
    // With 260 held and 10 new bytes, the 10 oldest are hashed, 250 move to the front and the new
    // ones follow.
    const uint32_t overflow = m_held + length > m_holdSize ? m_held + length - m_holdSize : 0;
    if (overflow) {
        Tarnwell::SHA1::Update(&m_sha1, m_hold.data(), overflow);
        std::memmove(m_hold.data(), m_hold.data() + overflow, m_held - overflow);
        m_held -= overflow;
    }
    std::memcpy(m_hold.data() + m_held, bytes, length);
    m_held += length;
}

void SignatureHasher::Finish(uint8_t digest[20]) { Tarnwell::SHA1::Final(&m_sha1, digest); }

}  // namespace Tarnwell::Kivra
