// A shared immutable string of two words: the text, and the counted block it
// lives in (or null for borrowed text). The count is not atomic: a RefString
// and its copies stay on one thread or under their owner's lock.
#pragma once

#include <cstdint>
#include <string>

#include "Tarnwell/Sys/Hash/Hash.h"

namespace Tarnwell {

class RefString {
public:
    struct Borrowed {};
    static constexpr Borrowed kBorrow{};

    RefString() noexcept;                         // "", no block
    explicit RefString(const char* s);            // new block (null gives "")
    RefString(Borrowed, const char* s) noexcept;  // borrows the caller's text
    RefString(Borrowed, const std::string& s) noexcept;
    // Over an existing block {count, text}; the caller adjusts the count.
    static RefString OverBlock(void* block) noexcept;

    RefString(const RefString& other) noexcept;
    RefString& operator=(const RefString& other) noexcept;
    ~RefString();
    void swap(RefString& other) noexcept;

    const char* c_str() const noexcept { return m_text; }
    const char* Text() const noexcept { return m_text; }
    void* Block() const noexcept { return m_block; }

    static bool Equals(const RefString& a, const RefString& b) noexcept;
    bool operator==(const RefString& other) const noexcept { return Equals(*this, other); }
    bool operator!=(const RefString& other) const noexcept { return !Equals(*this, other); }

private:
    void Retain() noexcept;
    void ReleaseBlock() noexcept;

    const char* m_text;
    std::int32_t* m_block;
};

inline void swap(RefString& a, RefString& b) noexcept { a.swap(b); }

namespace String {

// Hash-table functors over a key's C string.
struct Hasher {
    std::size_t operator()(const RefString& s) const noexcept { return Hash::Fnv1aStandard(s.c_str()); }
    std::size_t operator()(const char* s) const noexcept { return Hash::Fnv1aStandard(s); }
};
struct NoCaseHasher {
    std::size_t operator()(const RefString& s) const noexcept { return HashNoCase(s.c_str()); }
    std::size_t operator()(const char* s) const noexcept { return HashNoCase(s); }
};

}  // namespace String
}  // namespace Tarnwell
