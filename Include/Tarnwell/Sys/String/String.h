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
// The same copy; returns the position of the NUL written (dst for size 0).
char* CopyToEnd(char* dst, const char* src, int size);
// Appends within size; returns the new length, or size when dst holds no NUL
// within its first size bytes (then nothing is written).
int Append(char* dst, const char* src, int size);
std::size_t Length(const char* s);
// A copy from the memory layer (tag "String::Duplicate"), freed with free.
char* Duplicate(const char* s);

// Null never equals anything.
bool Equals(const char* a, const char* b);
bool EqualsNoCase(const char* a, const char* b);
bool EqualsN(const char* a, const char* b, int n);
bool EqualsNoCaseN(const char* a, const char* b, int n);

// Same pointer 0, null left -1, null right 1, else the C library comparison.
int Compare(const char* a, const char* b);
int CompareNoCase(const char* a, const char* b);
int CompareN(const char* a, const char* b, int n);
int CompareNoCaseN(const char* a, const char* b, int n);
// Ignoring case first; texts equal but for case put the lower-case one first.
int CompareNoCaseOrdered(const char* a, const char* b, int n);

void ToLower(char* s);
void ToUpper(char* s);

// Searches among the first n characters; null when absent.
const char* FindChar(const char* s, char c, int n = kNoLimit);
const char* FindLastChar(const char* s, char c, int n = kNoLimit);
const char* FindCharNoCase(const char* s, char c, int n = kNoLimit);
const char* FindLastCharNoCase(const char* s, char c, int n = kNoLimit);
const char* FindFirstOf(const char* s, const char* set, int n = kNoLimit);
// First character not in set; s itself when all examined ones are.
const char* SkipAnyOf(const char* s, const char* set, int n = kNoLimit);
const char* Find(const char* s, const char* pattern, int n = kNoLimit);
const char* FindNoCase(const char* s, const char* pattern, int n = kNoLimit);
// Whole words only: not touching a letter, digit or '_' on either side.
const char* FindWord(const char* s, const char* pattern, int n = kNoLimit);
const char* FindWordNoCase(const char* s, const char* pattern, int n = kNoLimit);
const char* FindLast(const char* s, const char* pattern, int n = kNoLimit);
const char* FindLastNoCase(const char* s, const char* pattern, int n = kNoLimit);

// Writes src with every match of find replaced into (dst, size). Returns dst
// when at least one replacement was made, otherwise src, so the result is
// always the text to use.
const char* Replace(const char* src, char* dst, int size, const char* find, const char* replacement, bool caseSensitive,
                    bool wholeWord);
const char* ReplaceAll(const char* src, char* dst, int size, const char* find, const char* replacement);

// '?' one character, '*' any run, '\\' escapes; letters ignore ASCII case.
bool WildcardMatch(const char* text, const char* pattern);

// Two-pass packer: copies s (with its NUL) to pool + *offset when there is a
// pool and returns that address, else returns s; *offset grows by strlen+1.
const char* PackString(char* pool, std::size_t* offset, const char* s);

// Formatted print. "%I64" in the format is read as "%ll". Returns the length
// of the full text (which may exceed size - 1); the text is cut to size.
int VFormat(char* buf, int size, const char* format, va_list args);
// No printf format attribute: the compiler would read "%I64d" as a width.
int Format(char* buf, int size, const char* format, ...);
// The library's short-message buffer: buf holds 1024 bytes.
constexpr int kFormat1024Size = 1024;
int Format1024(char* buf, const char* format, ...);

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
