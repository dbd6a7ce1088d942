// A small text pattern for the tests' file names and log lines: kDigit
// matches one decimal digit, kHex one upper-case hexadecimal digit, kAlnum
// one letter or digit, kLine any run of characters other than '\n', kAny any
// run at all; every other character matches itself.
#pragma once

#include <cctype>
#include <string>

namespace TestPattern {

constexpr char kDigit = '\x01';
constexpr char kHex = '\x02';
constexpr char kAlnum = '\x03';
constexpr char kLine = '\x04';
constexpr char kAny = '\x05';

inline std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

inline bool One(char p, char t) {
    unsigned char u = static_cast<unsigned char>(t);
    switch (p) {
        case kDigit: return std::isdigit(u) != 0;
        case kHex: return std::isdigit(u) || (t >= 'A' && t <= 'F');
        case kAlnum: return std::isalnum(u) != 0;
        default: return p == t;
    }
}

inline bool Like(const char* t, const char* p) {
    if (!*p) return !*t;
    if (*p == kLine || *p == kAny) {
        for (const char* s = t;; ++s) {
            if (Like(s, p + 1)) return true;
            if (!*s || (*p == kLine && *s == '\n')) return false;
        }
    }
    return *t && One(*p, *t) && Like(t + 1, p + 1);
}

// The whole text matches the pattern.
inline bool Like(const std::string& text, const std::string& pattern) { return Like(text.c_str(), pattern.c_str()); }

}  // namespace TestPattern
