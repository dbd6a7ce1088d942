#include "Source/Packages/Kivra/Signature/SignatureHasher.h"

#include <cstring>
#include <new>

namespace Tarnwell::Kivra {

bool SignatureHasher::Create(SignatureHasher** out, uint32_t signatureLength, uint32_t keyWord) {
    if (!out || signatureLength > UINT32_MAX - 4) return false;
    auto* h = new (std::nothrow) SignatureHasher;
    if (!h) return false;
    h->signatureLength_ = signatureLength;
    h->keyWord_ = keyWord;
    h->holdSize_ = signatureLength + 4;
    h->hold_.assign(h->holdSize_, 0);
    Tarnwell::SHA1::Init(&h->sha1_);
    *out = h;
    return true;
}

void SignatureHasher::Update(const uint8_t* bytes, uint32_t length) {
    if (length >= holdSize_) {
        // Everything held and all but the last holdSize bytes are covered.
        Tarnwell::SHA1::Update(&sha1_, hold_.data(), held_);
        Tarnwell::SHA1::Update(&sha1_, bytes, length - holdSize_);
        std::memcpy(hold_.data(), bytes + length - holdSize_, holdSize_);
        held_ = holdSize_;
        return;
    }
    const uint32_t overflow = held_ + length > holdSize_ ? held_ + length - holdSize_ : 0;
    if (overflow) {
        Tarnwell::SHA1::Update(&sha1_, hold_.data(), overflow);
        std::memmove(hold_.data(), hold_.data() + overflow, held_ - overflow);
        held_ -= overflow;
    }
    std::memcpy(hold_.data() + held_, bytes, length);
    held_ += length;
}

void SignatureHasher::Finish(uint8_t digest[20]) { Tarnwell::SHA1::Final(&sha1_, digest); }

}  // namespace Tarnwell::Kivra
