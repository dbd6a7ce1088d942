// Formatted print: the "%I64" rewrite, truncation, long formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Tarnwell/Sys/String/String.h"

namespace S = Tarnwell::String;

TEST(Format, I64ModifierPrintsSixtyFourBitNumbers) {
    char buf[64];
    std::int64_t big = -1234567890123ll;
    std::uint64_t ubig = 18446744073709551615ull;
    // The length is 14 characters, a bar, 20 digits, a bar and one digit: 37. The plain "%d" after
    // the two rewritten items shows that later arguments are still read correctly.
    EXPECT_EQ(S::Format(buf, sizeof buf, "%I64d|%I64u|%d", big, ubig, 7), 37);
    EXPECT_STREQ(buf, "-1234567890123|18446744073709551615|7");
}

TEST(Format, TruncatesAndReportsTheFullLength) {
    char buf[6];
    // The result is the untruncated length, so a value of at least the buffer size tells the
    // caller that text was cut.
    EXPECT_EQ(S::Format(buf, sizeof buf, "%s", "abcdefghij"), 10);
    EXPECT_STREQ(buf, "abcde");
    char one[1] = {'x'};
    EXPECT_EQ(S::Format(one, 1, "abc"), 3);
    EXPECT_EQ(one[0], '\0');
    char untouched[2] = {'x', 'y'};
    // With size 0 there is no room even for the terminator, so nothing is written and the result
    // is 0 rather than 3.
    EXPECT_EQ(S::Format(untouched, 0, "abc"), 0);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(S::Format(nullptr, 8, "abc"), 0);
}

TEST(Format, NullFormatGivesEmptyText) {
    char buf[4] = "abc";
    const char* none = nullptr;
    EXPECT_EQ(S::Format(buf, sizeof buf, none), 0);
    EXPECT_STREQ(buf, "");
}

TEST(Format, LongFormatWithoutI64IsPrintedInFull) {
    std::string format(3000, 'a');
    format += "%d";
    std::string buf(4000, '#');
    // This format is longer than the 2047 characters of the rewritten copy, yet it is not cut
    // because it has no "%I64" to rewrite.
    EXPECT_EQ(S::Format(&buf[0], int(buf.size()), format.c_str(), 42), 3002);
    EXPECT_EQ(std::string(buf.c_str()), std::string(3000, 'a') + "42");
}

TEST(Format, RewrittenFormatIsCutAtTheScratchSize) {
    std::string format = "%I64d" + std::string(3000, 'b');
    std::string buf(4000, '#');
    S::Format(&buf[0], int(buf.size()), format.c_str(), std::int64_t(5));
    // "%lld" + 2043 b's fit the 2047 characters of the rewritten copy.
    EXPECT_EQ(std::string(buf.c_str()), "5" + std::string(2043, 'b'));
}
