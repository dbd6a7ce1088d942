// Bounded C-string operations and formatted print. "size" is always the
// destination's capacity including its NUL: nothing is written beyond it and
// the result is terminated whenever size is at least 1. "n" limits the
// characters examined. Null arguments are allowed wherever a row of the
// function's comment says what they give.
#pragma once

#include <strings.h>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tarnwell/Sys/String/CoreString.h"

namespace Tarnwell {
namespace String {

constexpr int kNoLimit = 0x7FFFFFFF;

// Copies at most size-1 characters; returns the number copied (0 for size 0,
// null dst or null src, which gives "").
int Copy(char* dst, const char* src, int size);
// Appends within size; returns the new length, or size when dst holds no NUL
// within its first size bytes (then nothing is written).
int Append(char* dst, const char* src, int size);
// A copy from the memory layer (tag "String::Duplicate"), freed with free.
char* Duplicate(const char* s);

// False when either is null. The string table's locale choice is its only
// user, and no program here makes that choice.
bool EqualsNoCase(const char* a, const char* b);
bool EqualsNoCaseN(const char* a, const char* b, int n);

const char* Find(const char* s, const char* pattern, int n = kNoLimit);
const char* FindNoCase(const char* s, const char* pattern, int n = kNoLimit);
// Whole words only: not touching a letter, digit or '_' on either side.
const char* FindWord(const char* s, const char* pattern, int n = kNoLimit);
const char* FindWordNoCase(const char* s, const char* pattern, int n = kNoLimit);

// Writes src with every match of find replaced into (dst, size). Returns dst
// when at least one replacement was made, otherwise src, so the result is
// always the text to use.
const char* Replace(const char* src, char* dst, int size, const char* find, const char* replacement, bool caseSensitive,
                    bool wholeWord);

// Formatted print. "%I64" in the format is read as "%ll". Returns the length
// of the full text (which may exceed size - 1); the text is cut to size.
int VFormat(char* buf, int size, const char* format, va_list args);
// No printf format attribute: the compiler would read "%I64d" as a width.
int Format(char* buf, int size, const char* format, ...);

// Container order and equality of C-string keys (and of records or strings
// that hold one through c_str()).
inline const char* KeyText(const char* s) { return s; }
template <class T>
inline auto KeyText(const T& v) -> decltype(v.c_str()) {
    return v.c_str();
}

// A null key sorts before every text.
template <int (*Compare)(const char*, const char*)>
struct CStringOrder {
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return Less(KeyText(a), KeyText(b));
    }
    static bool Less(const char* a, const char* b) {
        if (a == b) return false;
        if (!a) return true;
        if (!b) return false;
        return Compare(a, b) < 0;
    }
};
using CStringLess = CStringOrder<&std::strcmp>;
using CStringLessNoCase = CStringOrder<&::strcasecmp>;
struct CStringEqual {
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const char* x = KeyText(a);
        const char* y = KeyText(b);
        return x && y && std::strcmp(x, y) == 0;
    }
};

}  // namespace String
}  // namespace Tarnwell
