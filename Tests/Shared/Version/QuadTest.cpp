/*
 * Checks the small value types and helpers under the version look-ups: four-part versions, codes
 * of up to four characters, component records, the fixed locale lists and a pattern match that
 * yields two numbers. Most cases sit at a border, such as unset parts, short codes, high bytes or
 * groups that took no part in a match. Records are ordered by their two codes alone, which lets a
 * record with any path and version serve as a search key.
 */
#include <gtest/gtest.h>

#include "Shared/Shared/Version/ComponentRecord.h"
#include "Shared/Shared/Version/LocaleList.h"
#include "Shared/Shared/Version/MatchTwoNumbers.h"
#include "Shared/Shared/Version/ProductCode.h"
#include "Shared/Shared/Version/Quad.h"

namespace {

using Version::ProductCode;

// A text gives all four parts or none: "1.2.3.-4" does not keep 1.2.3 but leaves four times -1.
// Text after the fourth number is passed over, as in "2.0.1.9999 build".
TEST(QuadTest, FromStringNeedsFourNonNegativeNumbers) {
    struct Case {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"1.2.3", "-1.-1.-1.-1"},
        {"1.2.3.-4", "-1.-1.-1.-1"},
        // -1 is the unset mark, never a part a text may give.
        {"1.2.3.-1", "-1.-1.-1.-1"},
        {"-1.2.3.4", "-1.-1.-1.-1"},
        {"2.0.1.9999 build", "2.0.1.9999"},
        {"", "-1.-1.-1.-1"},
        {nullptr, "-1.-1.-1.-1"},
        {"0.0.0.0", "0.0.0.0"},
        {"a.b.c.d", "-1.-1.-1.-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Quad::FromString(c.text).ToString(), c.parsed) << (c.text ? c.text : "null");
    EXPECT_FALSE(Quad().IsValid());
    EXPECT_TRUE(Quad(0, 0, 0, 0).IsValid());
    // One unset part makes the whole version invalid.
    EXPECT_FALSE(Quad(1, 2, 3, -1).IsValid());
}

TEST(QuadTest, ComparesPartByPartWithUnsetFirst) {
    // The first part that differs decides: 1 against 0 settles it, and the larger parts behind are
    // not weighed.
    EXPECT_GT(Quad(1, 0, 0, 0), Quad(0, 9, 9, 9999));
    // The third parts are -1 and 0, so an unset part sorts below a zero.
    EXPECT_LT(Quad(1, 2, -1, -1), Quad(1, 2, 0, 0));
    EXPECT_LT(Quad(1, 2, 0, 0), Quad(1, 2, 0, 1));
    EXPECT_EQ(Quad(), Quad());
    EXPECT_EQ(Quad().Compare(Quad()), 0);
    EXPECT_EQ(Quad(1, 2, 3, 4).Compare(Quad(1, 2, 3, 3)), 1);
    EXPECT_LE(Quad(3, 1, 0, 0), Quad(3, 1, 0, 0));
    EXPECT_GE(Quad(3, 1, 0, 0), Quad(3, 1, 0, 0));
    EXPECT_NE(Quad(3, 1, 0, 0), Quad(3, 1, 0, 1));

    Quad q;
    q.SetAll(7);
    q.Part(3) = 8;
    Quad copy;
    EXPECT_EQ(q.CopyTo(&copy), &copy);
    EXPECT_EQ(copy.ToString(), "7.7.7.8");
    // A null target is allowed and comes back as null, so the result tells whether a copy was
    // made.
    EXPECT_EQ(q.CopyTo(nullptr), nullptr);
}

TEST(ProductCodeTest, ShortCodesArePaddedWithZeros) {
    ProductCode nd;
    nd.SetString("ND");
    EXPECT_EQ(nd.Chars()[0], 'N');
    EXPECT_EQ(nd.Chars()[1], 'D');
    EXPECT_EQ(nd.Chars()[2], 0);
    EXPECT_EQ(nd.Chars()[3], 0);
    EXPECT_EQ(nd.ToString(), "ND");
    EXPECT_TRUE(nd.Equals(ProductCode("ND")));
    EXPECT_FALSE(nd.Equals(ProductCode("NDB")));
    EXPECT_TRUE(nd.EqualsText("ND"));
    // Looser than Equals: the text may run on past a short code's own characters, so "NDB" passes
    // for ND. Five characters are too many, and "N" lacks the D.
    EXPECT_TRUE(nd.EqualsText("NDB"));
    EXPECT_FALSE(nd.EqualsText("NDBCD"));
    EXPECT_FALSE(nd.EqualsText("N"));

    ProductCode agnt("Agnt");
    // The first character is the highest byte: A is 41, g 67, n 6e and t 74 in hex.
    EXPECT_EQ(agnt.ToNumber(), 0x41676e74u);
    EXPECT_TRUE(agnt.EqualsText("Agnt"));
    EXPECT_FALSE(agnt.EqualsText("Agn"));
    ProductCode mac("Mac");
    EXPECT_TRUE(mac.EqualsText("Macs"));

    // Ordered by the numeric value read unsigned; a high byte is negative as a
    // signed character but still sorts above.
    ProductCode high(
        std::string("\xF0"
                    "abc"));
    // Unsigned, F0 is 240 against 65 for "A". Read as signed it would be -16 and turn the order
    // round.
    EXPECT_TRUE(agnt.Less(high));
    EXPECT_FALSE(high.Less(agnt));
    EXPECT_EQ(high.ToNumber(), 0xF0616263u);
}

TEST(ComponentRecordTest, OrderedByProgramThenComponentOnly) {
    Version::ComponentRecord a(ProductCode("Agnt"), ProductCode("Game"), "/x", "1.0.0.0");
    Version::ComponentRecord b(ProductCode("Agnt"), ProductCode("Mac"), "/a", "0");
    Version::ComponentRecord c(ProductCode("CLNT"), ProductCode("Game"), "", "");
    // The path and version of a sort after those of b, so this order can come from the components
    // alone: Game before Mac.
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    Version::ComponentRecord sameKey(ProductCode("Agnt"), ProductCode("Game"), "/other", "9");
    // Neither is less than the other, so an ordered map holds them as one key.
    EXPECT_FALSE(a < sameKey);
    EXPECT_FALSE(sameKey < a);

    Version::ComponentRecordList list;
    list.PushBack(a);
    list.PushBack(c);
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_EQ(list[1].program.ToString(), "CLNT");
    list.Clear();
    EXPECT_TRUE(list.Empty());
}

TEST(LocaleListTest, FixedListsInOrder) {
    const auto& full = Version::GetLocaleList();
    ASSERT_EQ(full.size(), 14u);
    EXPECT_EQ(full.front().ToString(), "enUS");
    EXPECT_EQ(full[8].ToString(), "jaJP");
    EXPECT_EQ(full.back().ToString(), "zhTW");
    const auto& shortList = Version::GetShortLocaleList();
    ASSERT_EQ(shortList.size(), 12u);
    // Index 8 is jaJP in the full list, so an index into one list does not fit the other.
    EXPECT_EQ(shortList[8].ToString(), "ptPT");
    // The same object comes back on a second call, not a fresh copy.
    EXPECT_EQ(&full, &Version::GetLocaleList());
}

TEST(MatchTwoNumbersTest, TakesTheFirstTwoGroups) {
    struct Case {
        const char* pattern;
        const char* subject;
        bool matched;
        int first, second;
    } cases[] = {
        {"patch-(\\d+)-to-(\\d+)\\.kvr", "Game-PATCH-1200-to-1300.KVR", true, 1200, 1300},
        {"^(\\d+)", "77abc", true, 77, -5},    // no second group: unchanged
        {"(a)?(\\d+)", "123", true, -5, 123},  // group 1 took no part
        {"(x+)", "yxx", true, 0, -5},          // no leading digits: 0
        {"(\\d+)", "none", false, -5, -5},
        {"(unclosed", "unclosed", false, -5, -5},
    };
    for (const Case& c : cases) {
        // -5 is a number no case produces, so finding it afterwards proves the output was not
        // written. The first case also shows that letter case is ignored and that a match may
        // start inside the subject.
        int first = -5, second = -5;
        EXPECT_EQ(Version::MatchTwoNumbers(c.pattern, c.subject, &first, &second), c.matched) << c.pattern;
        EXPECT_EQ(first, c.first) << c.pattern;
        EXPECT_EQ(second, c.second) << c.pattern;
    }
    // Either output may be null when the caller wants just the yes or no.
    EXPECT_TRUE(Version::MatchTwoNumbers("(\\d)(\\d)", "12", nullptr, nullptr));
}

}  // namespace
