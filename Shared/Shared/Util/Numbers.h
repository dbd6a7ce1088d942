// Conversions between numbers and text for status texts, installer scripts
// and version checks. None depends on the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tarnwell/Sys/String/CoreString.h"

namespace Shared {

// Leading white space, a sign and digits, as atoi/atoll read them; text
// without digits gives 0.
int32_t ToInt(const char* text);
int32_t ToInt(const Tarnwell::String::CoreString& text);
int32_t ToInt(const std::string& text);
int64_t ToInt64(const char* text);
int64_t ToInt64(const Tarnwell::String::CoreString& text);
int64_t ToInt64(const std::string& text);

// Every character adds its hexadecimal digit value (others add 0) at its
// place counted from the end; only the last sixteen characters count.
uint64_t HexToUInt64(const char* text);
uint64_t HexToUInt64(const Tarnwell::String::CoreString& text);

Tarnwell::String::CoreString ToString(double value);       // two decimals, "1234.57"
Tarnwell::String::CoreString ToHexString(uint64_t value);  // lower case, no prefix
Tarnwell::String::CoreString ToString(int64_t value);
Tarnwell::String::CoreString ToStringWithThousands(int64_t value);  // "-1,234,567"

// Into a caller's buffer: the buffer when the text and its NUL fit,
// otherwise null and nothing written.
const char* ToString(double value, char* buffer, size_t size);
const char* ToHexString(uint64_t value, char* buffer, size_t size);
const char* ToString(int64_t value, char* buffer, size_t size);

}  // namespace Shared
