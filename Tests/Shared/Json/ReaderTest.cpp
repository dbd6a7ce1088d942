/*
 * Feeds JSON text held in memory to Reader::Read and checks either the tree of values it builds or
 * the exception it throws. Failing texts sit in tables of Failure and go through FailsWith, which
 * compares message, line and offset exactly; good texts mostly go through Read, which hands back a
 * fresh object. A ScanException for a faulty token wins over a ParseException for tokens in a
 * wrong order or a repeated name, wherever in the text the two stand. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "Shared/Json/Reader.h"

using namespace json;

namespace {

// A text that must not read, with the exact diagnostics it must give. The pointers are borrowed,
// so strings built at run time have to outlive the call to FailsWith.
struct Failure {
    const char* text;
    const char* message;
    unsigned line;
    unsigned offset;
};

// Runs the reader and reports the failure's message and its 0-based
// position (the token's beginning for a parse error).
testing::AssertionResult FailsWith(const Failure& expected) {
    Object object;
    std::string message;
    Reader::Location where;
    // Just the reader's two exception types are caught; another one leaves the function and gtest
    // counts the test as failed.
    try {
        Reader::Read(object, expected.text);
        return testing::AssertionFailure() << "read succeeded";
    } catch (const Reader::ScanException& e) {
        // A scan fault carries the place where scanning stopped: for {"a":nul that is offset 8,
        // the end of the text, not 5 where the word starts.
        message = e.what();
        where = e.m_location;
    } catch (const Reader::ParseException& e) {
        // A parse fault points at the offending token's first byte: in {"a":1 "b":2} that is
        // offset 7, the quote before b. When the tokens run out there is none to point at, and the
        // cases expect 0:0.
        message = e.what();
        where = e.m_tokenBegin;
    }
    if (message != expected.message || where.line != expected.line || where.lineOffset != expected.offset)
        return testing::AssertionFailure() << "got \"" << message << "\" at " << where.line << ":" << where.lineOffset;
    return testing::AssertionSuccess();
}

// Starts from an empty object, since Reader::Read adds to what an object holds and refuses a name
// already there. Faults pass through to the caller as exceptions.
Object Read(const std::string& text) {
    Object object;
    Reader::Read(object, text);
    return object;
}

}  // namespace

TEST(JsonReader, MalformedTextFailsWithMessageAndPosition) {
    const Failure cases[] = {
        {"", "Unexpected End of token stream", 0, 0},
        {" \t\r\n\v\f ", "Unexpected End of token stream", 0, 0},
        {"[1]", "Unexpected token: [", 0, 0},
        {"\"top\"", "Unexpected token: top", 0, 0},
        {"5", "Unexpected token: 5", 0, 0},
        {"{\"a\":1,}", "Unexpected token: }", 0, 7},
        {"{\"a\":1 \"b\":2}", "Unexpected token: b", 0, 7},
        {"{\"a\":", "Unexpected end of token stream", 0, 0},
        {"{\"a\":1", "Unexpected End of token stream", 0, 0},
        {"{", "Unexpected End of token stream", 0, 0},
        {"{\"a\" 1}", "Unexpected token: 1", 0, 5},
        {"{1:2}", "Unexpected token: 1", 0, 1},
        {"{\"a\":}", "Unexpected token: }", 0, 5},
        {"{\"a\":[1,]}", "Unexpected token: ]", 0, 8},
        {"{\"a\":[1 2]}", "Unexpected token: 2", 0, 8},
        {"{\"a\":1}{\"b\":2}", "Expected End of token stream; found {", 0, 7},
        {"{\"a\":1,\"a\":2}", "Duplicate object member token: a", 0, 7},
        {"{\"a\":1-2}", "Unexpected character in NUMBER token: 1-2", 0, 5},
        {"{\"a\":1e}", "Unexpected character in NUMBER token: 1e", 0, 5},
        {"{\"a\":-}", "Unexpected character in NUMBER token: -", 0, 5},
        {"{\"a\":1.2.3}", "Unexpected character in NUMBER token: 1.2.3", 0, 5},
        {"{\"a\":.5}", "Unexpected character in stream: .", 0, 5},
        {"{\"a\":+1}", "Unexpected character in stream: +", 0, 5},
        {"{\"a\":\"\\u0041\"}", "Unrecognized escape sequence found in string: \\u", 0, 8},
        {"{\"a\":True}", "Unexpected character in stream: T", 0, 5},
        {"{\"a\":nul", "Expected string: null", 0, 8},
        {"{\"a\":tru", "Expected string: true", 0, 8},
        {"{\"a\":fals}", "Expected string: false", 0, 10},
        {"{\"a\":trueX}", "Unexpected character in stream: X", 0, 9},
        {"{\"a\":\"abc", "Expected string: \"", 0, 9},
        {"{\"a\":\"\\", "Expected string: \"", 0, 7},
        {"{\n\"a\":1,\n    }", "Unexpected token: }", 2, 4},
        {"{\"a\":\"x\ny\" \"b\"}", "Unexpected token: b", 1, 3},
        {"{\r\n\"a\" @", "Unexpected character in stream: @", 1, 4},
        // A fault in a token anywhere outranks a fault in their order.
        {"{\"a\":1,} @", "Unexpected character in stream: @", 0, 9},
        {"{\"a\":1}{\"b\":2}\nx", "Unexpected character in stream: x", 1, 0},
        {"{\"a\":1-2, \"b\":\"\\u\"}", "Unrecognized escape sequence found in string: \\u", 0, 17},
        {"{\"a\":1,\"a\":2, \"b\":tru}", "Expected string: true", 0, 22},
        {"{\"o\":{\"a\":1,\"b\":2,\"a\":3}}", "Duplicate object member token: a", 0, 18},
        {"{\"o\":[{\"a\":{}, \"a\":[]}]}", "Duplicate object member token: a", 0, 15},
        // Nested names compare as the strings they stand for.
        {"{\"o\":{\"a\\/b\":1,\"a/b\":2}}", "Duplicate object member token: a/b", 0, 15},
        {"{\"o\":{\"\":1,\"\":2}}", "Duplicate object member token: ", 0, 11},
        {"{\"o\":{\"abcdefgh\":1,\"abcdefgx\":2,\"abcdefgh\":3}}", "Duplicate object member token: abcdefgh", 0, 32},
        {"{\"o\":{\"abcdefghij\":1,\"abcdefghik\":2,\"abcdefghij\":3}}", "Duplicate object member token: abcdefghij", 0,
         36},
        {"{\"a\":1,                    }", "Unexpected token: }", 0, 27},
        {"{\"a\":\"a long string without its closing quote", "Expected string: \"", 0, 45},
    };
    // EXPECT_TRUE goes on after a miss, so one run lists every case that fails.
    for (const Failure& c : cases) EXPECT_TRUE(FailsWith(c)) << "text: " << c.text;
}

TEST(JsonReader, ReadsEveryKindInOrder) {
    Object object = Read(
        "{ \"s\" : \"a\\\"b\\/c\\\\d\\b\\f\\n\\r\\t\", \"n\": -12.5, \"t\": true, \"f\": false,\n"
        "  \"z\": null, \"arr\": [1, \"x\", [], {}], \"o\": {\"k\": {\"deep\": []}} }");
    EXPECT_EQ("a\"b/c\\d\b\f\n\r\t", object["s"].CastTo<String>().Value());
    EXPECT_EQ(-12.5, object["n"].CastTo<Number>().Value());
    EXPECT_TRUE(object["t"].CastTo<Boolean>().Value());
    EXPECT_FALSE(object["f"].CastTo<Boolean>().Value());
    // A Null has no value to compare, so a cast that does not throw is the whole check.
    EXPECT_NO_THROW(object["z"].CastTo<Null>());
    const Array& arr = object["arr"].CastTo<Array>();
    // Stops on a wrong size, because Begin()[1] and Begin()[3] below would reach past a shorter
    // array.
    ASSERT_EQ(4u, arr.Size());
    EXPECT_EQ("x", arr.Begin()[1].CastTo<String>().Value());
    EXPECT_TRUE(arr.Begin()[3].CastTo<Object>().Empty());
    EXPECT_TRUE(object["o"].CastTo<Object>()["k"].CastTo<Object>()["deep"].CastTo<Array>().Empty());

    const char* order[] = {"s", "n", "t", "f", "z", "arr", "o"};
    size_t i = 0;
    // Members come out in the order of the text. The lookups above name members that exist, so
    // subscripting added none that would push i past the seven names.
    for (const Object::Member& member : object) EXPECT_EQ(order[i++], member.name);
}

// The reader takes more than strict JSON does: 01 and 1. both read as 1. A leading dot or plus is
// still refused, as the malformed cases show.
TEST(JsonReader, NumbersFollowTheCLibraryRules) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"-0.5", -0.5}, {"1e3", 1000}, {"1E+3", 1000}, {"01", 1}, {"1.", 1}, {"2410", 2410}, {"1e-2", 0.01}};
    for (const auto& c : cases) {
        Object object = Read(std::string("{\"v\":") + c.text + "}");
        EXPECT_EQ(c.value, object["v"].CastTo<Number>().Value()) << c.text;
    }
    // Bit for bit what strtod gives, whether or not the number is short.
    const char* texts[] = {"0.1",     "0.001003",         "7919.000000",        "-0.000000",
                           "-0",      "123456789012345",  "1234567890.12345",   "1234567890123456",
                           "12.50e1", "9007199254740993", "0.0000000000000001", "0.30000000000000004",
                           "-1.5e-7", "5e-324",           "99999.999999999"};
    for (const char* text : texts) {
        const double value = Read(std::string("{\"v\":") + text + "}")["v"].CastTo<Number>().Value();
        const double expected = std::strtod(text, nullptr);
        // Comparing bytes tells -0 from 0, which == would not. 9007199254740993 is 2^53 + 1, which
        // a double cannot hold, so the reader has to round it as strtod does, to 9007199254740992.
        EXPECT_EQ(0, std::memcmp(&value, &expected, sizeof value)) << text;
    }
    // Numbers out of range are no fault: too large gives infinity, too small gives zero.
    EXPECT_TRUE(std::isinf(Read("{\"v\":1e999}")["v"].CastTo<Number>().Value()));
    EXPECT_EQ(0.0, Read("{\"v\":1e-999}")["v"].CastTo<Number>().Value());
}

// The colon after a name with any white space around it, and names,
// numbers and white space that run up to the text's last byte.
TEST(JsonReader, TokensAroundTheColonAndAtTheTextsEnd) {
    for (const char* text : {"{\"a\":1}", "{\"a\" :1}", "{\"a\"  :1}", "{\"a\"\t:1}", "{\"a\"\n: 1}", "{\"a\" : 1 }"})
        EXPECT_EQ(1.0, Read(text)["a"].CastTo<Number>().Value()) << text;
    // 1. is a complete number, so {"a":1. fails for its missing brace. 1.5e is not, and is
    // reported at its beginning, offset 5, ahead of the missing brace.
    const Failure cases[] = {
        {"{\"a\"", "Unexpected End of token stream", 0, 0},
        {"{\"a\" ", "Unexpected End of token stream", 0, 0},
        {"{\"a\" :", "Unexpected end of token stream", 0, 0},
        {"{\"a\" x", "Unexpected character in stream: x", 0, 5},
        {"{\"a\" ;1}", "Unexpected character in stream: ;", 0, 5},
        {"{\"a\" \"b\"}", "Unexpected token: b", 0, 5},
        {"{\"a\" :}", "Unexpected token: }", 0, 6},
        {"{\"a\":: 1}", "Unexpected token: :", 0, 5},
        {"{\"a\" : @", "Unexpected character in stream: @", 0, 7},
        {"{\"a\":12", "Unexpected End of token stream", 0, 0},
        {"{\"a\":1.", "Unexpected End of token stream", 0, 0},
        {"{\"a\":1.5e", "Unexpected character in NUMBER token: 1.5e", 0, 5},
        {"{\"a\":1        ", "Unexpected End of token stream", 0, 0},
    };
    for (const Failure& c : cases) EXPECT_TRUE(FailsWith(c)) << "text: " << c.text;
}

// Objects after the first in an array are read with the names the one
// before had at the same places; each still reads the names it holds.
TEST(JsonReader, SiblingObjectsReadTheNamesTheyHold) {
    // The name at a given place grows, shrinks or gains an escape against the object before: ab
    // becomes abc, cd becomes c, then c becomes cd/ spelled with a backslash. The long names have
    // 14, 15 and 16 characters. The last object nests the same names again, once in swapped order.
    const Object whole = Read(
        "{\"o\":[{\"ab\":1,\"cd\":2},{\"ab\":1,\"cd\":2},{\"abc\":1,\"c\":2},{\"a\":1,\"cd\\/\":2},"
        "{\"ab\\\"\":1,\"cd\\\\\":2},{ \"ab\" :1,\n\"cd\"\t:2},{\"abcdefghijklmn\":1,\"abcdefghijklmno\":2},"
        "{\"abcdefghijklmn\":1,\"abcdefghijklmnop\":2},{\"ab\":{\"ab\":1,\"cd\":2},\"cd\":[{\"cd\":1,\"ab\":2}]}]}");
    const char* names[][2] = {{"ab", "cd"},
                              {"ab", "cd"},
                              {"abc", "c"},
                              {"a", "cd/"},
                              {"ab\"", "cd\\"},
                              {"ab", "cd"},
                              {"abcdefghijklmn", "abcdefghijklmno"},
                              {"abcdefghijklmn", "abcdefghijklmnop"},
                              {"ab", "cd"}};
    const Array& objects = whole["o"].CastTo<Array>();
    // names is indexed by position in the array, so a different count must end the test before the
    // loop.
    ASSERT_EQ(std::size(names), objects.Size());
    size_t at = 0;
    for (const UnknownElement& element : objects) {
        const Object& object = element.CastTo<Object>();
        // With exactly two members, Begin and the one before End cover both; on an empty object
        // neither could be read.
        ASSERT_EQ(2u, object.Size()) << at;
        EXPECT_EQ(names[at][0], object.Begin()->name) << at;
        EXPECT_EQ(names[at][1], std::prev(object.End())->name) << at;
        ++at;
    }
    // In the first text the second object repeats its own a where the object before had b; the
    // repeat starts at offset 27. The next two stop just after and just before a closing quote,
    // which turns a parse fault into a scan fault.
    const Failure cases[] = {
        {"{\"o\":[{\"a\":1,\"b\":2},{\"a\":1,\"a\":2}]}", "Duplicate object member token: a", 0, 27},
        {"{\"o\":[{\"ab\":1},{\"ab\"", "Unexpected End of token stream", 0, 0},
        {"{\"o\":[{\"ab\":1},{\"ab", "Expected string: \"", 0, 19},
        {"{\"o\":[{\"ab\":1},{\"ab\\x\":1}]}", "Unrecognized escape sequence found in string: \\x", 0, 21},
    };
    for (const Failure& c : cases) EXPECT_TRUE(FailsWith(c)) << "text: " << c.text;
}

TEST(JsonReader, StringsAndWhiteSpaceOfEveryLengthReadWhole) {
    // Lengths 0 to 39 cross several multiples of 8 and 16, so a reader that takes bytes in blocks
    // meets full and partial ones.
    for (size_t length = 0; length < 40; ++length) {
        const std::string plain(length, 'x');
        const std::string space(length, length % 2 ? '\t' : ' ');
        for (size_t at = 0; at <= length; ++at) {
            // Puts an escaped quote at every place in the name: length 3 and at 1 give x\"xx,
            // which must read as x"xx.
            const std::string text = plain.substr(0, at) + "\\\"" + plain.substr(at);
            Object object =
                Read("{" + space + "\"" + text + "\"" + space + ":" + space + "\"" + plain + "\"\n" + space + "}");
            ASSERT_EQ(1u, object.Size());
            EXPECT_EQ(plain, object.Begin()->element.CastTo<String>().Value());
            EXPECT_EQ(plain.substr(0, at) + "\"" + plain.substr(at), object.Begin()->name) << length << " " << at;
        }
    }
}

// Plain names of every length, at the top and nested, the last one ending
// right before the end of the text, where fewer than 16 bytes follow it.
TEST(JsonReader, PlainNamesOfEveryLengthReadWholeUpToTheEndOfTheText) {
    for (size_t length = 0; length < 40; ++length) {
        const std::string name(length, 'n');
        // The suffixes keep the names within one object distinct even at length 0, where the outer
        // ones are x and the empty name and the inner ones the empty name and y.
        const Object whole = Read("{\"" + name + "x\":{\"" + name + "\":1,\"" + name + "y\":2},\"" + name + "\":3}");
        ASSERT_EQ(2u, whole.Size());
        EXPECT_EQ(name + "x", whole.Begin()->name);
        EXPECT_EQ(name, std::prev(whole.End())->name);
        EXPECT_EQ(3.0, whole[name].CastTo<Number>().Value());
        const Object& inner = whole[name + "x"].CastTo<Object>();
        ASSERT_EQ(2u, inner.Size());
        EXPECT_EQ(name, inner.Begin()->name) << length;
        EXPECT_EQ(2.0, inner[name + "y"].CastTo<Number>().Value());
    }
}

TEST(JsonReader, LargeNestedObjectsRejectDuplicatesWherever) {
    // Sizes just below, at and above 16, then far beyond it. Repeating the first or the last name
    // catches a check that looks at only one end of the members.
    for (int count : {15, 16, 17, 40, 9000}) {
        for (int repeated : {0, count - 1}) {
            std::string text = "{\"o\":{";
            for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            // Taken before the repeated name is added, so it is the offset of that name's opening
            // quote. For count 15 it is 6 + 10 * 7 + 5 * 9 = 121.
            const unsigned offset = static_cast<unsigned>(text.size());
            text += "\"k" + std::to_string(repeated) + "\":0}}";
            const std::string message = "Duplicate object member token: k" + std::to_string(repeated);
            EXPECT_TRUE(FailsWith({text.c_str(), message.c_str(), 0, offset})) << count << " " << repeated;

            // Turns the opening quote into "new, so k0 becomes newk0 and the same text reads
            // without a duplicate.
            text.replace(offset, 1, "\"new");
            const Object whole = Read(text);
            const Object& read = whole["o"].CastTo<Object>();
            ASSERT_EQ(size_t(count + 1), read.Size());
            EXPECT_EQ(count - 1.0, read["k" + std::to_string(count - 1)].CastTo<Number>().Value());
            EXPECT_EQ("newk" + std::to_string(repeated), std::prev(read.End())->name);
        }
    }
}

// A name written with an escape is the same name as its plain text, short
// or long, whichever comes first.
TEST(JsonReader, EscapedAndPlainSpellingsOfANameAreDuplicates) {
    // Names are compared after decoding, and the fault points at the second spelling. The long
    // names have 14 and 15 characters once decoded.
    const Failure cases[] = {
        {"{\"o\":{\"a/\":1,\"a\\/\":2}}", "Duplicate object member token: a/", 0, 13},
        {"{\"o\":{\"a\\/\":1,\"a/\":2}}", "Duplicate object member token: a/", 0, 14},
        {"{\"o\":{\"abcdefghijklm/\":1,\"abcdefghijklm\\/\":2}}", "Duplicate object member token: abcdefghijklm/", 0,
         25},
        {"{\"o\":{\"abcdefghijklmn/\":1,\"abcdefghijklmn\\/\":2}}", "Duplicate object member token: abcdefghijklmn/", 0,
         26},
    };
    for (const Failure& c : cases) EXPECT_TRUE(FailsWith(c)) << c.text;
}

TEST(JsonReader, NestedNamesThatShareABeginningAreDifferentMembers) {
    // abcdefghij and abcdefghik differ only in their tenth character, so comparing the first eight
    // bytes would not tell them apart; a, ab and abc differ only in where they end.
    const Object whole =
        Read("{\"o\":{\"ab\":1,\"abc\":2,\"a\":3,\"abcdefghij\":4,\"abcdefghik\":5,\"a\\/\":6,\"a/b\":7}}");
    const Object& read = whole["o"].CastTo<Object>();
    const char* names[] = {"ab", "abc", "a", "abcdefghij", "abcdefghik", "a/", "a/b"};
    ASSERT_EQ(std::size(names), read.Size());
    double value = 1;
    for (const char* name : names) EXPECT_EQ(value++, read[name].CastTo<Number>().Value()) << name;
}

TEST(JsonReader, StringsKeepRawBytesAndLineFeeds) {
    // Raw control bytes are taken without an escape, and a lone \xe9 is not valid UTF-8: strings
    // pass through as bytes, with no check of their encoding.
    Object object = Read("{\"a\":\"line\nnext\t\x01\xe9\"}");
    EXPECT_EQ("line\nnext\t\x01\xe9", object["a"].CastTo<String>().Value());
}

TEST(JsonReader, AppendsToAnObjectAndKeepsMembersReadBeforeAFailure) {
    Object object;
    object["old"] = 1;
    Reader::Read(object, "{\"new\":2}");
    ASSERT_EQ(2u, object.Size());

    // Members go in as they are parsed: fresh is added before old turns out to be a duplicate of a
    // member held since before the read. The object then has old, new and fresh, and old keeps its
    // 1.
    EXPECT_THROW(Reader::Read(object, "{\"fresh\":3, \"old\":4}"), Reader::ParseException);
    EXPECT_EQ(3u, object.Size());
    EXPECT_EQ(3.0, object["fresh"].CastTo<Number>().Value());
    EXPECT_EQ(1.0, object["old"].CastTo<Number>().Value());
}

TEST(JsonReader, AFaultInATokenLeavesTheObjectAsItWas) {
    Object object;
    object["old"] = 1;
    std::string text = "{";
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"last\":@}";
    // Unlike a parse fault, a scan fault behind 100 good members leaves none of them in the
    // object.
    EXPECT_THROW(Reader::Read(object, text), Reader::ScanException);
    ASSERT_EQ(1u, object.Size());
    EXPECT_EQ(object.End(), object.Find("k50"));

    // Still whole: the same names read cleanly afterwards.
    text.replace(text.size() - 2, 1, "2");
    // The replaced byte was the @, two from the end. One old member, 100 numbered ones and last
    // make 102.
    Reader::Read(object, text);
    EXPECT_EQ(102u, object.Size());
    EXPECT_EQ(50.0, object["k50"].CastTo<Number>().Value());
}

TEST(JsonReader, DeepNestingFailsCleanly) {
    const unsigned limit = Reader::kMaxDepth;
    std::string fits = "{\"a\":" + std::string(limit, '[') + std::string(limit, ']') + "}";
    EXPECT_NO_THROW(Read(fits));

    std::string tooDeep = "{\"a\":" + std::string(limit + 1, '[') + std::string(limit + 1, ']') + "}";
    // Five bytes precede the brackets, so the first one beyond the limit stands at offset 5 +
    // limit.
    EXPECT_TRUE(FailsWith({tooDeep.c_str(), "Unexpected token: [", 0, 5 + limit}));

    // Far beyond any stack: fails the same way without recursing further.
    std::string hostile = "{\"a\":" + std::string(200000, '[');
    Object object;
    EXPECT_THROW(Reader::Read(object, hostile), Reader::ParseException);

    // The top-level object is not counted: it holds `limit` nested ones.
    std::string objects;
    // Runs limit + 2 times: the top-level object and limit + 1 nested ones, one too many. {"k": is
    // five bytes, so the refused brace is at 5 * (limit + 1).
    for (unsigned i = 0; i <= limit + 1; ++i) objects += "{\"k\":";
    objects += "1" + std::string(limit + 2, '}');
    EXPECT_TRUE(FailsWith({objects.c_str(), "Unexpected token: {", 0, 5 * (limit + 1)}));
    // Drops one level, five bytes in front and one closing brace behind, which leaves exactly
    // limit nested objects.
    objects.erase(0, 5);
    objects.pop_back();
    EXPECT_NO_THROW(Read(objects));
}

TEST(JsonReader, LoggableMessageHidesStringTokens) {
    try {
        Read("{\"a\":1 \"secret-token\":2}");
        // Without this a read that does not throw would skip the checks and pass.
        FAIL();
    } catch (const Reader::ParseException& e) {
        EXPECT_STREQ("Unexpected token: secret-token", e.what());
        // what() repeats a string token word for word, so text from the input would reach a log;
        // this form gives only its length. Punctuation, as below, stays visible.
        EXPECT_EQ("Unexpected token: <string of 12 bytes>", e.LoggableMessage());
    }
    try {
        Read("{\"a\":1,}");
        FAIL();
    } catch (const Reader::ParseException& e) {
        EXPECT_EQ("Unexpected token: }", e.LoggableMessage());
    }
}
