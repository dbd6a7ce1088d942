/*
 * Splits, joins and normalises paths in caller-supplied buffers, taking both slash and backslash
 * as separators. The file name search underlies the extension and split functions, while joining
 * chains copy, trailing separator, append and unification. The bundle functions at the end build
 * on the same helpers to report where the program is installed.
 */
#include "Tarnwell/Sys/String/Path.h"

#include <cstring>
#include <string>

#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/String/String.h"

namespace Tarnwell {
namespace String {

namespace {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }
inline char OtherSeparator(char c) { return c == '/' ? '\\' : '/'; }

}  // namespace

const char* GetFileName(const char* path) {
    if (!path) return "";
    const char* name = path;
    // The last separator wins, so a path ending in one has an empty name.
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return name;
}

// For null the result points at a string literal, which must not be written to.
char* GetFileName(char* path) {
    return path ? const_cast<char*>(GetFileName(static_cast<const char*>(path))) : const_cast<char*>("");
}

// k is the offset from the dot: 0 keeps it, 1 skips it. Searching the name alone ignores dots in
// folders, so "a.b/c" has no extension and yields a pointer to the terminator.
const char* FindExtensionAt(const char* path, int k) {
    if (!path) return "";
    const char* name = GetFileName(path);
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + k : name + std::strlen(name);
}

const char* GetExtension(const char* path) { return FindExtensionAt(path, 1); }
const char* FindExtension(const char* path) { return FindExtensionAt(path, 0); }

char FirstSeparatorOf(const char* path) {
    for (const char* p = path; p && *p; ++p)
        if (IsSeparator(*p)) return *p;
    return '/';
}

void ToForwardSlashes(std::string& path) {
    for (char& c : path)
        if (c == '\\') c = '/';
}

// The first separator met replaces all later ones: "a\b/c" becomes "a\b\c". Each character is read
// before its own position is written, so src and dst may be the same buffer, as in JoinPath.
char* UnifySeparators(const char* src, char* dst, int size) {
    if (!dst || size <= 0) return nullptr;
    if (!src || size == 1) {
        *dst = '\0';
        return dst;
    }
    char first = 0;
    int i = 0;
    for (; i < size - 1 && src[i]; ++i) {
        char c = src[i];
        if (IsSeparator(c)) {
            if (!first) first = c;
            c = first;
        }
        dst[i] = c;
    }
    dst[i] = '\0';
    return dst;
}

void AddTrailingSeparator(char* path, int size, char separator) {
    if (!path) return;
    if (!separator) separator = FirstSeparatorOf(path);
    if (size < 2) return;
    std::size_t n = ::strnlen(path, std::size_t(size - 1));
    if (n > 0 && path[n - 1] == separator) return;
    // A trailing separator of the other kind is replaced, not followed by a second one.
    if (n > 0 && path[n - 1] == OtherSeparator(separator)) {
        path[n - 1] = separator;
        path[n] = '\0';
        return;
    }
    // A full buffer gives its last character to the separator.
    if (n >= std::size_t(size - 1)) n = std::size_t(size - 2);
    path[n] = separator;
    path[n + 1] = '\0';
}

// The directory keeps its separator: "a/b.txt" gives "a/" and "b.txt". The outputs must not
// overlap path, because the name is read from it after the directory is written.
void SplitPath(const char* path, char* dirOut, int dirSize, char* nameOut, int nameSize) {
    const char* name = GetFileName(path);  // "" for null
    if (dirOut && dirSize > 0) {
        int dirLength = path ? int(name - path) : 0;
        int n = dirLength < dirSize - 1 ? dirLength : dirSize - 1;
        std::memcpy(dirOut, path ? path : "", std::size_t(n));
        dirOut[n] = '\0';
    }
    if (nameOut && nameSize > 0) Copy(nameOut, name, nameSize);
}

char* JoinPath(char* dst, int size, const char* directory, const char* name) {
    if (!dst || size <= 0) return dst;
    Copy(dst, directory, size);  // a null directory gives ""
    // An empty directory gets no separator, so the result stays relative instead of starting at
    // the root.
    if (*dst) AddTrailingSeparator(dst, size, 0);
    if (name) {
        while (IsSeparator(*name)) ++name;
        Append(dst, name, size);
    }
    UnifySeparators(dst, dst, size);
    return dst;
}

}  // namespace String

namespace Process {

bool GetBundlePath(char* dst, int size) {
    if (!dst || size <= 0) return false;
    std::string bundle = Platform::MainBundlePath();
    // A path that does not fit is refused rather than cut, and dst is left as it was.
    if (bundle.empty() || bundle.size() >= std::size_t(size)) return false;
    String::Copy(dst, bundle.c_str(), size);
    return true;
}

bool GetBundleDirectory(char* dst, int size) {
    if (!GetBundlePath(dst, size)) return false;
    *String::GetFileName(dst) = '\0';  // keeps the folder and its separator
    return true;
}

}  // namespace Process
}  // namespace Tarnwell
