// UTF-8 / UTF-16 conversion and validation, and hexadecimal digits.
// UTF-16 is in machine byte order. The "consumed" and "written" outputs count
// what was converted before the NUL (or before the point where conversion
// stopped); any of them may be null. Decoding stops a sequence at the first byte
// that is not a continuation byte (0x80-0xBF), so a cut or malformed sequence
// never reads past the text's NUL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace String {

constexpr std::uint32_t kReplacementChar = 0xFFFD;

// 0 for NUL, 1 below 0x80, 2..4 for the multi-byte leads, 0 for anything else.
int Utf8SequenceLength(const char* lead);
bool ValidateUTF8(const char* text, int byteLimit, int* count);

// unitLimit < 0: up to the NUL. Returns bytes needed including the NUL, or -1.
int Utf16ToUtf8Size(const std::uint16_t* text, int unitLimit, int* unitsConsumed);
// 0 when all was written with its NUL; -1 when the source ended before a NUL;
// n > 0 when the next character (n bytes) did not fit.
int Utf16ToUtf8(char* dst, int dstSize, const std::uint16_t* src, int unitLimit, int* bytesWritten, int* unitsConsumed);
int Utf16ToUtf8String(char* dst, int dstSize, const std::uint16_t* src);

// byteLimit < 0: unlimited. Units needed including the NUL; -1 when the text
// ends before a NUL, -n when an n-byte sequence is cut.
int Utf8ToUtf16Size(const char* text, int byteLimit, int* bytesConsumed);
// 0 when the NUL was written; -1 source ended; -n cut sequence; 1 destination full.
int Utf8ToUtf16(std::uint16_t* dst, int dstUnits, const char* src, int byteLimit, int* unitsWritten,
                int* bytesConsumed);

// The code point at *cursor, which moves past the sequence; U+FFFD for a bad
// sequence (the cursor then passes the lead and its valid continuation bytes);
// 0 at the NUL (cursor not moved).
std::uint32_t DecodeUtf8Char(const char** cursor);
// Writes 1 to 6 bytes and a NUL (out holds 7); returns out.
char* EncodeUtf8Char(char* out, std::uint32_t codePoint);
std::size_t WideLength(const std::uint16_t* text);

int HexDigitValue(char c);
char HexDigitChar(int value);
void FillPattern(void* buf, std::size_t bufLength, const void* pattern, std::size_t patternLength);

}  // namespace String
}  // namespace Tarnwell
