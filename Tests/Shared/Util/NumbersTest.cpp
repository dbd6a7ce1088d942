/*
 * Checks the number and text conversions and the OSVersion type against fixed examples. The
 * conversions are tested in both directions: lenient parsing that yields 0 where no number starts,
 * and formatting either into a returned string or into a caller's buffer. OSVersion is tested for
 * its field order and for describing the running system, where the expected name comes from
 * /etc/os-release.
 */
#include <gtest/gtest.h>

#include <string>

#include "Shared/Shared/Util/Numbers.h"
#include "Shared/Shared/Util/OSVersion.h"

using Shared::OSVersion;

TEST(SharedNumbers, TextToNumber) {
    EXPECT_EQ(12, Shared::ToInt("12abc"));
    EXPECT_EQ(0, Shared::ToInt("abc"));
    EXPECT_EQ(-7, Shared::ToInt(std::string("  \t-7 ")));
    EXPECT_EQ(21, Shared::ToInt(Tarnwell::String::CoreString("21st")));
    EXPECT_EQ(0, Shared::ToInt(static_cast<const char*>(nullptr)));
    EXPECT_EQ(-5000000000LL, Shared::ToInt64("-5000000000"));
    EXPECT_EQ(42, Shared::ToInt64(std::string("+42")));

    EXPECT_EQ(255u, Shared::HexToUInt64("ff"));
    EXPECT_EQ(31u, Shared::HexToUInt64("0x1F"));
    EXPECT_EQ(0u, Shared::HexToUInt64(""));
    EXPECT_EQ(0xdeadbeefcafef00dULL, Shared::HexToUInt64(Tarnwell::String::CoreString("DEADbeefCAFEf00d")));
    EXPECT_EQ(0x12034u, Shared::HexToUInt64("12g34"));                            // a non-digit counts as 0
    EXPECT_EQ(0xffffffffffffffffULL, Shared::HexToUInt64("12ffffffffffffffff"));  // only the last 16 count
}

TEST(SharedNumbers, NumberToText) {
    EXPECT_EQ("3.00", Shared::ToString(3.0));
    EXPECT_EQ("0.50", Shared::ToString(0.5));
    EXPECT_EQ("1234.57", Shared::ToString(1234.5678));
    EXPECT_EQ("-0.25", Shared::ToString(-0.25));
    // In full, 1e300 with two decimals has 301 digits, a point and two more, 304 characters.
    EXPECT_EQ(99u, Shared::ToString(1e300).size());  // cut at its buffer
    EXPECT_EQ("ff", Shared::ToHexString(255));
    EXPECT_EQ("ffffffffffffffff", Shared::ToHexString(~0ULL));
    EXPECT_EQ("-9223372036854775808", Shared::ToString(static_cast<int64_t>(INT64_MIN)));

    const struct {
        int64_t value;
        const char* text;
    } thousands[] = {{1234567, "1,234,567"},
                     {-123456, "-123,456"},
                     {999, "999"},
                     {-999, "-999"},
                     {1000, "1,000"},
                     {0, "0"},
                     {INT64_MIN, "-9,223,372,036,854,775,808"}};
    // INT64_MIN has no positive counterpart in int64_t, so grouping its digits cannot rest on
    // plain negation; the last row covers that, and -123456 shows that no comma follows the sign.
    for (const auto& c : thousands) EXPECT_EQ(c.text, Shared::ToStringWithThousands(c.value));
}

TEST(SharedNumbers, BufferFormsWriteOnlyWhenTheTextFits) {
    char buffer[8] = "xxxxxxx";
    // The size counts the closing null: ff needs 3 bytes, so 3 succeeds here and 2 is refused
    // below with the buffer untouched.
    EXPECT_EQ(buffer, Shared::ToHexString(255, buffer, 3));
    EXPECT_STREQ("ff", buffer);
    char tight[8] = "xxxxxxx";
    EXPECT_EQ(nullptr, Shared::ToHexString(255, tight, 2));
    EXPECT_STREQ("xxxxxxx", tight);
    EXPECT_EQ(nullptr, Shared::ToString(int64_t(12345), tight, 5));
    EXPECT_STREQ("12345", Shared::ToString(int64_t(12345), buffer, 6));
    EXPECT_STREQ("1.50", Shared::ToString(1.5, buffer, 5));
}

TEST(SharedOSVersion, CompareOrdersFieldsWithTheFourthLast) {
    OSVersion v1058(10, 5, 8, 0, 0, 0);
    EXPECT_EQ(-1, OSVersion::Compare(v1058, OSVersion(10, 5, 8, 1, 0, 0)));
    EXPECT_EQ(1, OSVersion::Compare(OSVersion(10, 6, 0, 0, 0, 0), OSVersion(10, 5, 8, 9, 0, 0)));
    // The fifth argument is compared before the fourth: 1 against 0 there decides, though the
    // fourth is 0 against 5.
    EXPECT_EQ(1, OSVersion::Compare(OSVersion(10, 5, 8, 0, 1, 0), OSVersion(10, 5, 8, 5, 0, 0)));
    EXPECT_EQ(0, OSVersion::Compare(v1058, OSVersion(10, 5, 8, 0, 0, 0)));
    EXPECT_EQ(-1, OSVersion::Compare(OSVersion(-1, 0, 0, 0, 0, 0), OSVersion()));
    EXPECT_TRUE(v1058 < OSVersion(10, 5, 9, 0, 0, 0));
    EXPECT_TRUE(v1058 <= v1058);
    EXPECT_TRUE(OSVersion(11, 0, 0, 0, 0, 0) > v1058);
    EXPECT_TRUE(v1058 >= OSVersion(10, 5, 7, 9, 9, 9));

    OSVersion cleared = v1058;
    cleared.Clear();
    EXPECT_EQ(0, OSVersion::Compare(cleared, OSVersion()));
}

TEST(SharedOSVersion, CurrentSystemFromOsRelease) {
    OSVersion current;
    current.GetCurrent();
    EXPECT_EQ(0, current.fourth + current.spMajor + current.spMinor);

    // The shell sources the file, so quotes around the values are removed as the format intends;
    // echo still prints a line when a variable is unset.
    FILE* pipe = popen(". /etc/os-release; echo \"$NAME\"; echo \"$VERSION_ID\"", "r");
    ASSERT_NE(nullptr, pipe);
    char name[256] = {}, versionId[64] = {};
    ASSERT_NE(nullptr, fgets(name, sizeof(name), pipe));
    ASSERT_NE(nullptr, fgets(versionId, sizeof(versionId), pipe));
    pclose(pipe);
    std::string expectedName(name, strcspn(name, "\n"));
    // Some systems have no numeric VERSION_ID, and then the major number is left unchecked.
    if (versionId[0] >= '0' && versionId[0] <= '9') {
        EXPECT_EQ(atoi(versionId), current.major);
    }

    std::string text = current.ToString();
    char numbers[64];
    snprintf(numbers, sizeof(numbers), " %d.%d.%d", current.major, current.minor, current.revision);
    EXPECT_EQ(expectedName + numbers, text);
    EXPECT_EQ(text, OSVersion::CurrentString());
    // ToString takes the name from the running system and the numbers from the object, so a 10.6.8
    // gets the local name too.
    EXPECT_EQ(expectedName + " 10.6.8", OSVersion(10, 6, 8, 0, 0, 0).ToString());
}
