/*
 * Builds objects in memory, has Writer::Write turn them into text and compares that with the exact
 * layout: tabs for depth, " : " after a name, numbers with six decimals. Where the exact text
 * matters less than its meaning, the result goes back through Reader and is checked or written
 * again. One test changes the locale of the whole process and has to put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"
#include "Support/TestSupport.h"

using namespace json;

namespace {

// Writer::Write appends, so the text has to start empty for a comparison of the whole.
std::string Write(const Object& object) {
    std::string text;
    Writer::Write(object, text);
    return text;
}

// Cuts the number out of a one-member object by position: nine bytes come before it and two after.
// For 0.5 the text has 19 bytes, and the 8 from position 9 are 0.500000. A change of layout breaks
// these offsets.
std::string WriteNumber(double value) {
    Object object;
    object["n"] = value;
    std::string text = Write(object);
    // "{\n\t\"n\" : " ... "\n}"
    return text.substr(9, text.size() - 11);
}

}  // namespace

TEST(JsonWriter, LayoutOfNestedValues) {
    Object object;
    object["a"] = 1;
    Array array;
    array.Insert(true);
    array.Insert("x");
    object["b"] = array;
    object["c"] = Object();
    EXPECT_EQ("{\n\t\"a\" : 1.000000,\n\t\"b\" : [\n\t\ttrue,\n\t\t\"x\"\n\t],\n\t\"c\" : {}\n}", Write(object));

    Object deeper;
    Object inner;
    // A default UnknownElement is written as null.
    inner["z"] = UnknownElement();
    Array list;
    list.Insert(inner);
    list.Insert(false);
    deeper["l"] = list;
    EXPECT_EQ("{\n\t\"l\" : [\n\t\t{\n\t\t\t\"z\" : null\n\t\t},\n\t\tfalse\n\t]\n}", Write(deeper));
}

TEST(JsonWriter, EmptyValuesAndAppending) {
    EXPECT_EQ("{}", Write(Object()));
    Object one;
    one["k"] = Array();
    EXPECT_EQ("{\n\t\"k\" : []\n}", Write(one));

    std::string text = "prefix:";
    Writer::Write(Object(), text);
    EXPECT_EQ("prefix:{}", text);
}

TEST(JsonWriter, StringEscapes) {
    Object object;
    object["s"] = std::string("tab\tline\nslash/quote\"back\\cr\r\b\f\x01\xe9");
    // The slash stays unescaped, and \x01 and \xe9 go out as raw bytes, which the reader accepts.
    EXPECT_EQ("{\n\t\"s\" : \"tab\\tline\\nslash/quote\\\"back\\\\cr\\r\\b\\f\x01\xe9\"\n}", Write(object));
}

TEST(JsonWriter, NumbersInFixedNotation) {
    // Small values round to zero but keep their sign: -1e-7 gives -0.000000.
    const struct {
        double value;
        const char* text;
    } cases[] = {{2410, "2410.000000"}, {0.5, "0.500000"},
                 {-3, "-3.000000"},     {1e-7, "0.000000"},
                 {100, "100.000000"},   {4294967295.0, "4294967295.000000"},
                 {-1e-7, "-0.000000"},  {1234.5678905, "1234.567890"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, WriteNumber(c.value)) << c.value;

    std::string huge = WriteNumber(std::numeric_limits<double>::max());
    // The largest double has 309 digits before the point; the point and six decimals add 7.
    EXPECT_EQ(309u + 7u, huge.size());
    EXPECT_EQ("179769313486231570", huge.substr(0, 18));
    EXPECT_EQ("-" + huge, WriteNumber(-std::numeric_limits<double>::max()));
}

// JSON has no infinity, so it is written as 1 with 309 zeros, that is 1e309. That is beyond the
// largest double, so the reader turns it back into infinity. Not-a-number becomes null, without a
// sign.
TEST(JsonWriter, InfinityAndNotANumberReadBack) {
    Object object;
    object["up"] = INFINITY;
    object["down"] = -INFINITY;
    object["nan"] = std::nan("");
    object["after"] = 1;
    const std::string text = Write(object);

    Object read;
    ASSERT_NO_THROW(Reader::Read(read, text)) << text;
    EXPECT_EQ(INFINITY, read["up"].CastTo<Number>().Value());
    EXPECT_EQ(-INFINITY, read["down"].CastTo<Number>().Value());
    EXPECT_NO_THROW(read["nan"].CastTo<Null>());
    EXPECT_EQ(1.0, read["after"].CastTo<Number>().Value());

    // Still fixed notation with six decimals, one value per line.
    const std::string up = WriteNumber(INFINITY);
    EXPECT_EQ(310u + 7u, up.size());
    EXPECT_EQ("1" + std::string(309, '0') + ".000000", up);
    EXPECT_EQ("-" + up, WriteNumber(-INFINITY));
    EXPECT_EQ("null", WriteNumber(-std::nan("")));
}

TEST(JsonWriter, NamesWithQuotesAndBackslashesRoundTrip) {
    Object object;
    object["quote\"name"] = "v\"1";
    object["back\\slash\\"] = 2;
    object["line\nname\t"] = UnknownElement();
    std::string text = Write(object);

    Object read;
    Reader::Read(read, text);
    // Equal text on a second write shows that names, values and their order all survived.
    EXPECT_EQ(Write(read), text);
}

TEST(JsonWriter, LongStringsKeepEveryByte) {
    // Escapes before, inside and after runs of eight plain bytes, in texts
    // long enough to be written in runs.
    std::string text;
    // Every eleventh byte is one of seven characters that need an escape: i = 11 picks index 4, a
    // line feed. The others run from 1 to 255, so no zero byte occurs.
    for (int i = 0; i < 600; ++i)
        text += (i % 11 == 0) ? "\"\\\b\f\n\r\t"[i % 7] : static_cast<char>(1 + (i * 37) % 255);
    Object object;
    object[text] = text;
    // Ends in a backslash, which must be doubled or it would escape the closing quote.
    object["tail"] = text + "\\";
    const std::string written = Write(object);
    // Only the layout's own line feeds and tabs are raw.
    EXPECT_EQ(3, std::count(written.begin(), written.end(), '\n'));
    // One tab for each of the two members.
    EXPECT_EQ(2, std::count(written.begin(), written.end(), '\t'));
    for (char c : {'\b', '\f', '\r'}) EXPECT_EQ(0, std::count(written.begin(), written.end(), c));

    Object read;
    Reader::Read(read, written);
    EXPECT_EQ(Write(read), written);
}

// Pieces of every size, up to several times the writer's own buffer, land
// at every offset of it; the text is the one composed piece by piece here.
TEST(JsonWriter, LargeTextsKeepEveryPieceInOrder) {
    Object object;
    // The reference is to the array inside object, so the inserts below fill object itself.
    Array& strings = object["strings"].ConvertTo<Array>();
    std::string expected = "prefix{\n\t\"strings\" : [\n";
    for (size_t i = 0; i < 300; ++i) {
        // Sizes run from 0 to 19982, and neighbours differ in their letter, so a swapped or lost
        // piece shows.
        const std::string text(i * 97 % 20000, static_cast<char>('a' + i % 26));
        strings.Insert(text);
        expected += "\t\t\"" + text + (i + 1 < 300 ? "\",\n" : "\"\n");
    }
    expected += "\t],\n\t\"n\" : 1.500000\n}";
    object["n"] = 1.5;
    std::string written = "prefix";
    Writer::Write(object, written);
    // Prints only the first differing offset; EXPECT_EQ would dump texts of about 2.5 million
    // bytes.
    EXPECT_TRUE(written == expected)
        << "the texts first differ at "
        << std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first - written.begin();
}

TEST(JsonWriter, ReadWriteIsStableUnderAGermanLocale) {
    TestSupport::TempDir locales;
    std::string command = "localedef -i de_DE -f UTF-8 " + locales.Path() + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE";
    // Must be set before setlocale, which looks for the new locale there.
    TestSupport::ScopedEnv locpath("LOCPATH", locales.Path().c_str());
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE locale unavailable";

    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    EXPECT_STREQ("1,5", probe);  // the locale is really in effect

    Object read;
    Reader::Read(read, "{\"n\":1.5, \"e\":2.5e2}");
    EXPECT_EQ(1.5, read["n"].CastTo<Number>().Value());
    EXPECT_EQ(250.0, read["e"].CastTo<Number>().Value());
    EXPECT_EQ("{\n\t\"n\" : 1.500000,\n\t\"e\" : 250.000000\n}", Write(read));

    // The locale belongs to the process and would leak into later tests. The checks above do not
    // stop on a failure, so a failed one still gets here.
    std::setlocale(LC_ALL, "C");
}
