// UTF-8 / UTF-16 conversion. The malformed cases run under ASan: each input
// lives in a buffer of exactly its size, so a read past the NUL or past the
// limit is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tarnwell/Sys/String/Utf.h"

namespace S = Tarnwell::String;

namespace {

// A heap copy of exactly the given bytes (no terminator added).
std::unique_ptr<char[]> Exact(const std::string& bytes) {
    std::unique_ptr<char[]> p(new char[bytes.size()]);
    std::memcpy(p.get(), bytes.data(), bytes.size());
    return p;
}

std::vector<std::uint16_t> ToUtf16(const std::string& s) {
    std::vector<std::uint16_t> out(s.size() * 2 + 2, 0xAAAA);
    int written = 0;
    EXPECT_EQ(S::Utf8ToUtf16(out.data(), int(out.size()), s.c_str(), -1, &written, nullptr), 0);
    out.resize(std::size_t(written));
    return out;
}

}  // namespace

TEST(Utf8, RoundTripsThroughUtf16) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // A é € 😀 z
    std::vector<std::uint16_t> wide = ToUtf16(text);
    std::vector<std::uint16_t> expected = {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x7A};
    EXPECT_EQ(wide, expected);
    EXPECT_EQ(S::Utf8ToUtf16Size(text.c_str(), -1, nullptr), 7);
    wide.push_back(0);
    EXPECT_EQ(S::Utf16ToUtf8Size(wide.data(), -1, nullptr), int(text.size()) + 1);
    char back[32];
    EXPECT_EQ(S::Utf16ToUtf8String(back, sizeof back, wide.data()), 0);
    EXPECT_EQ(std::string(back), text);
    EXPECT_EQ(S::WideLength(wide.data()), 6u);
}

TEST(Utf8, MalformedSequencesStopAtTheFirstNonContinuationByte) {
    // Each text ends with its NUL as the last byte of its buffer.
    struct Case {
        std::string bytes;
        std::vector<std::uint16_t> units;
    };
    const Case cases[] = {
        {std::string("\xE2", 1) + '\0', {0xFFFD}},             // lead byte just before the NUL
        {std::string("a\xF0\x9F", 3) + '\0', {0x61, 0xFFFD}},  // 4-byte lead, NUL after one continuation
        {std::string("\xC3(", 2) + '\0', {0xFFFD, 0x28}},      // continuation missing
        {std::string("\xFC\x80", 2) + '\0', {0xFFFD}},         // six-byte lead cut by the NUL
        {std::string("\x80z", 2) + '\0', {0x80, 0x7A}},        // stray continuation is a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        auto in = Exact(c.bytes);
        std::vector<std::uint16_t> out(16, 0xAAAA);
        int written = -1;
        EXPECT_EQ(S::Utf8ToUtf16(out.data(), int(out.size()), in.get(), -1, &written, nullptr), 0);
        out.resize(std::size_t(written));
        // The NUL inside a sequence ends the text; the bad sequence is U+FFFD.
        EXPECT_EQ(out, c.units);
        EXPECT_EQ(S::Utf8ToUtf16Size(in.get(), -1, nullptr), int(c.units.size()) + 1);
        int count = 0;
        EXPECT_FALSE(S::ValidateUTF8(in.get(), -1, &count));
    }
}

TEST(Utf8, DecodeCharAdvancesPastValidBytesOnly) {
    auto in = Exact(std::string("\xE2\x82(\xC3\xA9", 5) + '\0');
    const char* cursor = in.get();
    EXPECT_EQ(S::DecodeUtf8Char(&cursor), S::kReplacementChar);
    EXPECT_EQ(cursor, in.get() + 2);  // the lead and its one valid continuation byte
    EXPECT_EQ(S::DecodeUtf8Char(&cursor), std::uint32_t('('));
    EXPECT_EQ(S::DecodeUtf8Char(&cursor), 0xE9u);
    EXPECT_EQ(S::DecodeUtf8Char(&cursor), 0u);
    EXPECT_EQ(cursor, in.get() + 5);
    EXPECT_EQ(S::DecodeUtf8Char(&cursor), 0u);  // the NUL does not move the cursor
    EXPECT_EQ(cursor, in.get() + 5);

    auto cut = Exact(std::string("\xF0\x9F", 2) + '\0');
    const char* c2 = cut.get();
    EXPECT_EQ(S::DecodeUtf8Char(&c2), S::kReplacementChar);
    EXPECT_EQ(c2, cut.get() + 2);
    EXPECT_EQ(S::DecodeUtf8Char(&c2), 0u);
}

TEST(Utf8, LimitsCutSequencesAndFullDestinations) {
    auto in = Exact("a\xE2\x82\xAC");  // no NUL: the limit must hold every read
    int consumed = -1;
    EXPECT_EQ(S::Utf8ToUtf16Size(in.get(), 3, &consumed), -3);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(S::Utf8ToUtf16Size(in.get(), 4, nullptr), -1);
    EXPECT_EQ(S::Utf8ToUtf16Size(in.get(), 0, nullptr), -1);
    EXPECT_EQ(S::Utf8ToUtf16Size(nullptr, 4, nullptr), -1);
    std::uint16_t out[4];
    int written = 0;
    EXPECT_EQ(S::Utf8ToUtf16(out, 4, in.get(), 2, &written, &consumed), -3);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(S::Utf8ToUtf16(out, 4, in.get(), 4, &written, &consumed), -1);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(S::Utf8ToUtf16(out, 1, "ab", -1, &written, nullptr), 1);
    EXPECT_EQ(S::Utf8ToUtf16(out, 2, "a\xF0\x9F\x98\x80", -1, &written, nullptr), 1);  // pair needs two units
    EXPECT_EQ(written, 1);
    EXPECT_EQ(S::Utf8ToUtf16(out, 2, "a", -1, &written, nullptr), 0);
    // Code points above U+10FFFF become U+FFFD.
    EXPECT_EQ(S::Utf8ToUtf16(out, 4, "\xF7\xBF\xBF\xBF", -1, &written, nullptr), 0);
    EXPECT_EQ(out[0], 0xFFFD);
}

TEST(Utf16, SurrogatesLimitsAndDestinationSpace) {
    const std::uint16_t loneHigh[] = {0x41, 0xD800};
    int consumed = -1;
    char buf[16];
    EXPECT_EQ(S::Utf16ToUtf8(buf, sizeof buf, loneHigh, 2, nullptr, &consumed), -1);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(S::Utf16ToUtf8Size(loneHigh, 2, nullptr), -1);
    const std::uint16_t loneInside[] = {0xD800, 0x41, 0xDC00, 0};
    EXPECT_EQ(S::Utf16ToUtf8Size(loneInside, -1, nullptr), 3 + 1 + 3 + 1);
    EXPECT_EQ(S::Utf16ToUtf8String(buf, sizeof buf, loneInside), 0);
    EXPECT_EQ(std::string(buf),
              "\xED\xA0\x80"
              "A"
              "\xED\xB0\x80");
    const std::uint16_t euro[] = {0x20AC, 0};
    int written = -1;
    EXPECT_EQ(S::Utf16ToUtf8(buf, 3, euro, -1, &written, nullptr), 1);  // the character fits, its NUL not
    EXPECT_EQ(written, 3);
    EXPECT_EQ(S::Utf16ToUtf8(buf, 2, euro, -1, &written, nullptr), 3);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(S::Utf16ToUtf8(buf, 3, euro + 1, -1, &written, nullptr), 0);
    EXPECT_EQ(S::Utf16ToUtf8(buf, 3, euro, 1, &written, nullptr), -1);
    EXPECT_EQ(S::Utf16ToUtf8Size(euro, 0, nullptr), -1);
    EXPECT_EQ(S::Utf16ToUtf8(buf, 3, nullptr, -1, nullptr, nullptr), -1);
}

TEST(Utf8, ValidateAndSequenceLengths) {
    int count = -1;
    EXPECT_TRUE(S::ValidateUTF8("", -1, &count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(S::ValidateUTF8("a\xC3\xA9\xF0\x9F\x98\x80", -1, &count));
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(S::ValidateUTF8("\xF8\x88\x80\x80\x80", -1, &count));
    EXPECT_FALSE(S::ValidateUTF8("a\xE2\x82\xAC", 3, &count));  // cut by the limit
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(S::ValidateUTF8("a\xE2\x82\xAC", 4, &count));
    EXPECT_TRUE(S::ValidateUTF8("ab\xFF", 2, &count));  // nothing past the limit is examined
    struct Case {
        const char* lead;
        int length;
    };
    for (Case c : {Case{"", 0}, Case{"a", 1}, Case{"\x80", 0}, Case{"\xC3", 2}, Case{"\xE2", 3}, Case{"\xF0", 4},
                   Case{"\xF8", 0}, Case{"\xFF", 0}})
        EXPECT_EQ(S::Utf8SequenceLength(c.lead), c.length) << int(static_cast<unsigned char>(c.lead[0]));
}

TEST(Utf8, EncodeCharLengths) {
    struct Case {
        std::uint32_t cp;
        const char* bytes;
    };
    const Case cases[] = {{0x41, "A"},
                          {0x7FF, "\xDF\xBF"},
                          {0x800, "\xE0\xA0\x80"},
                          {0x10000, "\xF0\x90\x80\x80"},
                          {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
                          {0x200000, "\xF8\x88\x80\x80\x80"},
                          {0x4000000, "\xFC\x84\x80\x80\x80\x80"}};
    for (const Case& c : cases) {
        char out[7];
        EXPECT_STREQ(S::EncodeUtf8Char(out, c.cp), c.bytes) << std::hex << c.cp;
        const char* cursor = out;
        EXPECT_EQ(S::DecodeUtf8Char(&cursor), c.cp);  // the classic tables decode what they encode
        EXPECT_EQ(cursor, out + std::strlen(c.bytes));
    }
}

TEST(Hex, DigitsAndPatterns) {
    EXPECT_EQ(S::HexDigitValue('7'), 7);
    EXPECT_EQ(S::HexDigitValue('b'), 11);
    EXPECT_EQ(S::HexDigitValue('F'), 15);
    EXPECT_EQ(S::HexDigitValue('g'), 0);
    EXPECT_EQ(S::HexDigitChar(10), 'A');
    EXPECT_EQ(S::HexDigitChar(0x1F), 'F');
    char buf[7];
    S::FillPattern(buf, sizeof buf, "abc", 3);
    EXPECT_EQ(std::string(buf, sizeof buf), "abcabca");
}
