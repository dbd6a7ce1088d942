/*
 * A string that either shares a counted heap block or points at text it does not own, in which
 * case the block pointer is null and nothing is counted or freed. The count is a plain integer, so
 * strings sharing a block need outside locking if several threads copy or destroy them.
 */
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

RefString::RefString() noexcept : m_text(""), m_block(nullptr) {}

RefString::RefString(const char* s) : m_text(""), m_block(nullptr) {
    if (!s) s = "";
    std::size_t len = std::strlen(s);
    // For "abc" this is 11 bytes: 4 for the count, 4 for the text with its terminator and 3 spare.
    void* block = Memory::Alloc(std::uint32_t(len + 8));
    if (!block) return;  // out of memory: stays the empty text
    m_block = static_cast<std::int32_t*>(block);
    *m_block = 1;
    std::memcpy(reinterpret_cast<char*>(block) + kCountBytes, s, len + 1);
    m_text = TextOf(m_block);
}

// The characters are not copied, so they must outlive this string and its copies.
RefString::RefString(Borrowed, const char* s) noexcept : m_text(s), m_block(nullptr) {}
RefString::RefString(Borrowed, const std::string& s) noexcept : m_text(s.c_str()), m_block(nullptr) {}

// Takes over one reference already included in the block's count; nothing is added here.
RefString RefString::OverBlock(void* block) noexcept {
    RefString r;
    r.m_block = static_cast<std::int32_t*>(block);
    r.m_text = TextOf(r.m_block);
    return r;
}

RefString::RefString(const RefString& other) noexcept : m_text(other.m_text), m_block(other.m_block) { Retain(); }

RefString& RefString::operator=(const RefString& other) noexcept {
    // Take the other's text first, so self-assignment keeps the block alive.
    std::int32_t* old = m_block;
    m_block = other.m_block;
    m_text = other.m_text;
    Retain();
    // ReleaseBlock works on m_block, so the old block is swapped in for the release while old
    // keeps the new one. Self-assignment takes a count of 1 to 2 and back to 1.
    std::swap(old, m_block);
    ReleaseBlock();
    m_block = old;
    return *this;
}

RefString::~RefString() { ReleaseBlock(); }

void RefString::swap(RefString& other) noexcept {
    std::swap(m_text, other.m_text);
    std::swap(m_block, other.m_block);
}

bool RefString::Equals(const RefString& a, const RefString& b) noexcept {
    // A null text, possible through the borrowed constructor, equals nothing, not even itself.
    return a.m_text && b.m_text && std::strcmp(a.m_text, b.m_text) == 0;
}

void RefString::Retain() noexcept {
    if (m_block) ++*m_block;
}

// m_block still points at the freed block afterwards, so callers must overwrite it or be ending
// the object's life.
void RefString::ReleaseBlock() noexcept {
    if (m_block && --*m_block == 0) Memory::Free(m_block);
}

}  // namespace Tarnwell
