/*
 * Checks how the game's ETF settings files are read, merged with defaults and written back. Each
 * test gets its own temporary folder; files are put there first, because a config object is then
 * built over the folder and asked for values. Changes go through SetValue and reach
 * RunOnce_Launcher.etf only with WriteRunOnce, after which the test reads the raw text or builds a
 * second object over the same folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Launcher/App/Product/GameConfigFile.h"
#include "Launcher/Backend/System/SystemFacts.h"

using Aurelis::GameConfigFile;

namespace {

class GameConfig : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/launcher-etf-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    void Write(const std::string& name, const std::string& text) {
        ::mkdir((m_dir + "/ETF").c_str(), 0755);
        std::ofstream(m_dir + "/ETF/" + name) << text;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(m_dir + "/ETF/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& name) {
        struct stat info;
        return ::stat((m_dir + "/ETF/" + name).c_str(), &info) == 0;
    }
    // The lambda keeps the pointer and not the text, so pass string literals or storage that
    // outlives the config object.
    GameConfigFile Config(const char* locale = "enUS") {
        return GameConfigFile(m_dir, [locale] { return std::string(locale); });
    }
    std::string Value(GameConfigFile& config, const char* key) {
        // The preset text survives when the key is missing, which lets a test tell a missing key
        // from an empty value.
        std::string value = "<none>";
        config.GetValue(key, value);
        return value;
    }

    std::string m_dir;
};

}  // namespace

TEST_F(GameConfig, DefaultsWithoutFilesAndTheFirstRunOnceFile) {
    GameConfigFile config = Config();
    EXPECT_EQ(Value(config, "gxApi"), "D3D11");
    EXPECT_EQ(Value(config, "gxWindow"), "0");
    EXPECT_EQ(Value(config, "overridearchive"), "<none>");
    // The default follows the machine: "0" where 64-bit is possible, "1" elsewhere.
    EXPECT_EQ(Value(config, "launchThirtyTwoBitClient"), Aurelis::SystemInfo::Is64BitCapable() ? "0" : "1");
    EXPECT_TRUE(config.WriteRunOnce());
    EXPECT_FALSE(Exists("RunOnce_Launcher.etf"));   // nothing changed: no empty file left
    EXPECT_TRUE(config.SetValue("gxApi", "D3D9"));  // a default is an entry already
    EXPECT_TRUE(config.WriteRunOnce());
    EXPECT_EQ(Read("RunOnce_Launcher.etf"), "SET gxApi \"D3D9\"\n");

    // With enCN the window default turns from "0" to "1", and overridearchive, which enUS lacks,
    // gets an entry.
    GameConfigFile chinese = Config("enCN");
    EXPECT_EQ(Value(chinese, "gxWindow"), "1");
    EXPECT_EQ(Value(chinese, "gxMaximize"), "1");
    EXPECT_EQ(Value(chinese, "overridearchive"), "1");
}

TEST_F(GameConfig, LaterFilesWinAndOnlyTheLaunchersOwnCountsAsChanged) {
    Write("Config.etf", "SET gxApi \"D3D9\"\nRESET gxWindow 1\n");
    Write("RunOnce.etf", "SET gxApi D3D11\n");
    Write("RunOnce_Launcher.etf", "SET locale \"deDE\"\n");
    Write("Other.etf", "SET gxApi Other\n");
    GameConfigFile config = Config();
    // Config.etf says D3D9 and RunOnce.etf says D3D11; the latter wins, and the value in Other.etf
    // has no effect. Quoted and bare values are both accepted.
    EXPECT_EQ(Value(config, "gxApi"), "D3D11");
    // The value comes from a RESET line, which is read just like a SET line.
    EXPECT_EQ(Value(config, "gxWindow"), "1");
    EXPECT_EQ(Value(config, "locale"), "deDE");
    EXPECT_TRUE(config.SetValue("locale", "deDE"));  // same value: stays as loaded
    EXPECT_TRUE(config.WriteRunOnce());
    // Only the entry that came from the launcher's own file is written back; gxApi and gxWindow
    // came from the other files and stay out.
    EXPECT_EQ(Read("RunOnce_Launcher.etf"), "SET locale \"deDE\"\n");
}

TEST_F(GameConfig, ParsingEdges) {
    // A quoted empty value takes the next word; a file may end right after a key.
    Write("Config.etf", "SET a \"\" b\nSET c \"two words\"\nSET locale");
    GameConfigFile config = Config();
    EXPECT_EQ(Value(config, "a"), "b");
    // Quotes do not hold words together: the value ends at the space, and the leftover word does
    // not become a key either.
    EXPECT_EQ(Value(config, "c"), "two");
    EXPECT_EQ(Value(config, "locale"), "");
    EXPECT_EQ(Value(config, "words"), "<none>");
    EXPECT_FALSE(config.SetValue("fresh", "1"));  // a new key answers false
}

TEST_F(GameConfig, LongValuesAreWrittenWholeAndHandedOutBounded) {
    // 150 characters, well past the 99 that GetValue hands out.
    const std::string longValue(150, 'v');
    GameConfigFile config = Config();
    config.SetValue("patchlist", longValue);
    config.SetValue("gxApi", "D3D9");
    ASSERT_TRUE(config.WriteRunOnce());
    // The lines do not follow the order of the SetValue calls: gxApi was set last but comes first.
    EXPECT_EQ(Read("RunOnce_Launcher.etf"), "SET gxApi \"D3D9\"\nSET patchlist \"" + longValue + "\"\n");
    GameConfigFile again = Config();
    EXPECT_EQ(Value(again, "patchlist"), longValue.substr(0, 99));
    EXPECT_EQ(Value(again, "gxApi"), "D3D9");  // the long line did not swallow the next one
}
