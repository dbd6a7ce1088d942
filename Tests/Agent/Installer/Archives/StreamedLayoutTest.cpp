// The streamed target's partial-file length and trailer, and the progress
// share of a planned entry across cost classes and copy modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Agent/Installer/Archives/KVRTarget.h"
#include "Agent/Installer/Archives/StreamedLayout.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/FileTargets.h"

namespace {

using namespace Agent::Installer;

// The field has one bit per 16384-byte chunk, with chunks and bytes both rounded up. For
// 1000000000 bytes that is 61036 chunks and 7630 bytes, and the 24-byte trailer brings the length
// to 1000007654. With no data there is no field, but the trailer remains.
TEST(StreamedLayout, FileLengthIsDataFieldAndTrailer) {
    struct Case {
        std::uint64_t data, field, length;
    } cases[] = {
        {0, 0, 24},
        {1, 1, 26},
        {16384, 1, 16409},
        {16385, 1, 16410},
        {16384 * 8, 1, 131097},
        {16384 * 8 + 1, 2, 131099},
        {1000000000ull, 7630, 1000007654ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(StreamedBitfieldBytes(c.data), c.field);
        EXPECT_EQ(StreamedFileLength(c.data), c.length);
    }
    EXPECT_EQ(StreamedPreallocationLength(16384), 16408u);
    // Zero stays zero. Taking one byte off the full length would have given 23.
    EXPECT_EQ(StreamedPreallocationLength(0), 0u);
}

// With copy mode "false", 1000 of 4000 bytes give 0.25 x (0.2 / 1.5) x 300 = 10, while "TRUE"
// gives 75. The copy mode is text and its case does not matter. Rebaselining lowers the recompress
// factor from 7.5 to 1.
TEST(StreamedLayout, ProgressShareFollowsClassAndCopyMode) {
    ConflictResolution conflict;
    UninstallInfo uninstall;
    KVRTarget archive("/nowhere/a.kvr", 3, conflict, &uninstall, "");
    FileTarget files(conflict, &uninstall);
    struct Case {
        RepackTarget* target;
        std::int32_t costClass;
        const char* kvrCopy;
        bool rebaseline;
        std::uint32_t bytes;
        std::uint64_t planned;
        float expected;
    } cases[] = {
        // (bytes / planned) x (k / c) x weight on an archive target.
        {&archive, kCostRawCopy, "TRUE", false, 1000, 4000, 0.25f * 1.0f * 300.0f},
        {&archive, kCostRawCopy, "false", false, 1000, 4000, 0.25f * (0.2f / 1.5f) * 300.0f},
        {&archive, kCostRecompress, "true", false, 2000, 4000, 0.5f * 7.5f * 300.0f},
        {&archive, kCostRecompress, "true", true, 2000, 4000, 0.5f * 1.0f * 300.0f},
        {&archive, kCostZeroFill, "", false, 4000, 4000, (0.001f / 1.5f) * 300.0f},
        {&archive, kCostPatchOnly, "", false, 1000, 1000, (1.0f / 1.5f) * 300.0f},
        {&archive, kCostMarkPresent, "", false, 500, 1000, 0.5f * (1.0f / 1.5f) * 300.0f},
        {&archive, kCostRedMip, "true", false, 500, 1000, 0.5f * 5.0f * 300.0f},
        // A plain-file target is six times cheaper per byte.
        {&files, kCostPatchOnly, "", false, 1000, 1000, (1.0f / 1.5f) * 300.0f / 6.0f},
        // Nothing planned: no share rather than a division by zero.
        {&archive, kCostRawCopy, "true", false, 1000, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.costClass) + " " + c.kvrCopy + " " + std::to_string(c.planned));
        StreamedProgressBasis basis{c.kvrCopy, c.rebaseline, 123456, c.planned, 300.0f};
        const float share = ExpectedProgressFraction(c.bytes, *c.target, c.costClass, basis);
        // The tolerance grows with the expected value and still leaves a small margin when that
        // value is 0.
        EXPECT_NEAR(share, c.expected, 1e-4f * (1.0f + c.expected));
    }
    // The third field, 123456 in the cases above, does not appear in their expected values, but at
    // zero it makes the whole share 0.
    StreamedProgressBasis noSize{"true", false, 0, 1000, 300.0f};
    EXPECT_EQ(ExpectedProgressFraction(10, archive, kCostRawCopy, noSize), 0.0f);
}

// Needs a real folder because the test reads back an actual file. If the folder cannot be made,
// the assertion in SetUp keeps the test body from running.
class StreamedFile : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_install = m_home.Dir().Path() + "/inst";
        ASSERT_EQ(std::system(("mkdir -p " + m_install).c_str()), 0);
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
    }
    std::string m_install;
};

// The length the installer plans with is the file the storage makes.
TEST_F(StreamedFile, IsMadeAtItsFullLengthWithTheVersionInItsTrailer) {
    const std::string path = m_install + "/game.kvr";
    ASSERT_TRUE(InstallerTest::MakeStreamedFile(path, 40000, 7));
    const std::string bytes = InstallerTest::ReadText(path);
    // 40000 bytes are three chunks, so the field takes 1 byte and the length is 40000 + 1 + 24 =
    // 40025.
    ASSERT_EQ(bytes.size(), StreamedFileLength(40000));
    // The trailer is the last 24 bytes: a 4-byte tag, format, version, an 8-byte data size and the
    // chunk size. The fields are copied out with memcpy because their addresses in the string need
    // not be aligned.
    const char* trailer = bytes.data() + bytes.size() - 24;
    EXPECT_EQ(std::string(trailer, 4), "ptv3");
    std::uint32_t format = 0, chunk = 0;
    std::int32_t version = 0;
    std::uint64_t size = 0;
    std::memcpy(&format, trailer + 4, 4);
    std::memcpy(&version, trailer + 8, 4);
    std::memcpy(&size, trailer + 12, 8);
    std::memcpy(&chunk, trailer + 20, 4);
    EXPECT_EQ(format, 3u);
    EXPECT_EQ(version, 7);
    EXPECT_EQ(size, 40000u);
    EXPECT_EQ(chunk, 16384u);
    EXPECT_EQ(bytes[40000], '\0');  // three chunks, none present yet
}

}  // namespace
