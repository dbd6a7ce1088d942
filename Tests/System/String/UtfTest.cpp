// Hexadecimal digits.
#include <gtest/gtest.h>

#include "Tarnwell/Sys/String/Utf.h"

namespace S = Tarnwell::String;

// A character that is no digit yields 0, and HexDigitChar keeps the low four bits: 0x1F becomes
// 'F'.
TEST(Hex, Digits) {
    EXPECT_EQ(S::HexDigitValue('7'), 7);
    EXPECT_EQ(S::HexDigitValue('b'), 11);
    EXPECT_EQ(S::HexDigitValue('F'), 15);
    EXPECT_EQ(S::HexDigitValue('g'), 0);
    EXPECT_EQ(S::HexDigitChar(10), 'A');
    EXPECT_EQ(S::HexDigitChar(0x1F), 'F');
}
