/*
 * Bounded C string routines: searching, wildcard matching, copying, replacing and formatting. The
 * search templates take case handling as a compile-time flag, and thin public functions select the
 * variant. Writers take the full buffer size, terminator included, and cut text that does not fit.
 * Replace runs on the public searches, and VFormat uses Replace to adapt format strings before
 * printing.
 */
#include "Tarnwell/Sys/String/String.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Tarnwell/Sys/Memory/Memory.h"

namespace Tarnwell {
namespace String {

namespace {

// The ctype functions are undefined for negative char values, so bytes go through unsigned char
// first.
inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }
inline int Upper(char c) { return std::toupper(Byte(c)); }
inline bool IsWordChar(char c) { return std::isalnum(Byte(c)) || c == '_'; }

// Copies n characters of src and terminates; the caller made sure n < room.
inline void CopyTerminated(char* dst, const char* src, std::size_t n) {
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A match must lie wholly within the first n characters: with n 5 and a pattern of 3, starts 0 to
// 2 are tried. A pattern longer than n makes lastStart negative and the loop does not run.
template <bool kNoCase>
const char* FindImpl(const char* s, const char* pattern, int n) {
    if (!s || !pattern) return nullptr;
    std::size_t len = std::strlen(pattern);
    std::int64_t lastStart = std::int64_t(n) - std::int64_t(len);
    for (std::int64_t i = 0; i <= lastStart; ++i) {
        if (kNoCase ? ::strncasecmp(s + i, pattern, len) == 0 : std::strncmp(s + i, pattern, len) == 0) return s + i;
        // Past the terminator there is no text to compare.
        if (!s[i]) break;
    }
    return nullptr;
}

// Finds "cat" in "concat cat" at index 7, because the hit at 3 follows a letter. Letters, digits
// and underscore count as word characters.
template <bool kNoCase>
const char* FindWordImpl(const char* s, const char* pattern, int n) {
    if (!s || !pattern) return nullptr;
    std::size_t len = std::strlen(pattern);
    const char* from = s;
    int limit = n;
    while (const char* hit = FindImpl<kNoCase>(from, pattern, limit)) {
        // Compared with s, not from, so that after a restart the real preceding character is still
        // examined.
        bool before = hit == s || !IsWordChar(hit[-1]);
        // Looks one character past the match even when that lies beyond n, so it must be readable.
        bool after = hit[len] == '\0' || !IsWordChar(hit[len]);
        if (before && after) return hit;
        // Restart one character after the rejected start, so an overlapping
        // whole word is still found.
        limit -= int(hit + 1 - from);
        from = hit + 1;
    }
    return nullptr;
}

// A negative n means no limit.
template <bool kNoCase>
const char* FindLastImpl(const char* s, const char* pattern, int n) {
    if (!s || !pattern) return nullptr;
    std::size_t end = std::strlen(s);
    if (n >= 0 && std::size_t(n) < end) end = std::size_t(n);
    std::size_t len = std::strlen(pattern);
    if (len > end) return nullptr;
    // Counts down from the last possible start; testing before the decrement lets the unsigned
    // index reach 0 without wrapping.
    for (std::size_t i = end - len + 1; i-- > 0;) {
        if (kNoCase ? ::strncasecmp(s + i, pattern, len) == 0 : std::strncmp(s + i, pattern, len) == 0) return s + i;
    }
    return nullptr;
}

template <bool kNoCase, bool kLast>
const char* FindCharImpl(const char* s, char c, int n) {
    if (!s || !c) return nullptr;
    const char* found = nullptr;
    for (int i = 0; i < n && s[i]; ++i) {
        if (kNoCase ? Upper(s[i]) == Upper(c) : s[i] == c) {
            found = s + i;
            // When the last occurrence is wanted, the scan goes on and later hits overwrite
            // earlier ones.
            if (!kLast) break;
        }
    }
    return found;
}

bool WildcardFrom(const char* t, const char* p);

// The literal that must start the text after a star, or 0 for '?'.
char LiteralAt(const char* p) {
    if (*p == '?') return 0;
    if (*p == '\\') return p[1] ? p[1] : '\\';
    return *p;
}

bool AfterStar(const char* t, const char* p) {
    while (*p == '*') ++p;
    // A star at the end of the pattern takes whatever text is left.
    if (!*p) return true;
    // Skips to the first place the rest could match. This test ignores case even for escaped
    // characters, which WildcardFrom compares exactly, so it can let through too much but cannot
    // skip a match.
    if (char lit = LiteralAt(p)) {
        while (*t && Upper(*t) != Upper(lit)) ++t;
    }
    for (; *t; ++t)
        if (WildcardFrom(t, p)) return true;
    return false;
}

// Ignores case except after a backslash, which makes the next character literal. For "a*c" against
// "ABC", A matches, the star skips B, and a nested call matches C.
bool WildcardFrom(const char* t, const char* p) {
    for (;;) {
        char pc = *p;
        if (!pc) return !*t;
        // Tested before the end of the text, so "ab*" also matches "ab".
        if (pc == '*') return AfterStar(t, p);
        if (!*t) return false;
        if (pc == '\\') {
            char lit = p[1] ? p[1] : '\\';
            if (*t != lit) return false;
            p += p[1] ? 2 : 1;
        } else {
            if (pc != '?' && Upper(*t) != Upper(pc)) return false;
            ++p;
        }
        ++t;
    }
}

}  // namespace

// Returns the number of characters copied, not the source length. Reads at most size - 1
// characters of src, which must not overlap dst.
int Copy(char* dst, const char* src, int size) {
    if (!dst || size <= 0) return 0;
    if (!src) {
        *dst = '\0';
        return 0;
    }
    std::size_t n = ::strnlen(src, std::size_t(size - 1));
    CopyTerminated(dst, src, n);
    return int(n);
}

int Append(char* dst, const char* src, int size) {
    if (!dst || size <= 0) return 0;
    const void* nul = std::memchr(dst, 0, std::size_t(size));
    // No terminator within size: dst is left alone, and the returned size, which a normal append
    // cannot reach, tells the caller so.
    if (!nul) return size;
    std::size_t used = std::size_t(static_cast<const char*>(nul) - dst);
    if (!src) return int(used);
    // With size 8 and "abc" present, 4 more characters fit and the result is 7.
    std::size_t n = ::strnlen(src, std::size_t(size) - 1 - used);
    CopyTerminated(dst + used, src, n);
    return int(used + n);
}

// The caller owns the copy, which comes from Memory; null input or a failed allocation gives null.
char* Duplicate(const char* s) {
    if (!s) return nullptr;
    std::size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(
        Memory::AllocWithSource(std::uint32_t(n), 0, "System/String/String", 126, "String::Duplicate"));
    if (p) std::memcpy(p, s, n);
    return p;
}

bool EqualsNoCase(const char* a, const char* b) { return a && b && ::strcasecmp(a, b) == 0; }

bool EqualsNoCaseN(const char* a, const char* b, int n) {
    // With n of 0 or less there is nothing to compare, so two non-null strings are equal.
    return a && b && (n <= 0 || ::strncasecmp(a, b, std::size_t(n)) == 0);
}

#define TARNWELL_NULL_ORDER(a, b) \
    if ((a) == (b)) return 0;     \
    if (!(a)) return -1;          \
    if (!(b)) return 1;

#undef TARNWELL_NULL_ORDER

const char* Find(const char* s, const char* pattern, int n) { return FindImpl<false>(s, pattern, n); }
const char* FindNoCase(const char* s, const char* pattern, int n) { return FindImpl<true>(s, pattern, n); }
const char* FindWord(const char* s, const char* pattern, int n) { return FindWordImpl<false>(s, pattern, n); }
const char* FindWordNoCase(const char* s, const char* pattern, int n) { return FindWordImpl<true>(s, pattern, n); }

// Returns src if nothing was replaced, otherwise dst, though dst receives the text in both cases
// when it has room. The buffers must not overlap.
const char* Replace(const char* src, char* dst, int size, const char* find, const char* replacement, bool caseSensitive,
                    bool wholeWord) {
    if (!src || !dst) return src;
    if (!find) find = "";
    if (!replacement) replacement = "";
    using Search = const char* (*)(const char*, const char*, int);
    Search search = caseSensitive ? (wholeWord ? &FindWord : &Find) : (wholeWord ? &FindWordNoCase : &FindNoCase);
    const std::size_t findLen = std::strlen(find), replLen = std::strlen(replacement);
    const char* result = src;
    const char* pos = src;
    std::size_t room = size > 0 ? std::size_t(size) : 0;
    // An empty search text matches nowhere: it would otherwise never advance.
    while (const char* hit = findLen ? search(pos, find, kNoLimit) : nullptr) {
        std::size_t d = std::size_t(hit - pos), need = d + replLen;
        // Strictly greater, to leave a byte for the terminator. Turning "-" into "+++" in "a-b"
        // needs 4 bytes so far: size 6 yields "a+++b", size 4 is cut to "a++".
        if (room > need) {
            std::memcpy(dst, pos, d);
            CopyTerminated(dst + d, replacement, replLen);
            if (result == src) result = dst;
            dst += need;
            room -= need;
            pos = hit + findLen;
            continue;
        }
        if (room == 0) return result;
        std::size_t before = d < room - 1 ? d : room - 1;
        std::memcpy(dst, pos, before);
        std::size_t repl = std::min(replLen, room - 1 - before);
        CopyTerminated(dst + before, replacement, repl);
        return result == src ? dst : result;
    }
    if (room) Copy(dst, pos, int(room));
    return result;
}

int VFormat(char* buf, int size, const char* format, va_list args) {
    if (!buf || size < 1) return 0;
    if (!format) {
        *buf = '\0';
        return 0;
    }
    char scratch[2048];
    // Rewrites "%I64d" as "%lld". Without a match Replace returns format itself, so the scratch
    // size limits just those formats that are rewritten.
    const char* used = Replace(format, scratch, sizeof scratch, "%I64", "%ll", true, false);
    int n = std::vsnprintf(buf, std::size_t(size), used, args);
    buf[size - 1] = '\0';
    // This is vsnprintf's result: the full length wanted, which may exceed what was stored, or a
    // negative value on error.
    return n;
}

int Format(char* buf, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = VFormat(buf, size, format, args);
    va_end(args);
    return n;
}

}  // namespace String
}  // namespace Tarnwell
