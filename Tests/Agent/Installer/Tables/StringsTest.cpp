/*
 * Pins down the text helpers the installer builds on: splitting, path separators, printf-style
 * formatting, localized messages and argument slots. The plain helpers are called directly, while
 * the localization and argument tests derive from CleanInstaller because they write to tables
 * reached through global accessors. Formatting is tested in layers: Format::Conversions judges a
 * format and lists its conversions, and the localized cases expect a translation to be used when
 * its conversions agree with those of its key, with the bracketed key as the fallback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

TEST(InstallerStrings, FieldsAndSplits) {
    EXPECT_EQ(InstallerGetField("a,b", ',', 0), "a");
    EXPECT_EQ(InstallerGetField("a,b", ',', 1), "b");
    // An index past the last field gives "", the same as an empty field, so the result alone can't
    // tell the two apart.
    EXPECT_EQ(InstallerGetField("a,b", ',', 2), "");
    EXPECT_EQ(InstallerGetField("a,,b", ',', 1), "");
    EXPECT_EQ(InstallerGetField("a,,b", ',', 2), "b");
    std::vector<std::string> out{"keep"};
    // Splitting appends to the vector and drops empty pieces. ",a,,b," adds a and b, and the
    // returned 3 matches the vector's size afterwards, "keep" included.
    EXPECT_EQ(InstallerSplitString(",a,,b,", ',', out), 3);
    EXPECT_EQ(out, (std::vector<std::string>{"keep", "a", "b"}));
}

TEST(InstallerStrings, PathsAndSeparators) {
    struct Case {
        std::string got, want;
    };
    // These are variables because InstallerEnsureTrailingSeparator edits its argument in place as
    // well as returning it.
    std::string a = "C:\\x/y", b = "/dir", c = "dir", d = "\\a\\";
    // Braced initialisers run in order, so the row that copies a sees it after the call above it.
    // The separator added follows the path: one with a backslash gets a backslash, "/dir" and
    // "dir" get a slash. InstallerReplaceAll goes left to right and doesn't rescan what it put in,
    // so "xax" ends as "xaax" instead of growing without end. Escaping twice escapes the ampersand
    // again.
    const Case cases[] = {
        {InstallerEnsureTrailingChar("", '/'), "/"},
        {InstallerEnsureTrailingChar("a/", '/'), "a/"},
        {InstallerEnsureTrailingSeparator(a), "C:\\x/y\\"},
        {a, "C:\\x/y\\"},
        {InstallerEnsureTrailingSeparator(b), "/dir/"},
        {InstallerEnsureTrailingSeparator(c), "dir/"},
        {InstallerEnsureTrailingSeparator(d), "\\a\\"},
        {InstallerStripTrailingSeparators("a/b//"), "a/b"},
        {InstallerStripTrailingSeparators("/"), ""},
        {InstallerStripTrailingSeparators("a\\/"), "a"},
        {InstallerReplaceAll("aaa", "aa", "b"), "ba"},
        {InstallerReplaceAll("xax", "a", "aa"), "xaax"},
        {InstallerToSlashes("a\\b\\c"), "a/b/c"},
        {InstallerToBackslashes("/a/b"), "\\a\\b"},
        {InstallerToUpper("aBc1\xe9"), "ABC1\xe9"},
        {InstallerEscapeXML("\"a&b<c>'"), "&quot;a&amp;b&lt;c&gt;'"},
        {InstallerEscapeXML(InstallerEscapeXML("&")), "&amp;amp;"},
        {InstallerGetDiskName("rel/path"), "<unknown>"},
        {InstallerGetDiskName("\\Users\\x"), "/"},
        {InstallerGetParentPath("/a/b/c.txt"), "\\a\\b\\"},
        {InstallerGetParentPath("name"), ""},
    };
    for (const Case& t : cases) EXPECT_EQ(t.got, t.want);
}

TEST(InstallerStrings, MakeFormattedStringIsBounded) {
    const char* wide = "%I64d-%s";  // the compiler reads "I" as glibc's digits flag
    // The value needs more than 32 bits, so it comes out whole only if %I64d is read as a 64-bit
    // conversion.
    EXPECT_EQ(MakeFormattedString(wide, 1234567890123LL, "x"), "1234567890123-x");
    // Of 5000 characters 4095 remain: longer output is cut, not refused.
    EXPECT_EQ(MakeFormattedString("%s", std::string(5000, 'a').c_str()).size(), 4095u);
}

// In these tests a key doubles as the fallback format, which is why keys carry conversions such as
// %s.
class LocalizedFormat : public InstallerTest::CleanInstaller {
protected:
    void Localize(const char* key, const char* value) { GetInstallerLocalization().Set(key, value); }
};

TEST_F(LocalizedFormat, MissingKeysShowInAngleBracketsAndStillFormat) {
    EXPECT_EQ(InstallerFormatLocalized("{InstallSuccessful}"), "<InstallSuccessful>");
    // The conversions inside the missing key stay in the text, so the three %s still take A, B and
    // C.
    EXPECT_EQ(InstallerFormatLocalized("{Installing%sTo%sOn%s}", "A", "B", "C"), "<InstallingAToBOnC>");
    Localize("Installing%sTo%sOn%s", "Installing %s to %s on %s.");
    Localize("Nested", "{Other}");
    EXPECT_EQ(InstallerFormatLocalized("{Installing%sTo%sOn%s} (x)", "A", "B", "C"), "Installing A to B on C. (x)");
    // Expansion is a single pass: the value "{Other}" is put out as it stands and not looked up in
    // turn.
    EXPECT_EQ(InstallerFormatLocalized("{Nested}"), "{Other}");
    // The inserted values are never expanded.
    EXPECT_EQ(InstallerFormatLocalized("%s", "{Nested}"), "{Nested}");
}

TEST_F(LocalizedFormat, HostileValuesFallBackToTheKey) {
    struct Case {
        const char* key;
        const char* value;
    };
    // Used as a printf format, an extra %s would read an argument nobody passed, a swapped %s
    // would take the integer 5 for a pointer, and %n would write to memory. Each value must
    // therefore be dropped as a whole, not repaired.
    const Case hostile[] = {
        {"Installing%sTo%sOn%s", "Installing %s to %s on %s from %s."},  // an extra %s
        {"Error%dOpening%s", "Error %s while opening %d"},               // swapped types
        {"CouldntOpenFile%s", "Could not open %s%n"},                    // %n
        {"Width%d", "%*d"},                                              // a star
        {"Two%s%s", "%2$s %1$s"},                                        // positions
        {"Short%s", "%hs"},                                              // a length we refuse
    };
    for (const Case& c : hostile) Localize(c.key, c.value);
    EXPECT_EQ(InstallerFormatLocalized("{Installing%sTo%sOn%s}", "A", "B", "C"), "<InstallingAToBOnC>");
    EXPECT_EQ(InstallerFormatLocalized("{Error%dOpening%s}", 5, "P"), "<Error5OpeningP>");
    // The fallback replaces the entry inside the braces; the text around it, here "!", is kept.
    EXPECT_EQ(InstallerFormatLocalized("{CouldntOpenFile%s}!", "P"), "<CouldntOpenFileP>!");
    EXPECT_EQ(InstallerFormatLocalized("{Width%d}", 7), "<Width7>");
    EXPECT_EQ(InstallerFormatLocalized("{Two%s%s}", "a", "b"), "<Twoab>");
    EXPECT_EQ(InstallerFormatLocalized("{Short%s}", "a"), "<Shorta>");
}

TEST_F(LocalizedFormat, MatchingSequencesWithFlagsAreAccepted) {
    Localize("Size%lld", "%'lld");  // a flag outside the safe set is refused
    // Flags, width and precision may differ from the key as long as the sequence is still d, then
    // s. 7 is padded to five columns on the left side, "abcdef" is cut to "abc" and set right in
    // ten, and %% takes no argument.
    Localize("Got%d%s", "%-5d|%10.3s|%%");
    Localize("%.1fMB", "%.1f MB");
    EXPECT_EQ(InstallerFormatLocalized("{Size%lld}", 12LL), "<Size12>");
    EXPECT_EQ(InstallerFormatLocalized("{Got%d%s}", 7, "abcdef"), "7    |       abc|%");
    // The flag turns a size of 0 into "--"; without it 0 goes through the MB format like other
    // sizes.
    EXPECT_EQ(InstallerFormatSize(0, true), "--");
    EXPECT_EQ(InstallerFormatSize(0, false), "0.0 MB");
    // The unit is chosen from the byte count before rounding: 999.999999 MB rounds to 1000.0 but
    // stays in MB. One byte more switches to GB, whose key isn't set here and so shows in
    // brackets.
    EXPECT_EQ(InstallerFormatSize(999999999ULL, false), "1000.0 MB");
    EXPECT_EQ(InstallerFormatSize(1000000000ULL, false), "<1.0GB>");
}

TEST_F(LocalizedFormat, PrettyNamesAreNotFormatted) {
    // The lone percent sign would be a broken conversion in a format, so getting it back unchanged
    // shows that the name is a plain lookup.
    Localize("Pretty_enUS", "English 100%");
    EXPECT_EQ(InstallerGetPrettyName("enUS"), "English 100%");
    EXPECT_EQ(InstallerGetPrettyName("frFR"), "<Pretty_frFR>");
}

TEST(FormatConversions, SafeSetOnly) {
    struct Case {
        const char* format;
        bool ok;
        std::vector<std::string> conversions;
    };
    // Conversions are reported in a common form without flags, width or precision: %i becomes d,
    // %I64u becomes llu, %-08.3f becomes f. Two formats can then be compared by the arguments they
    // take. %% adds nothing to the list.
    const Case cases[] = {
        {"plain %% text", true, {}},
        {"%d %i %u %s %c %x", true, {"d", "d", "u", "s", "c", "x"}},
        {"%lld %I64u %ld %-08.3f %e %G", true, {"lld", "llu", "ld", "f", "e", "g"}},
        {"%n", false, {}},
        {"%*d", false, {}},
        {"%1$s", false, {}},
        {"%p", false, {}},
        {"%hhd", false, {}},
        {"%ls", false, {}},
        {"trailing %", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(Format::Conversions(c.format, got), c.ok) << c.format;
        // After a refusal the content of got is left open, so callers shouldn't rely on it.
        if (c.ok) {
            EXPECT_EQ(got, c.conversions) << c.format;
        }
    }
}

TEST(FormatTexts, ConvertsEachTextToItsDirective) {
    std::string out;
    // The arguments arrive as text and each is converted for its directive: "7" through %03d gives
    // 007, "1.5" through %.2f gives 1.50.
    EXPECT_TRUE(Format::FormatTexts("%s=%03d %.2f %lld%%", {"a", "7", "1.5", "-9"}, out));
    EXPECT_EQ(out, "a=007 1.50 -9%");
    // Too few texts for the directives is a failure, not an empty insertion.
    EXPECT_FALSE(Format::FormatTexts("%s %s", {"a"}, out));
    EXPECT_FALSE(Format::FormatTexts("%n", {"a"}, out));
    EXPECT_EQ(Format::FormatOneString("Copying %s", "x"), "Copying x");
    // A %d, or a second %s, gives the format back unchanged instead of a partly filled text.
    EXPECT_EQ(Format::FormatOneString("Copying %d", "x"), "Copying %d");
    EXPECT_EQ(Format::FormatOneString("Copying %s %s", "x"), "Copying %s %s");
}

class Arguments : public InstallerTest::CleanInstaller {};

TEST_F(Arguments, SlotsAndTheRepeatableList) {
    EXPECT_STREQ(InstallerGetArgument(ArgInstallPath), "");
    // The slot keeps the last value, while the list collects every one in the order given.
    for (const char* v : {"one", "two", "three"}) InstallerSetArgument(v, ArgPatchArchive);
    EXPECT_STREQ(InstallerGetArgument(ArgPatchArchive), "three");
    EXPECT_EQ(InstallerGetArgumentList(), (std::vector<std::string>{"one", "two", "three"}));
    // IsOn asks whether the slot was set, not what it says: "0" counts as on.
    InstallerSetArgument("0", ArgNonDestructive);
    EXPECT_TRUE(GetInstallerArguments().IsOn(ArgNonDestructive));
    EXPECT_FALSE(GetInstallerArguments().IsOn(ArgReadOnlyTargets));
    // 0 and 38 lie outside the slots: writing there is dropped and reading gives "", not null.
    // kArgumentCount itself is a valid slot, as the check below shows.
    InstallerSetArgument("x", 0);
    InstallerSetArgument("x", 38);
    EXPECT_STREQ(InstallerGetArgument(0), "");
    EXPECT_STREQ(InstallerGetArgument(38), "");
    InstallerSetArgument("last", kArgumentCount);
    EXPECT_STREQ(InstallerGetArgument(kArgumentCount), "last");
    InstallerClearArguments();
    EXPECT_STREQ(InstallerGetArgument(ArgPatchArchive), "");
    EXPECT_TRUE(InstallerGetArgumentList().empty());
}

}  // namespace
