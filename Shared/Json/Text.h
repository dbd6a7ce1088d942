// The text of a member's name or of a string value in 16 bytes, so that a
// member is two of them and a string value lives inside its element. Up to 14 bytes are held in
// place; a longer text in a block of the value pool. Always NUL-terminated,
// so c_str costs nothing; texts compare byte for byte, and a std::string is
// made of one where a caller asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace json {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a short text's size is the high byte of its second word");

class Text {
public:
    static constexpr size_t kInline = 14;
    // The last byte is a short text's size or marks a long one; an element
    // keeps its kind there, in values no text takes.
    static constexpr size_t kTagAt = 15;
    static constexpr unsigned char kLongTag = 0xFF;
    static constexpr bool IsTag(unsigned char tag) noexcept { return tag <= kInline || tag == kLongTag; }

    Text() noexcept { SetShort(0); }
    Text(const char* data, size_t size) { Init(data, size); }
    Text(std::string_view text) { Init(text.data(), text.size()); }
    Text(const std::string& text) { Init(text.data(), text.size()); }
    Text(const char* text) : Text(std::string_view(text ? text : "")) {}
    Text(const Text& other) { Init(other.data(), other.size()); }
    Text(Text&& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, sizeof(m_bytes));
        other.SetShort(0);
    }
    ~Text() {
        if (IsLong()) FreeLong();
    }

    // The new text is copied before the old one goes: it may be this name's own.
    Text& operator=(const Text& other) { return *this = Text(other); }
    Text& operator=(Text&& other) noexcept {
        if (this == &other) return *this;
        if (IsLong()) FreeLong();
        std::memcpy(m_bytes, other.m_bytes, sizeof(m_bytes));
        other.SetShort(0);
        return *this;
    }
    Text& operator=(std::string_view text) { return *this = Text(text); }
    Text& operator=(const std::string& text) { return *this = Text(text); }
    Text& operator=(const char* text) { return *this = Text(text); }

    const char* data() const noexcept { return IsLong() ? LongData() : m_bytes; }
    const char* c_str() const noexcept { return data(); }
    size_t size() const noexcept { return IsLong() ? LongSize() : static_cast<unsigned char>(m_bytes[kTagAt]); }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return std::string_view(data(), size()); }
    operator std::string() const { return std::string(data(), size()); }

    // Builds a short text from `data`, from which 16 bytes may be read. The
    // bytes past the text are masked off without a test on its size.
    void AssignShortFrom(const char* data, size_t size) noexcept {
        if (IsLong()) FreeLong();
        uint64_t low, high, keepLow, keepHigh;
        std::memcpy(&low, data, 8);
        std::memcpy(&high, data + 8, 8);
        std::memcpy(&keepLow, kKeep + 16 - size, 8);
        std::memcpy(&keepHigh, kKeep + 24 - size, 8);
        low &= keepLow;
        high &= keepHigh;
        high |= static_cast<uint64_t>(size) << (8 * (kTagAt - 8));
        std::memcpy(m_bytes, &low, 8);
        std::memcpy(m_bytes + 8, &high, 8);
    }

    // One of 64 bits, picked by a short text's bytes, so that a set of texts
    // shows at once that none has the same bytes; every bit for a long text,
    // which the set cannot rule out.
    uint64_t FilterBit() const noexcept {
        if (IsLong()) return ~uint64_t{0};
        constexpr uint64_t kMix = 0x9E3779B97F4A7C15u;
        uint64_t low, high;
        std::memcpy(&low, m_bytes, 8);
        std::memcpy(&high, m_bytes + 8, 8);
        return uint64_t{1} << (((low + high * kMix) * kMix) >> 58);
    }

    // Two short texts are equal when their 16 bytes are.
    friend bool operator==(const Text& a, const Text& b) noexcept {
        if (!a.IsLong() && !b.IsLong()) return std::memcmp(a.m_bytes, b.m_bytes, sizeof(a.m_bytes)) == 0;
        return a.view() == b.view();
    }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(std::string_view a, const Text& b) noexcept { return b == a; }
    friend bool operator==(const std::string& a, const Text& b) noexcept { return b == a; }
    friend bool operator==(const char* a, const Text& b) noexcept { return b == a; }
    template <typename T>
    friend bool operator!=(const Text& a, const T& b) noexcept {
        return !(a == b);
    }
    template <typename T, typename = std::enable_if_t<!std::is_same_v<T, Text>>>
    friend bool operator!=(const T& a, const Text& b) noexcept {
        return !(b == a);
    }
    friend bool operator<(const Text& a, const Text& b) noexcept { return a.view() < b.view(); }

private:
    static constexpr uint64_t kSizeMask = (uint64_t{1} << 56) - 1;  // the size below the tag byte
    // From `16 - size` on, the 16 bytes that keep a text's first `size` bytes.
    static constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    bool IsLong() const noexcept { return static_cast<unsigned char>(m_bytes[kTagAt]) == kLongTag; }
    const char* LongData() const noexcept {
        char* data;
        std::memcpy(&data, m_bytes, sizeof(data));
        return data;
    }
    size_t LongSize() const noexcept {
        uint64_t word;
        std::memcpy(&word, m_bytes + 8, sizeof(word));
        return static_cast<size_t>(word & kSizeMask);
    }
    // The bytes after a short text are zeros, so that equal ones are equal
    // bytes; the last holds the size.
    void SetShort(size_t size) noexcept {
        std::memset(m_bytes + size, 0, kTagAt - size);
        m_bytes[kTagAt] = static_cast<char>(size);
    }
    void Init(const char* data, size_t size) {
        if (size <= kInline) {
            if (size) std::memcpy(m_bytes, data, size);
            SetShort(size);
            return;
        }
        InitLong(data, size);
    }
    void InitLong(const char* data, size_t size);
    void FreeLong() noexcept;

    alignas(8) char m_bytes[16];
};

}  // namespace json
