// Small text routines: shortening a UTF-8 text in its middle, and formatted
// output to the standard error stream or to a callback, without a log file.
#pragma once

#include <cstddef>

namespace Tarnwell::String {

// At most n characters (UTF-8 sequences count as one): a longer text keeps
// its first (n - 3) / 2 characters, "..." and its last ones. Null for a null
// text or out, outSize 0, n below 3 or outSize below n.
char* EllipsizeUtf8(const char* text, char* out, std::size_t outSize, std::size_t n);

using TextCallback = void (*)(const char* text);
// Both format into 4,096 bytes.
void PrintToStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintToCallback(TextCallback callback, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Tarnwell::String
