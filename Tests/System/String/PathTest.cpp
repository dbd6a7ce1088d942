// Path texts: join, split, extensions, separators; both '/' and '\\' count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tarnwell/Sys/String/Path.h"

namespace S = Tarnwell::String;

TEST(Path, JoinTable) {
    struct Case {
        const char* directory;
        const char* name;
        int size;
        const char* expected;
    };
    // The first separator in the directory sets the style for the whole result, which is why
    // "a/b\\c" and "d\\e" give "a/b/c/d/e". Leading separators of the name are dropped, and an
    // empty or null directory adds no separator. With size 4, "/dir" is first cut to "/di", then
    // its last character gives way to the separator, giving "/d/".
    const Case cases[] = {
        {"a\\b", "/c/d", 64, "a\\b\\c\\d"},
        {"/Users/x/", "file", 64, "/Users/x/file"},
        {"", "file", 64, "file"},
        {nullptr, "file", 64, "file"},
        {"/a", nullptr, 64, "/a/"},
        {"a/b\\c", "d\\e", 64, "a/b/c/d/e"},
        {"/dir", "//name", 64, "/dir/name"},
        {"/dir", "name", 6, "/dir/"},
        {"/dir", "name", 4, "/d/"},  // the separator takes the last character's place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.directory ? c.directory : "(null)") + " + " + (c.name ? c.name : "(null)"));
        char dst[64];
        std::memset(dst, '#', sizeof dst);
        EXPECT_EQ(S::JoinPath(dst, c.size, c.directory, c.name), dst);
        EXPECT_STREQ(dst, c.expected);
        // The byte just past the stated size must keep its filler; at size 64 there is no such
        // byte inside the array.
        if (c.size < 64) {
            EXPECT_EQ(dst[c.size], '#');
        }
    }
    char untouched[2] = {'x', 'y'};
    S::JoinPath(untouched, 0, "a", "b");
    EXPECT_EQ(untouched[0], 'x');
}

TEST(Path, SplitTable) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    // The directory part keeps its closing separator, so joining both parts again gives the
    // original text.
    const Case cases[] = {
        {"/a/b.txt", "/a/", "b.txt"}, {"b.txt", "", "b.txt"}, {"c:\\x\\y", "c:\\x\\", "y"},
        {"/a/", "/a/", ""},           {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        char dir[16], name[16];
        S::SplitPath(c.path, dir, sizeof dir, name, sizeof name);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(name, c.name);
    }
    char dir[4], name[3];
    // Each part is cut to its own buffer: "/abc/" to three characters and "defg" to two.
    S::SplitPath("/abc/defg", dir, sizeof dir, name, sizeof name);
    EXPECT_STREQ(dir, "/ab");
    EXPECT_STREQ(name, "de");
    // A null directory buffer of size 0 skips that part and still yields the name.
    S::SplitPath("/abc/defg", nullptr, 0, name, sizeof name);
    EXPECT_STREQ(name, "de");
}

TEST(Path, NamesAndExtensions) {
    const char* p = "/dir.d/file";
    EXPECT_STREQ(S::GetExtension(p), "");
    // A missing extension gives a pointer to the path's own terminator, and the dot in "dir.d"
    // does not count because a separator follows it.
    EXPECT_EQ(S::GetExtension(p), p + std::strlen(p));
    EXPECT_STREQ(S::GetExtension("archive.tar.gz"), "gz");
    EXPECT_STREQ(S::FindExtension("archive.tar.gz"), ".gz");
    EXPECT_STREQ(S::FindExtensionAt("a\\b.c\\d.e", 1), "e");
    EXPECT_STREQ(S::GetExtension(nullptr), "");
    EXPECT_STREQ(S::GetFileName("a/b\\c"), "c");
    EXPECT_STREQ(S::GetFileName("plain"), "plain");
    // The cast selects the overload for constant text; a bare nullptr would fit the one for
    // writable text as well.
    EXPECT_STREQ(S::GetFileName(static_cast<const char*>(nullptr)), "");
    char mutablePath[] = "x/y";
    // The name points into the path that was passed in, so this write changes the path itself.
    char* name = S::GetFileName(mutablePath);
    *name = 'z';
    EXPECT_STREQ(mutablePath, "x/z");
}

TEST(Path, Separators) {
    EXPECT_EQ(S::FirstSeparatorOf("a\\b/c"), '\\');
    EXPECT_EQ(S::FirstSeparatorOf("abc"), '/');
    EXPECT_EQ(S::FirstSeparatorOf(nullptr), '/');
    char buf[8];
    std::string backslashed = "a\\b\\c";
    S::ToForwardSlashes(backslashed);
    EXPECT_EQ(backslashed, "a/b/c");
    char same[] = "x\\y/z\\w";
    // Source and destination may be the same buffer, since the conversion keeps the length.
    EXPECT_STREQ(S::UnifySeparators(same, same, sizeof same), "x\\y\\z\\w");
    EXPECT_EQ(S::UnifySeparators("a", nullptr, 4), nullptr);
    EXPECT_STREQ(S::UnifySeparators("a/b", buf, 1), "");

    struct Case {
        const char* path;
        int size;
        char separator;
        const char* expected;
    };
    // A separator of 0 means the path's own first separator, or '/' if it has none. A closing
    // separator is not doubled but is changed to the requested kind. In "abc" with size 4 the
    // buffer is full, so 'c' is replaced; with size 1 the text is left alone.
    const Case cases[] = {
        {"", 2, 0, "/"},        {"a\\b", 16, 0, "a\\b\\"}, {"a/b/", 16, 0, "a/b/"}, {"a/b\\", 16, '/', "a/b/"},
        {"abc", 4, '/', "ab/"}, {"abc", 1, '/', "abc"},
    };
    for (const Case& c : cases) {
        char path[16];
        std::strcpy(path, c.path);
        S::AddTrailingSeparator(path, c.size, c.separator);
        EXPECT_STREQ(path, c.expected) << c.path;
    }
}
