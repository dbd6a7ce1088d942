/*
 * Converts single hex digits to values and back.
 */
#include "Tarnwell/Sys/String/Utf.h"

#include <cstring>

namespace Tarnwell {
namespace String {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Other characters give 0, the same as '0'.
    return 0;
}

// The mask keeps the index within 0 to 15.
char HexDigitChar(int value) { return "0123456789ABCDEF"[value & 15]; }

}  // namespace String
}  // namespace Tarnwell
