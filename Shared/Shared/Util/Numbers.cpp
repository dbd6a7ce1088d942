/*
 * Converts between numbers and text. The overloads for string classes pass their characters to the
 * pointer versions, and those that fill a caller's buffer first build the whole text and then copy
 * it only if it fits.
 */
#include "Shared/Shared/Util/Numbers.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "Tarnwell/Sys/String/String.h"
#include "Tarnwell/Sys/String/Utf.h"

namespace Shared {

using Tarnwell::String::CoreString;

namespace {

// The buffer sizes the texts are cut to (their capacity less the NUL).
constexpr size_t kDoubleBuffer = 100;
// Sixteen digits and the NUL need 17 bytes.
constexpr size_t kHexBuffer = 18;
// The longest value, -9223372036854775808, needs 21 bytes with its NUL.
constexpr size_t kIntBuffer = 22;

const char* CopyIfFits(const CoreString& text, char* buffer, size_t size) {
    // size counts the NUL, so "1.50" needs a buffer of 5.
    if (!buffer || text.size() + 1 > size) return nullptr;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

}  // namespace

int32_t ToInt(const char* text) { return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0; }
int32_t ToInt(const CoreString& text) { return ToInt(text.c_str()); }
int32_t ToInt(const std::string& text) { return ToInt(text.c_str()); }
int64_t ToInt64(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }
int64_t ToInt64(const CoreString& text) { return ToInt64(text.c_str()); }
int64_t ToInt64(const std::string& text) { return ToInt64(text.c_str()); }

uint64_t HexToUInt64(const char* text) {
    if (!text) return 0;
    size_t length = std::strlen(text);
    uint64_t value = 0;
    // Walks from the last character backwards, four bits per place: "1F" gives 15 + (1 << 4) = 31.
    // Stopping at 16 keeps the shift below 64.
    for (size_t k = 0; k < length && k < 16; ++k)
        value |= static_cast<uint64_t>(Tarnwell::String::HexDigitValue(text[length - 1 - k])) << (4 * k);
    return value;
}
uint64_t HexToUInt64(const CoreString& text) { return HexToUInt64(text.c_str()); }

// Fixed notation without the C locale, so a German locale cannot make it
// "1,50"; cut at the buffer as the bounded formatter would.
CoreString ToString(double value) {
    // The largest double takes 309 digits before the point, so the full text fits here before it
    // is cut to 99 characters.
    char buffer[400];
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 2);
    size_t length = static_cast<size_t>(result.ptr - buffer);
    return CoreString(buffer, length < kDoubleBuffer ? length : kDoubleBuffer - 1);
}

CoreString ToHexString(uint64_t value) {
    char buffer[kHexBuffer];
    Tarnwell::String::Format(buffer, sizeof(buffer), "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

CoreString ToString(int64_t value) {
    char buffer[kIntBuffer];
    Tarnwell::String::Format(buffer, sizeof(buffer), "%lld", static_cast<long long>(value));
    return buffer;
}

CoreString ToStringWithThousands(int64_t value) {
    CoreString text = ToString(value);
    size_t digitsStart = text[0] == '-' ? 1 : 0;
    // Inserting from the right leaves the positions further left valid. "-1234567" becomes
    // "-1234,567", then "-1,234,567"; digitsStart keeps a comma from following the sign directly,
    // as in "-,123".
    for (size_t end = text.size(); end > digitsStart + 3; end -= 3) text.insert(end - 3, 1, ',');
    return text;
}

const char* ToString(double value, char* buffer, size_t size) { return CopyIfFits(ToString(value), buffer, size); }
const char* ToHexString(uint64_t value, char* buffer, size_t size) {
    return CopyIfFits(ToHexString(value), buffer, size);
}
const char* ToString(int64_t value, char* buffer, size_t size) { return CopyIfFits(ToString(value), buffer, size); }

}  // namespace Shared
