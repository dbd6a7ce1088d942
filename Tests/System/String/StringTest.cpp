// The bounded C-string operations: truncation and termination at the edges,
// null handling, searches, Replace, wildcard matching and the packer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Tarnwell/Sys/String/String.h"

namespace S = Tarnwell::String;

TEST(StringCopy, BoundsAndNulls) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(S::Copy(buf, "abc", 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    // The result is the number of characters stored, not the source length as with Format, so it
    // cannot reveal truncation by itself.
    EXPECT_EQ(S::Copy(buf, "abcdefghij", 4), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(S::Copy(buf, nullptr, 8), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(S::Copy(nullptr, "a", 8), 0);
    std::memset(buf, 'x', sizeof buf);
    // Size 0 leaves the buffer untouched, while a null source with a real size still empties it.
    EXPECT_EQ(S::Copy(buf, "a", 0), 0);
    EXPECT_EQ(buf[0], 'x');
}

TEST(StringAppend, BoundsAndUnterminatedDestination) {
    char buf[6] = "ab";
    // The size covers the whole buffer, not the space left: "ab" plus "cde" and the terminator
    // fill the six bytes. The result is the final length.
    EXPECT_EQ(S::Append(buf, "cdefgh", sizeof buf), 5);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(S::Append(buf, nullptr, sizeof buf), 5);
    char full[4] = {'w', 'x', 'y', 'z'};
    // With no terminator inside the four bytes, the scan stops at the size, returns it and appends
    // nothing.
    EXPECT_EQ(S::Append(full, "q", sizeof full), 4);
    EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);
    EXPECT_EQ(S::Append(nullptr, "q", 4), 0);
    EXPECT_EQ(S::Append(buf, "q", 0), 0);
}

TEST(StringCompare, EqualIgnoringCase) {
    EXPECT_FALSE(S::EqualsNoCase("a", nullptr));
    EXPECT_TRUE(S::EqualsNoCase("Readme", "README"));
    EXPECT_FALSE(S::EqualsNoCaseN("abcd", "abce", 4));
}

TEST(StringCompare, ContainerOrderOfKeys) {
    // The map stores bare pointers and orders them by text, so the strings behind the keys must
    // stay alive and unchanged while keys are compared.
    std::map<const char*, int, S::CStringLess> m;
    std::string a = "beta", b = "alpha";
    m[a.c_str()] = 1;
    m[b.c_str()] = 2;
    m["beta"] = 3;  // another pointer, same text: same key
    EXPECT_EQ(m.size(), 2u);
    EXPECT_STREQ(m.begin()->first, "alpha");
    // Null sorts before text, which gives the ordering a fixed place for it.
    EXPECT_TRUE(S::CStringLess()(nullptr, "a"));
    EXPECT_FALSE(S::CStringLess()("a", nullptr));
    EXPECT_TRUE(S::CStringLessNoCase()(std::string("ALPHA"), "beta"));
    // Two nulls are not equal under this functor, so a null key could not be found again in a hash
    // table that relies on it.
    EXPECT_FALSE(S::CStringEqual()(nullptr, nullptr));
    EXPECT_TRUE(S::CStringEqual()(std::string("x"), "x"));
}

TEST(StringFind, PatternsWordsAndLimits) {
    const char* s = "xabc abc";
    EXPECT_EQ(S::Find(s, "abc", 100), s + 1);
    // For n = 3 and a three-letter pattern there is one start position, index 0, and the match at
    // index 1 is missed. With n = 4 index 1 is reachable.
    EXPECT_EQ(S::Find(s, "abc", 3), nullptr);  // must start within n - len + 1 positions
    EXPECT_EQ(S::Find(s, "abc", 4), s + 1);
    EXPECT_EQ(S::Find(s, "", 100), s);
    EXPECT_EQ(S::Find(nullptr, "a", 100), nullptr);
    EXPECT_EQ(S::FindNoCase("xABC", "abc", 100), std::strstr("xABC", "ABC"));
    // The match at index 1 follows 'x' and is no whole word; the one at index 5 stands after a
    // space.
    EXPECT_EQ(S::FindWord(s, "abc", 100), s + 5);
    // An underscore counts as part of a word, which rules out index 1, and "abcd" runs on past the
    // pattern. A hyphen or space ends a word, so ignoring case finds "ABC" at index 10.
    const char* w = "_abc-abcd ABC";
    EXPECT_EQ(S::FindWord(w, "abc", 100), nullptr);
    EXPECT_EQ(S::FindWordNoCase(w, "abc", 100), w + 10);
    // The rejected candidate overlaps the whole word that follows it.
    const char* o = "aaa aa";
    // Index 0 fails because an 'a' follows and index 1 because an 'a' precedes, which leaves index
    // 4.
    EXPECT_EQ(S::FindWord(o, "aa", 100), o + 4);
}

TEST(StringReplace, Table) {
    struct Case {
        const char* src;
        int size;
        const char* find;
        const char* replacement;
        bool caseSensitive, wholeWord;
        const char* expected;
        bool resultIsDst;
    };
    // The returned pointer tells whether a replacement took place: dst if so, otherwise src. The
    // destination receives the text either way, cut to the size, so "none here" with size 4 leaves
    // "non" in dst while the result still points at the full source. A null replacement deletes
    // the match.
    const Case cases[] = {
        {"aXbX", 3, "X", "yy", true, false, "ay", true},  // the first replacement does not fit
        {"aXbX", 64, "X", "yy", true, false, "ayybyy", true},
        {"aXbX", 6, "X", "yy", true, false, "ayyby", true},  // the second only in part
        {"none here", 64, "X", "y", true, false, "none here", false},
        {"none here", 4, "X", "y", true, false, "non", false},
        {"aXbx", 64, "x", "-", false, false, "a-b-", true},
        {"cat catalog cat", 64, "cat", "dog", true, true, "dog catalog dog", true},
        {"%I64d and %I64u", 64, "%I64", "%ll", true, false, "%lld and %llu", true},
        {"abc", 64, "", "z", true, false, "abc", false},  // an empty search text matches nowhere
        {"abc", 64, "b", nullptr, true, false, "ac", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        char dst[64];
        std::memset(dst, '#', sizeof dst);
        const char* r = S::Replace(c.src, dst, c.size, c.find, c.replacement, c.caseSensitive, c.wholeWord);
        EXPECT_STREQ(dst, c.expected);
        EXPECT_EQ(r, c.resultIsDst ? dst : c.src);
        // At size 64 no byte lies past the limit, so the comparison is of dst[63] with itself.
        EXPECT_EQ(dst[c.size < 64 ? c.size : 63], c.size < 64 ? '#' : dst[63]);  // nothing past size
    }
    char dst[4];
    EXPECT_EQ(S::Replace(nullptr, dst, 4, "a", "b", true, false), nullptr);
}

TEST(StringDuplicate, CopiesAndNull) {
    char* d = S::Duplicate("copy");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "copy");
    // The copy belongs to the caller and comes from the C heap, so it is released with free, not
    // delete.
    free(d);
    EXPECT_EQ(S::Duplicate(nullptr), nullptr);
}
