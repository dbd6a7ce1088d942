/*
 * Checks how LineCursor cuts a sized buffer into lines and how ReadHeaderLine splits a line into
 * name and value. Lines drains a cursor into a vector, so a test can compare a whole text at once;
 * the other tests step the cursor by hand to look at the state between reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tarnwell/Sys/Text/LineCursor.h"

using Tarnwell::Text::LineCursor;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    LineCursor cursor(text.data(), text.size());
    std::vector<std::string> lines;
    std::string line;
    while (cursor.ReadLine(line)) lines.push_back(line);
    // ReadLine returning false must mean the whole buffer was consumed, so every text passed
    // through here checks that too.
    EXPECT_TRUE(cursor.AtEnd());
    return lines;
}

}  // namespace

TEST(LineCursor, SkipsBlankLinesAndLeadingWhiteSpace) {
    std::string text = "\r\n\r\n  first line  \r\n\n\tsecond\n";
    // Leading white space is dropped but trailing blanks stay: "  first line  " comes back as
    // "first line  ".
    EXPECT_EQ((std::vector<std::string>{"first line  ", "second"}), Lines(text));

    EXPECT_TRUE(Lines("").empty());
    // The explicit size 6 keeps the NUL and the last space, which a plain C string would cut off.
    EXPECT_TRUE(Lines(std::string(" \t\r\n\0 ", 6)).empty());
    EXPECT_EQ((std::vector<std::string>{"last"}), Lines("last"));
}

TEST(LineCursor, NulBytesStayInsideLinesAndAreSkippedBetweenThem) {
    std::string text("a\0b\n\0\0c", 7);
    EXPECT_EQ((std::vector<std::string>{std::string("a\0b", 3), "c"}), Lines(text));
}

TEST(LineCursor, NeverReadsPastTheGivenSize) {
    const char text[] = "one\ntwo";
    LineCursor cursor(text, 5);  // "one\nt"
    std::string line;
    ASSERT_TRUE(cursor.ReadLine(line));
    EXPECT_EQ("one", line);
    ASSERT_TRUE(cursor.ReadLine(line));
    EXPECT_EQ("t", line);
    std::string untouched = "keep";
    // A failed read must leave the caller's string as it was.
    EXPECT_FALSE(cursor.ReadLine(untouched));
    EXPECT_EQ("keep", untouched);

    LineCursor fromString("  x\n");
    ASSERT_TRUE(fromString.ReadLine(line));
    EXPECT_EQ("x", line);

    // The size of 7 leaves out the literal's terminating NUL.
    LineCursor* heap = LineCursor::Create(text, sizeof(text) - 1);
    EXPECT_FALSE(heap->AtEnd());
    delete heap;
}

TEST(LineCursor, HeaderLines) {
    const struct {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"mimetype:   \tJSON", "mimetype", "JSON"},
        {"a:b:c", "a", "b:c"},
        {"plain", "plain", "plain"},
        {"empty:", "empty", ""},
        {"key: value with : colon ", "key", "value with : colon "},
    };
    // The split is at the first colon, so "a:b:c" gives "a" and "b:c". Without a colon the whole
    // line serves as both name and value.
    for (const auto& c : cases) {
        LineCursor cursor(c.line);
        std::string name, value;
        ASSERT_TRUE(LineCursor::ReadHeaderLine(&cursor, name, value)) << c.line;
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.value, value);
        EXPECT_FALSE(LineCursor::ReadHeaderLine(&cursor, name, value));
    }
    std::string name, value;
    EXPECT_FALSE(LineCursor::ReadHeaderLine(nullptr, name, value));
}
