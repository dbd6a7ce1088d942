/*
 * Packs a short text into a fixed four-byte code and turns it back into text, into a sortable
 * number or into a comparison result. Equality looks at the raw bytes, while ordering goes through
 * the number.
 */
#include "Shared/Shared/Version/ProductCode.h"

#include <cstring>

namespace Version {

void ProductCode::SetString(const std::string& text) {
    for (size_t i = 0; i < 4; ++i) m_chars[i] = i < text.size() ? text[i] : 0;
    m_chars[4] = 0;
}

std::string ProductCode::ToString() const {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (m_chars[i] != 0) text += m_chars[i];
    }
    return text;
}

// Bytes above 0x7F are sign-extended, so they subtract from the higher bytes: "enUS" gives
// 0x656E5553, but a last byte of 0xFF lowers the sum by 1.
uint32_t ProductCode::ToNumber() const {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int32_t signedByte = static_cast<signed char>(m_chars[i]);
        value += static_cast<uint32_t>(signedByte) << (8 * (3 - i));
    }
    return value;
}

bool ProductCode::Equals(const ProductCode& other) const { return std::memcmp(m_chars, other.m_chars, 4) == 0; }

// An empty code matches every text of up to four characters. A text shorter than the code fails at
// its terminator, so nothing beyond it is read.
bool ProductCode::EqualsText(const char* text) const {
    if (!text || std::strlen(text) > 4) return false;
    for (int i = 0; i < 4 && m_chars[i] != 0; ++i) {
        if (m_chars[i] != text[i]) return false;
    }
    return true;
}

}  // namespace Version
