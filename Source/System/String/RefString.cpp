#include "Tarnwell/Sys/String/RefString.h"

#include <cstring>

#include "Tarnwell/Sys/Memory/Memory.h"

namespace Tarnwell {

namespace {

// Block layout: a 4-byte count, then the characters with their NUL (and a
// few spare bytes).
constexpr std::size_t kCountBytes = sizeof(std::int32_t);

inline const char* TextOf(std::int32_t* block) { return reinterpret_cast<const char*>(block) + kCountBytes; }

}  // namespace

RefString::RefString() noexcept : text_(""), block_(nullptr) {}

RefString::RefString(const char* s) : text_(""), block_(nullptr) {
    if (!s) s = "";
    std::size_t len = std::strlen(s);
    void* block = Memory::Alloc(std::uint32_t(len + 8));
    if (!block) return;  // out of memory: stays the empty text
    block_ = static_cast<std::int32_t*>(block);
    *block_ = 1;
    std::memcpy(reinterpret_cast<char*>(block) + kCountBytes, s, len + 1);
    text_ = TextOf(block_);
}

RefString::RefString(Borrowed, const char* s) noexcept : text_(s), block_(nullptr) {}
RefString::RefString(Borrowed, const std::string& s) noexcept : text_(s.c_str()), block_(nullptr) {}

RefString RefString::OverBlock(void* block) noexcept {
    RefString r;
    r.block_ = static_cast<std::int32_t*>(block);
    r.text_ = TextOf(r.block_);
    return r;
}

RefString::RefString(const RefString& other) noexcept : text_(other.text_), block_(other.block_) { Retain(); }

RefString& RefString::operator=(const RefString& other) noexcept {
    // Take the other's text first, so self-assignment keeps the block alive.
    std::int32_t* old = block_;
    block_ = other.block_;
    text_ = other.text_;
    Retain();
    std::swap(old, block_);
    ReleaseBlock();
    block_ = old;
    return *this;
}

RefString::~RefString() { ReleaseBlock(); }

void RefString::swap(RefString& other) noexcept {
    std::swap(text_, other.text_);
    std::swap(block_, other.block_);
}

bool RefString::Equals(const RefString& a, const RefString& b) noexcept {
    return a.text_ && b.text_ && std::strcmp(a.text_, b.text_) == 0;
}

void RefString::Retain() noexcept {
    if (block_) ++*block_;
}

void RefString::ReleaseBlock() noexcept {
    if (block_ && --*block_ == 0) Memory::Free(block_);
}

}  // namespace Tarnwell
