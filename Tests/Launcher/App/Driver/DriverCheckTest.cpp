/*
 * Checks how a rule table and a list of video devices become one verdict, and how that verdict is
 * logged, worded for the user and remembered. Facts builds the devices, Judge runs the table over
 * them and hands back the verdict held in the status, and MarkWarned stores a key that keeps a
 * later judging from warning again. That store outlives a single judging, so the fixture empties
 * it before each test.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include <cstring>

#include "Launcher/App/Driver/DriverCheck.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "PrivateSettings.h"
#include "Support/TestSupport.h"

using namespace Aurelis;
using namespace Aurelis::DriverCheck;

namespace {

TestSupport::IsolatedHome g_home;

struct Card {
    std::uint32_t vendor, device, memory;
    const char* model;
};

SystemCheckEngine::VideoInfo Facts(std::initializer_list<Card> cards) {
    SystemCheckEngine::VideoInfo info{};
    for (const Card& card : cards) {
        // The old count serves as this card's index while the count is raised, so the fields of
        // one card share one place in all the arrays.
        const std::uint32_t n = info.deviceCount++;
        info.vendorId[n] = card.vendor;
        info.deviceId[n] = card.device;
        info.videoMemory[n] = card.memory;
        // One byte less than the array is copied; the zeroed struct supplies the ending NUL for a
        // model that fills it.
        std::strncpy(info.model[n], card.model, sizeof info.model[n] - 1);
    }
    return info;
}

class DriverJudging : public testing::Test {
protected:
    void SetUp() override {
        DriverTests::UsePrivateSettingsFolder();
        m_game.code = "CheckTest";
        DriverInfoStore(m_game).clear();
        m_status.product = &m_game;
    }
    VideoDevice Judge(const std::string& table, const SystemCheckEngine::VideoInfo& info) {
        // A fresh verdict keeps the code, address and warn flag of an earlier judging out of this
        // one.
        m_status.verdict = VideoDevice();
        EXPECT_TRUE(JudgeSystem(table, info, &m_status));
        return m_status.verdict;
    }

    Game m_game;
    SystemStatus m_status;
};

}  // namespace

TEST_F(DriverJudging, TheFirstDeviceDecidesUnlessItIsUnsupported) {
    const std::string table =
        "OSX:VIDEO:DEVICE:10DE:0640|HARDWARE_UNSUPPORTED|http://a\n"
        "OSX:VIDEO:RAM:1002:256-|POOR_PERFORMANCE|http://b\n";
    // The first card hits the device rule and is unsupported, so the second is judged; no rule
    // names vendor 8086, so it is good.
    VideoDevice verdict = Judge(table, Facts({{0x10DE, 0x640, 512, "first"}, {0x8086, 0x100, 64, "second"}}));
    EXPECT_EQ(verdict.code, kGood);
    EXPECT_EQ(verdict.model, "second");

    // Now 128 is within 256-, and poor performance is enough to stop at the first card, though the
    // second would be unsupported.
    verdict = Judge(table, Facts({{0x1002, 0x9400, 128, "first"}, {0x10DE, 0x640, 64, "second"}}));
    EXPECT_EQ(verdict.code, kPoorPerformance);
    EXPECT_EQ(verdict.reason, kRam);
    EXPECT_EQ(verdict.address, "http://b");
    EXPECT_TRUE(verdict.warn);
}

TEST_F(DriverJudging, LaterRulesReplaceClearOrAreNeverRead) {
    const SystemCheckEngine::VideoInfo card = Facts({{0x10DE, 0x640, 128, "card"}});
    // The card's memory is 128, which 256- catches and 999999 does not. An uncaught bad rule
    // leaves code 2, and one that catches the card replaces code and address (3, b). The uncaught
    // GOOD rule on RAM still brings code 1 and keeps address a, while the one on DEVICE changes
    // nothing. After HARDWARE_UNSUPPORTED no later rule counts. The WIN32 line and the line with
    // too few pieces are passed over, and an unknown code word gives 0 with its address.
    struct Case {
        const char* table;
        int code;
        const char* address;
    } cases[] = {
        {"OSX:VIDEO:RAM:10DE:256-|DRIVER_OUT_OF_DATE|a\nOSX:VIDEO:RAM:*:999999|DRIVER_INCOMPATIBLE|b\n", 2, "a"},
        {"OSX:VIDEO:RAM:10DE:256-|DRIVER_OUT_OF_DATE|a\nOSX:VIDEO:DEVICE:*:0640|DRIVER_INCOMPATIBLE|b\n", 3, "b"},
        {"OSX:VIDEO:RAM:10DE:256-|DRIVER_OUT_OF_DATE|a\nosx:video:ram:10de:999999|good||\n", 1, "a"},
        {"OSX:VIDEO:RAM:10DE:256-|DRIVER_OUT_OF_DATE|a\nOSX:VIDEO:DEVICE:10DE:1|GOOD||\n", 2, "a"},
        {"OSX:VIDEO:RAM:*:256-|HARDWARE_UNSUPPORTED|a\nOSX:VIDEO:RAM:*:256-|GOOD||\nOSX:VIDEO:RAM:*:1+|POOR_"
         "PERFORMANCE|b\n",
         5, "a"},
        {"WIN32:VIDEO:RAM:*:256-|HARDWARE_UNSUPPORTED|a\nOSX:VIDEO:RAM:*:1+\n", 1, ""},
        {"OSX:VIDEO:DRIVER:*:1.6+|DRIVER_UNSUPPORTED|a\n", 1, ""},
        {"OSX:VIDEO:RAM:*:1+|SOMETHING_NEW|a\n", 0, "a"},
    };
    for (const Case& c : cases) {
        const VideoDevice verdict = Judge(c.table, card);
        EXPECT_EQ(verdict.code, c.code) << c.table;
        EXPECT_EQ(verdict.address, c.address) << c.table;
    }
}

TEST_F(DriverJudging, NoTableOrNoDeviceLeavesThePreparedVerdict) {
    // Set to a known value so that a judging which returns false can be seen to leave it alone.
    m_status.verdict.code = kGood;
    EXPECT_FALSE(JudgeSystem("", Facts({{0x10DE, 0x640, 128, "card"}}), &m_status));
    EXPECT_FALSE(JudgeSystem("OSX:VIDEO:RAM:*:1+|POOR_PERFORMANCE|a\n", Facts({}), &m_status));
    EXPECT_EQ(m_status.verdict.code, kGood);
    EXPECT_FALSE(m_status.verdict.warn);
}

TEST_F(DriverJudging, AWarningSeenOnceIsNotShownAgainButUnsupportedAlwaysIs) {
    const std::string table = "OSX:VIDEO:RAM:*:256-|POOR_PERFORMANCE|a\n";
    const SystemCheckEngine::VideoInfo card = Facts({{0x10DE, 0x640, 128, "card"}});
    VideoDevice verdict = Judge(table, card);
    ASSERT_TRUE(verdict.warn);
    // The code comes last in the key, so the same card with another code is a new warning, as the
    // DRIVER_INCOMPATIBLE rule below shows.
    EXPECT_EQ(WarningKey(verdict), "1;10DE;0640;0.0.0.0;6");
    MarkWarned(verdict, m_game);
    EXPECT_FALSE(Judge(table, card).warn);
    EXPECT_TRUE(Judge("OSX:VIDEO:RAM:*:256-|DRIVER_INCOMPATIBLE|a\n", card).warn);

    verdict = Judge("OSX:VIDEO:RAM:*:256-|HARDWARE_UNSUPPORTED|a\n", card);
    // For unsupported hardware this stores no key, which is why the next judging warns again.
    MarkWarned(verdict, m_game);
    EXPECT_TRUE(Judge("OSX:VIDEO:RAM:*:256-|HARDWARE_UNSUPPORTED|a\n", card).warn);
    EXPECT_FALSE(DriverInfoStore(m_game).contains(QString::fromStdString(WarningKey(verdict))));
}

TEST(DriverCheckTexts, TheLogEntryNamesTheDeviceAndItsVerdict) {
    VideoDevice device;
    device.model = "GeForce";
    device.vendorId = 0x10DE;
    device.deviceId = 0x640;
    device.videoMemory = 512;
    device.shadingLanguageVersion = Quad(1, 20, 0, 0);
    EXPECT_EQ(DeviceLogText(device),
              "[HardwareAndDriverCheck] Video Device:\n\tModel: GeForce\n\tVendor: 10DE\n\tDevice: 0640\n\tRenderer: "
              "0\n\tRAM: 512\n\tShader Model: 1.20.0.0\n\tDriver: \n\tDriver Version: 0.0.0.0\n\tCompatibility: ---\n");
    device.code = kUnsupported;
    device.reason = kDevice;
    EXPECT_NE(DeviceLogText(device).find("\tCompatibility: Failed (Reason: 4, Compatibility Code: 5)\n"),
              std::string::npos);
    device.code = kUnknownCode;
    EXPECT_NE(DeviceLogText(device).find("Warning (Reason: 4, Compatibility Code: 0)"), std::string::npos);
}

TEST(DriverCheckTexts, TheWarningByCode) {
    ProductRegistry::SetCurrentCode("ROE");
    VideoDevice device;
    device.model = "GeForce";
    device.code = kPoorPerformance;
    const QString poor = WarningText(device, "Mac OS X 10.6.8");
    EXPECT_TRUE(poor.startsWith("Your system does not meet our minimum recommended specs for Realm of Embers and"));
    EXPECT_TRUE(poor.contains("? Do you want") || poor.contains(". Do you want to visit the Tarnwell support site"));
    EXPECT_TRUE(poor.endsWith("\r\n\r\nOperating System: Mac OS X 10.6.8\r\nVideo Card: GeForce"));
    EXPECT_TRUE(WarningAsksQuestion(device));

    device.code = kUnsupported;
    // The reason picks the sentence: kDriver blames the driver, kRam the card.
    device.reason = kDriver;
    EXPECT_TRUE(WarningText(device, "x").startsWith("We have detected that your video driver is not compatible with"));
    EXPECT_FALSE(WarningText(device, "x").contains("Do you want"));
    EXPECT_FALSE(WarningAsksQuestion(device));
    device.reason = kRam;
    EXPECT_TRUE(WarningText(device, "x").contains("your video card is not supported by Realm of Embers."));
    for (int code : {0, 1}) {
        device.code = code;
        EXPECT_TRUE(WarningText(device, "x").isEmpty());
    }
}
