#include "Tarnwell/Sys/String/Utf.h"

#include <cstring>

namespace Tarnwell {
namespace String {

namespace {

using Byte = unsigned char;

constexpr std::uint32_t kOffsets[7] = {0, 0, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};
constexpr std::uint8_t kFirstByteMark[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
constexpr std::int64_t kUnlimited = INT64_MAX;

// Length of a sequence by its lead byte, allowing the classic five- and
// six-byte forms; a stray continuation byte is a sequence of one.
int TableLength(Byte lead) {
    if (lead == 0) return 0;
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

inline bool IsContinuation(Byte b) { return b >= 0x80 && b <= 0xBF; }

struct Sequence {
    enum Status { kChar, kEnd, kCut } status;
    std::uint32_t codePoint;
    int length;  // bytes consumed, or the table length of a cut sequence
};

// Decodes at p with avail bytes readable. The sequence stops at the first
// byte that is not a continuation byte (a NUL included): the bytes up to it
// give U+FFFD, and nothing past it is read.
Sequence DecodeAt(const Byte* p, std::int64_t avail) {
    int length = TableLength(p[0]);
    if (length == 0) return {Sequence::kEnd, 0, 0};
    std::uint32_t value = p[0];
    for (int i = 1; i < length; ++i) {
        if (i >= avail) return {Sequence::kCut, 0, length};
        if (!IsContinuation(p[i])) return {Sequence::kChar, kReplacementChar, i};
        value = (value << 6) + p[i];
    }
    return {Sequence::kChar, value - kOffsets[length], length};
}

int EncodedLength(std::uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    if (cp < 0x200000) return 4;
    if (cp < 0x4000000) return 5;
    return 6;
}

void EncodeInto(char* out, std::uint32_t cp, int length) {
    cp &= 0x7FFFFFFF;
    for (int i = length - 1; i > 0; --i) {
        out[i] = char(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = char(cp | kFirstByteMark[length]);
}

inline bool IsHigh(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one code point of UTF-16 at src[at]; false when the limit ends inside
// a surrogate pair. units gets the number of units read.
bool ReadUtf16(const std::uint16_t* src, std::int64_t at, std::int64_t limit, std::uint32_t* cp, int* units) {
    std::uint16_t u = src[at];
    if (IsHigh(u)) {
        if (at + 1 >= limit) return false;
        std::uint16_t next = src[at + 1];
        if (IsLow(next)) {
            *cp = 0x10000 + ((std::uint32_t(u) - 0xD800) << 10) + (std::uint32_t(next) - 0xDC00);
            *units = 2;
            return true;
        }
    }
    *cp = u;
    *units = 1;
    return true;
}

inline std::int64_t LimitOf(int limit) { return limit < 0 ? kUnlimited : limit; }

inline void SetOut(int* out, std::int64_t value) {
    if (out) *out = int(value);
}

}  // namespace

int Utf8SequenceLength(const char* lead) {
    Byte b = Byte(*lead);
    if (b == 0) return 0;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

bool ValidateUTF8(const char* text, int byteLimit, int* count) {
    SetOut(count, 0);
    if (!text) return false;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    std::int64_t limit = LimitOf(byteLimit), at = 0, chars = 0;
    while (at < limit && p[at]) {
        int length = Utf8SequenceLength(text + at);
        if (length == 0 || at + length > limit) return false;
        for (int i = 1; i < length; ++i)
            if (!IsContinuation(p[at + i])) return false;
        at += length;
        SetOut(count, ++chars);
    }
    return true;
}

int Utf16ToUtf8Size(const std::uint16_t* text, int unitLimit, int* unitsConsumed) {
    SetOut(unitsConsumed, 0);
    if (!text || unitLimit == 0) return -1;
    std::int64_t limit = LimitOf(unitLimit), at = 0, bytes = 0;
    while (at < limit) {
        if (text[at] == 0) {
            SetOut(unitsConsumed, at);
            return int(bytes + 1);
        }
        std::uint32_t cp;
        int units;
        if (!ReadUtf16(text, at, limit, &cp, &units)) break;
        bytes += EncodedLength(cp);
        at += units;
        SetOut(unitsConsumed, at);
    }
    return -1;
}

int Utf16ToUtf8(char* dst, int dstSize, const std::uint16_t* src, int unitLimit, int* bytesWritten,
                int* unitsConsumed) {
    SetOut(bytesWritten, 0);
    SetOut(unitsConsumed, 0);
    if (!src) return -1;
    std::int64_t limit = LimitOf(unitLimit), at = 0, written = 0;
    std::int64_t room = dst && dstSize > 0 ? dstSize : 0;
    while (at < limit) {
        if (src[at] == 0) {
            if (written + 1 > room) return 1;
            dst[written] = '\0';
            return 0;
        }
        std::uint32_t cp;
        int units;
        if (!ReadUtf16(src, at, limit, &cp, &units)) return -1;
        int length = EncodedLength(cp);
        if (written + length > room) return length;
        EncodeInto(dst + written, cp, length);
        written += length;
        at += units;
        SetOut(bytesWritten, written);
        SetOut(unitsConsumed, at);
    }
    return -1;
}

int Utf16ToUtf8String(char* dst, int dstSize, const std::uint16_t* src) {
    return Utf16ToUtf8(dst, dstSize, src, -1, nullptr, nullptr);
}

int Utf8ToUtf16Size(const char* text, int byteLimit, int* bytesConsumed) {
    SetOut(bytesConsumed, 0);
    if (!text || byteLimit == 0) return -1;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    std::int64_t limit = LimitOf(byteLimit), at = 0, units = 0;
    while (at < limit) {
        Sequence s = DecodeAt(p + at, limit - at);
        if (s.status == Sequence::kEnd) return int(units + 1);
        if (s.status == Sequence::kCut) return -s.length;
        units += s.codePoint >= 0x10000 && s.codePoint <= 0x10FFFF ? 2 : 1;
        at += s.length;
        SetOut(bytesConsumed, at);
    }
    return -1;
}

int Utf8ToUtf16(std::uint16_t* dst, int dstUnits, const char* src, int byteLimit, int* unitsWritten,
                int* bytesConsumed) {
    SetOut(unitsWritten, 0);
    SetOut(bytesConsumed, 0);
    if (!src || byteLimit == 0) return -1;
    const Byte* p = reinterpret_cast<const Byte*>(src);
    std::int64_t limit = LimitOf(byteLimit), at = 0, written = 0;
    std::int64_t room = dst && dstUnits > 0 ? dstUnits : 0;
    while (at < limit) {
        Sequence s = DecodeAt(p + at, limit - at);
        if (s.status == Sequence::kCut) return -s.length;
        if (s.status == Sequence::kEnd) {
            if (written >= room) return 1;
            dst[written] = 0;
            return 0;
        }
        std::uint32_t cp = s.codePoint > 0x10FFFF ? kReplacementChar : s.codePoint;
        if (cp >= 0x10000) {
            if (written + 2 > room) return 1;
            dst[written++] = std::uint16_t(0xD7C0 + (cp >> 10));
            dst[written++] = std::uint16_t(0xDC00 | (cp & 0x3FF));
        } else {
            if (written + 1 > room) return 1;
            dst[written++] = std::uint16_t(cp);
        }
        at += s.length;
        SetOut(unitsWritten, written);
        SetOut(bytesConsumed, at);
    }
    return -1;
}

std::uint32_t DecodeUtf8Char(const char** cursor) {
    Sequence s = DecodeAt(reinterpret_cast<const Byte*>(*cursor), kUnlimited);
    if (s.status == Sequence::kEnd) return 0;
    *cursor += s.length;
    return s.codePoint;
}

char* EncodeUtf8Char(char* out, std::uint32_t codePoint) {
    int length = EncodedLength(codePoint);
    EncodeInto(out, codePoint, length);
    out[length] = '\0';
    return out;
}

std::size_t WideLength(const std::uint16_t* text) {
    std::size_t n = 0;
    while (text && text[n]) ++n;
    return n;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

char HexDigitChar(int value) { return "0123456789ABCDEF"[value & 15]; }

void FillPattern(void* buf, std::size_t bufLength, const void* pattern, std::size_t patternLength) {
    if (!buf || !pattern || patternLength == 0) return;
    char* out = static_cast<char*>(buf);
    const char* in = static_cast<const char*>(pattern);
    for (std::size_t i = 0; i < bufLength; ++i) out[i] = in[i % patternLength];
}

}  // namespace String
}  // namespace Tarnwell
