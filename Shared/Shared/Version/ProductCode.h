// Four-character codes naming programs ("Agnt") and their components ("Game",
// "Mac", "enUS").
#pragma once

#include <cstdint>
#include <string>

namespace Version {

class ProductCode {
public:
    ProductCode() = default;
    explicit ProductCode(const std::string& text) { SetString(text); }

    // The first four characters; missing ones become 0.
    void SetString(const std::string& text);
    void Assign(const ProductCode& other) { *this = other; }

    // The characters that are not 0, in order.
    std::string ToString() const;
    // Big-endian value of the four characters, each a signed byte.
    uint32_t ToNumber() const;
    bool Equals(const ProductCode& other) const;
    bool Less(const ProductCode& other) const { return ToNumber() < other.ToNumber(); }
    // Texts of up to four characters that begin with the code's non-zero
    // characters match; longer texts never do.
    bool EqualsText(const char* text) const;

    bool operator==(const ProductCode& other) const { return Equals(other); }
    bool operator!=(const ProductCode& other) const { return !Equals(other); }
    bool operator<(const ProductCode& other) const { return Less(other); }

    const char* Chars() const { return m_chars; }

private:
    char m_chars[5] = {0, 0, 0, 0, 0};
};

}  // namespace Version
