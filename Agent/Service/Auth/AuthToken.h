// 16-byte tokens and their text form of 32 hexadecimal digits (upper case
// written, either case read). Also the Agent's general converter between 16
// bytes and 32 hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Agent {

constexpr size_t kAuthTokenSize = 16;

// Character 2i and 2i+1 give byte i; a foreign or missing character is 0.
void ParseAuthToken(const char* text, uint8_t out[kAuthTokenSize]);
// 32 digits and a NUL; false (buffer untouched) when size is 32 or less.
bool FormatAuthToken(const uint8_t token[kAuthTokenSize], char* buffer, size_t size);
// Compares in time independent of where the tokens differ.
bool TokensEqual(const uint8_t a[kAuthTokenSize], const uint8_t b[kAuthTokenSize]);
bool IsZeroToken(const uint8_t token[kAuthTokenSize]);
// 16 bytes from the kernel's random source; false when it cannot give them.
bool MakeRandomToken(uint8_t out[kAuthTokenSize]);

}  // namespace Agent
