/*
 * Checks how OSVersion orders its six fields and how it describes the running system. The
 * comparisons run against fixed versions. The system test reads the name and version from
 * /etc/os-release through a shell, then builds the text it expects from that name and the numbers
 * GetCurrent filled in.
 */
#include <gtest/gtest.h>

#include <string>

#include "Shared/Shared/Util/OSVersion.h"

using Shared::OSVersion;

TEST(SharedOSVersion, CompareOrdersFieldsWithTheFourthLast) {
    OSVersion v1058(10, 5, 8, 0, 0, 0);
    EXPECT_EQ(-1, OSVersion::Compare(v1058, OSVersion(10, 5, 8, 1, 0, 0)));
    EXPECT_EQ(1, OSVersion::Compare(OSVersion(10, 6, 0, 0, 0, 0), OSVersion(10, 5, 8, 9, 0, 0)));
    EXPECT_EQ(1, OSVersion::Compare(OSVersion(10, 5, 8, 0, 1, 0), OSVersion(10, 5, 8, 5, 0, 0)));
    EXPECT_EQ(0, OSVersion::Compare(v1058, OSVersion(10, 5, 8, 0, 0, 0)));
    EXPECT_EQ(-1, OSVersion::Compare(OSVersion(-1, 0, 0, 0, 0, 0), OSVersion()));
    EXPECT_TRUE(v1058 < OSVersion(10, 5, 9, 0, 0, 0));
    EXPECT_TRUE(v1058 <= v1058);
    EXPECT_TRUE(OSVersion(11, 0, 0, 0, 0, 0) > v1058);
    // 8 against 7 in the third field settles it, so the nines behind it carry no weight.
    EXPECT_TRUE(v1058 >= OSVersion(10, 5, 7, 9, 9, 9));

    OSVersion cleared = v1058;
    // Clear must bring back a state that Compare calls equal to a default-built object.
    cleared.Clear();
    EXPECT_EQ(0, OSVersion::Compare(cleared, OSVersion()));
}

TEST(SharedOSVersion, CurrentSystemFromOsRelease) {
    OSVersion current;
    current.GetCurrent();
    EXPECT_EQ(0, current.fourth + current.spMajor + current.spMinor);

    FILE* pipe = popen(". /etc/os-release; echo \"$NAME\"; echo \"$VERSION_ID\"", "r");
    ASSERT_NE(nullptr, pipe);
    char name[256] = {}, versionId[64] = {};
    ASSERT_NE(nullptr, fgets(name, sizeof(name), pipe));
    ASSERT_NE(nullptr, fgets(versionId, sizeof(versionId), pipe));
    pclose(pipe);
    // fgets keeps the line break, which must go before the name is joined with the numbers.
    std::string expectedName(name, strcspn(name, "\n"));
    if (versionId[0] >= '0' && versionId[0] <= '9') {
        EXPECT_EQ(atoi(versionId), current.major);
    }

    std::string text = current.ToString();
    char numbers[64];
    snprintf(numbers, sizeof(numbers), " %d.%d.%d", current.major, current.minor, current.revision);
    EXPECT_EQ(expectedName + numbers, text);
    EXPECT_EQ(text, OSVersion::CurrentString());
    EXPECT_EQ(expectedName + " 10.6.8", OSVersion(10, 6, 8, 0, 0, 0).ToString());
}
