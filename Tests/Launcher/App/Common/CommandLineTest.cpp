/*
 * Checks option lookup and the run mode against a QCoreApplication built over the test's own
 * arguments, and the startup locale against product codes. The run mode, once read, outlasts the
 * application object it came from.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

#include "Launcher/App/Common/CommandLine.h"

using namespace Aurelis;

namespace {

// A QCoreApplication over these arguments for the test's lifetime.
class Arguments {
public:
    // All strings are in place before data() is taken, since a later insert could move them.
    // QCoreApplication keeps references to argc and argv, so both are members declared before
    // m_app and outlive it.
    explicit Arguments(std::vector<std::string> arguments) : m_texts(std::move(arguments)) {
        m_texts.insert(m_texts.begin(), "launcher");
        for (std::string& text : m_texts) m_argv.push_back(text.data());
        m_argc = static_cast<int>(m_argv.size());
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv.data());
    }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_argv;
    int m_argc = 0;
    std::unique_ptr<QCoreApplication> m_app;
};

}  // namespace

TEST(CommandLine, OptionsMatchAsPrefixesWithoutCase) {
    Arguments arguments({"--GAME=roe", "--game=nd", "--gamePath=/g", "--tomePath=/t\"x", "--igrx"});
    EXPECT_EQ(GetOptionValue("game", "none"), "roe");
    // A value ends at the first quote, here leaving /t of /t"x; the fallback a"b below is cut the
    // same way.
    EXPECT_EQ(GetOptionValue("tomePath", ""), "/t");
    EXPECT_EQ(GetOptionValue("legacy_install_path", "fallback"), "fallback");
    EXPECT_EQ(GetOptionValue("legacy_install_path", "a\"b"), "a");
    EXPECT_TRUE(HasOption("igr"));
    EXPECT_TRUE(HasOption("gamepath"));
    EXPECT_FALSE(HasOption("offline"));
    EXPECT_FALSE(HasOption("g.me"));  // a name is text, not a pattern
}

TEST(CommandLine, TheRunModeIsDecidedOnce) {
    {
        Arguments arguments({"--install=anything"});
        EXPECT_EQ(GetRunMode(), Installer);
    }
    Arguments none({});
    EXPECT_EQ(GetRunMode(), Installer);
    SetRelaunchFlag(1);
    EXPECT_EQ(*GetRelaunchFlag(), 1);
    EXPECT_FALSE(GetSystemFallbackLocale().isEmpty());
}

// Only a code ending in a locale the launcher shows changes the locale.
TEST(CommandLine, StartupLocaleFromTheProductCode) {
    // roe has no locale ending, so its result is the baseline that the unmatched codes must equal.
    const std::string system = StartupLocaleForGame("roe");
    const std::pair<const char*, std::string> cases[] = {
        {"roe_enus", "enUS"}, {"ndm_zhtw", "zhTW"}, {"av_enCN", "enCN"}, {"roe_beta", system},
        {"roe_ENUS", system}, {"enus", system},     {"", system},
    };
    for (const auto& c : cases) EXPECT_EQ(StartupLocaleForGame(c.first), c.second) << c.first;
    EXPECT_EQ(system.find('_'), std::string::npos);
}
