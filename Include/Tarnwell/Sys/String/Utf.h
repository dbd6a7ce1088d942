// Hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace String {

int HexDigitValue(char c);
char HexDigitChar(int value);

}  // namespace String
}  // namespace Tarnwell
