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
    EXPECT_EQ(S::Copy(buf, "abcdefghij", 4), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(S::Copy(buf, nullptr, 8), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(S::Copy(nullptr, "a", 8), 0);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(S::Copy(buf, "a", 0), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(S::CopyToEnd(buf, "abcdef", 4), buf + 3);
    EXPECT_EQ(S::CopyToEnd(buf, "abc", 0), buf);
}

TEST(StringAppend, BoundsAndUnterminatedDestination) {
    char buf[6] = "ab";
    EXPECT_EQ(S::Append(buf, "cdefgh", sizeof buf), 5);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(S::Append(buf, nullptr, sizeof buf), 5);
    char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(S::Append(full, "q", sizeof full), 4);
    EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);
    EXPECT_EQ(S::Append(nullptr, "q", 4), 0);
    EXPECT_EQ(S::Append(buf, "q", 0), 0);
}

TEST(StringCompare, NullOrderingAndCase) {
    EXPECT_EQ(S::Compare(nullptr, nullptr), 0);
    EXPECT_EQ(S::Compare(nullptr, "a"), -1);
    EXPECT_EQ(S::Compare("a", nullptr), 1);
    EXPECT_LT(S::Compare("a", "b"), 0);
    EXPECT_EQ(S::CompareNoCase("ABC", "abc"), 0);
    EXPECT_EQ(S::CompareN("abcX", "abcY", 3), 0);
    EXPECT_EQ(S::CompareNoCaseN("ABcX", "abCY", 3), 0);
    EXPECT_FALSE(S::Equals(nullptr, nullptr));
    EXPECT_FALSE(S::EqualsNoCase("a", nullptr));
    EXPECT_TRUE(S::EqualsNoCase("Readme", "README"));
    EXPECT_TRUE(S::EqualsN("abcd", "abce", 3));
    EXPECT_FALSE(S::EqualsNoCaseN("abcd", "abce", 4));
    // Equal ignoring case: the lower-case text sorts first.
    EXPECT_EQ(S::CompareNoCaseOrdered("abc", "ABC", 10), -1);
    EXPECT_EQ(S::CompareNoCaseOrdered("ABC", "abc", 10), 1);
    EXPECT_EQ(S::CompareNoCaseOrdered("abc", "abd", 10), -1);
    EXPECT_EQ(S::CompareNoCaseOrdered("ab", "abc", 10), -1);
    EXPECT_EQ(S::CompareNoCaseOrdered("abX", "ABy", 2), -1);
    EXPECT_EQ(S::CompareNoCaseOrdered("same", "same", 10), 0);
}

TEST(StringCompare, ContainerOrderOfKeys) {
    std::map<const char*, int, S::CStringLess> m;
    std::string a = "beta", b = "alpha";
    m[a.c_str()] = 1;
    m[b.c_str()] = 2;
    m["beta"] = 3;  // another pointer, same text: same key
    EXPECT_EQ(m.size(), 2u);
    EXPECT_STREQ(m.begin()->first, "alpha");
    EXPECT_TRUE(S::CStringLess()(nullptr, "a"));
    EXPECT_FALSE(S::CStringLess()("a", nullptr));
    EXPECT_TRUE(S::CStringLessNoCase()(std::string("ALPHA"), "beta"));
    EXPECT_FALSE(S::CStringEqual()(nullptr, nullptr));
    EXPECT_TRUE(S::CStringEqual()(std::string("x"), "x"));
}

TEST(StringFind, CharactersAndSets) {
    const char* s = "a/b\\c/d";
    EXPECT_EQ(S::FindChar(s, '/', 100), s + 1);
    EXPECT_EQ(S::FindChar(s, '/', 1), nullptr);
    EXPECT_EQ(S::FindLastChar(s, '/', 100), s + 5);
    EXPECT_EQ(S::FindLastChar(s, '/', 5), s + 1);
    EXPECT_EQ(S::FindChar(s, '\0', 100), nullptr);
    EXPECT_EQ(S::FindChar(nullptr, 'a', 100), nullptr);
    EXPECT_EQ(S::FindCharNoCase("xAbA", 'a', 100), std::strchr("xAbA", 'A'));
    const char* t = "xAbA";
    EXPECT_EQ(S::FindLastCharNoCase(t, 'a', 100), t + 3);
    EXPECT_EQ(S::FindFirstOf(s, "\\/", 100), s + 1);
    EXPECT_EQ(S::FindFirstOf(s, "", 100), nullptr);
    EXPECT_EQ(S::FindFirstOf(s, "/", 0), nullptr);
    const char* sp = "  \tword";
    EXPECT_EQ(S::SkipAnyOf(sp, " \t", 100), sp + 3);
    EXPECT_EQ(S::SkipAnyOf(sp, " \t", 2), sp);  // all examined characters are in the set
    EXPECT_EQ(S::SkipAnyOf(sp, nullptr, 100), sp);
}

TEST(StringFind, PatternsWordsAndLimits) {
    const char* s = "xabc abc";
    EXPECT_EQ(S::Find(s, "abc", 100), s + 1);
    EXPECT_EQ(S::Find(s, "abc", 3), nullptr);  // must start within n - len + 1 positions
    EXPECT_EQ(S::Find(s, "abc", 4), s + 1);
    EXPECT_EQ(S::Find(s, "", 100), s);
    EXPECT_EQ(S::Find(nullptr, "a", 100), nullptr);
    EXPECT_EQ(S::FindNoCase("xABC", "abc", 100), std::strstr("xABC", "ABC"));
    EXPECT_EQ(S::FindWord(s, "abc", 100), s + 5);
    const char* w = "_abc-abcd ABC";
    EXPECT_EQ(S::FindWord(w, "abc", 100), nullptr);
    EXPECT_EQ(S::FindWordNoCase(w, "abc", 100), w + 10);
    // The rejected candidate overlaps the whole word that follows it.
    const char* o = "aaa aa";
    EXPECT_EQ(S::FindWord(o, "aa", 100), o + 4);
    const char* l = "abcabcab";
    EXPECT_EQ(S::FindLast(l, "abc", 100), l + 3);
    EXPECT_EQ(S::FindLast(l, "abc", 5), l);  // wholly within the first 5 characters
    EXPECT_EQ(S::FindLastNoCase("ABCabc", "abc", 100), std::strstr("ABCabc", "abc"));
    EXPECT_EQ(S::FindLast(l, "abcabcabX", 100), nullptr);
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
        EXPECT_EQ(dst[c.size < 64 ? c.size : 63], c.size < 64 ? '#' : dst[63]);  // nothing past size
    }
    char dst[4];
    EXPECT_EQ(S::Replace(nullptr, dst, 4, "a", "b", true, false), nullptr);
    const char* src = "abc";
    EXPECT_EQ(S::ReplaceAll(src, nullptr, 4, "a", "b"), src);
    EXPECT_STREQ(S::ReplaceAll("a.b.c", dst, sizeof dst, ".", ""), "abc");
}

TEST(StringWildcard, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"Readme.TXT", "*.txt", true},
        {"a", "*A", true},
        {"ab", "a", false},
        {"a*", "a\\*", true},
        {"ab", "a\\*", false},
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"abc", "a?c", true},
        {"abc", "a**c", true},
        {"abcbd", "a*b?", true},
        {"abcbd", "a*bx", false},
        {"x\\", "x\\", true},  // a backslash at the end is a literal backslash
        {"a?", "a\\?", true},
        {"ab", "a\\?", false},
        {"mississippi", "*sip*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*x*", false},
        {"data.kvr", "*.*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::WildcardMatch(c.text, c.pattern), c.match) << c.text << " vs " << c.pattern;
}

TEST(StringPack, TwoPassesGiveTheSameOffsets) {
    const char* names[] = {"alpha", nullptr, "", "omega"};
    std::size_t size = 0;
    for (const char* n : names) S::PackString(nullptr, &size, n);
    EXPECT_EQ(size, 6u + 1u + 6u);
    std::string pool(size, '#');
    std::size_t offset = 0;
    const char* packed[4];
    for (int i = 0; i < 4; ++i) packed[i] = S::PackString(&pool[0], &offset, names[i]);
    EXPECT_EQ(offset, size);
    EXPECT_EQ(packed[0], pool.data());
    EXPECT_EQ(packed[1], nullptr);
    EXPECT_STREQ(packed[3], "omega");
    EXPECT_EQ(packed[3], pool.data() + 7);
    std::size_t none = 0;
    EXPECT_EQ(S::PackString(nullptr, &none, names[0]), names[0]);
}

TEST(StringCase, InPlaceAndDuplicate) {
    char s[] = "MiXeD 1_x";
    S::ToLower(s);
    EXPECT_STREQ(s, "mixed 1_x");
    S::ToUpper(s);
    EXPECT_STREQ(s, "MIXED 1_X");
    S::ToUpper(nullptr);
    char* d = S::Duplicate("copy");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "copy");
    free(d);
    EXPECT_EQ(S::Duplicate(nullptr), nullptr);
    EXPECT_EQ(S::Length(nullptr), 0u);
}
