/*
 * Feeds argument lists to ParseCommandLine and checks the resulting options and the log it writes.
 * Each call of the fixture's Parse starts from fresh default options, so nothing carries over from
 * one case to the next except the log text. The tests pin down which of several values wins, which
 * are refused and where long ones are cut off.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/TestResources.h"

namespace {

using Agent::AgentOptions;

class AgentOptionsTest : public ::testing::Test, public TestResources::LoggedTest {
protected:
    AgentOptions Parse(std::vector<const char*> args) {
        // The parser expects the program path at index 0, as main gets it. The vector is taken by
        // value, so the insertion leaves the caller's list as it was.
        args.insert(args.begin(), "/x/Agent.app/Contents/MacOS/Agent");
        AgentOptions options;
        Agent::ParseCommandLine(options, static_cast<int>(args.size()), args.data());
        return options;
    }
};

TEST_F(AgentOptionsTest, DefaultsWithoutArguments) {
    AgentOptions options = Parse({});
    EXPECT_FALSE(options.allowGamePost || options.allowExternalIp || options.noHttpAuth || options.testAgentAdmin);
    EXPECT_STREQ(options.locale, "enUS");
    EXPECT_STREQ(options.databasePath, "");
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.adminPort, 0);
    EXPECT_FALSE(options.adminMode);
    EXPECT_EQ(options.autoCloseDelay, 10);
}

TEST_F(AgentOptionsTest, FlagsMatchTheWholeTextInAnyCase) {
    // "--allowgamepostx" has one letter too many, so a mere prefix match would wrongly switch
    // allowGamePost on.
    AgentOptions options = Parse({"--NoHttpAuth", "--allowgamepostx", "--ALLOWEXTERNIP", "--testagentadmin"});
    EXPECT_TRUE(options.noHttpAuth);
    EXPECT_FALSE(options.allowGamePost);
    EXPECT_TRUE(options.allowExternalIp);
    EXPECT_TRUE(options.testAgentAdmin);
}

TEST_F(AgentOptionsTest, Numbers) {
    // Digits are read up to the first other character, so "65535x" gives 65535 while "abc" gives
    // nothing. A port outside the range falls back to 0, but a delay that is too large is capped
    // at 2147483647. With adminport 0 the betaport becomes the admin port and admin mode stays
    // off; a nonzero adminport takes precedence and turns it on.
    struct Case {
        std::vector<const char*> args;
        int port, adminPort;
        bool adminMode;
        int autoClose;
    } cases[] = {
        {{"--port=1234", "--port=99"}, 1234, 0, false, 10},  // the first one wins
        {{"--port=abc"}, 0, 0, false, 10},                   // letters: not given
        {{"--port=0"}, 0, 0, false, 10},
        {{"--port=65536"}, 0, 0, false, 10},  // outside the port range
        {{"--port=-5"}, 0, 0, false, 10},
        {{"--PORT=65535x"}, 65535, 0, false, 10},
        {{"--adminport=0", "--betaport=1120"}, 0, 1120, false, 10},  // a child Agent
        {{"--adminport=2000", "--betaport=1120"}, 0, 2000, true, 10},
        {{"--autoclosedelay=0"}, 0, 0, false, 0},
        {{"--autoclosedelay=99999999999"}, 0, 0, false, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        AgentOptions options = Parse(c.args);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.adminPort, c.adminPort);
        EXPECT_EQ(options.adminMode, c.adminMode);
        EXPECT_EQ(options.autoCloseDelay, c.autoClose);
    }
    // All the cases write to the same log, so this shows that a refused port was reported, not
    // which one.
    EXPECT_NE(LogText("Logs/Agent.log").find("Ignoring --port="), std::string::npos);
}

TEST_F(AgentOptionsTest, TextsTakeTheLastValueThatFits) {
    // The locale holds 31 characters and a terminator. One of 32 is dropped whole, not shortened,
    // so the earlier "frFR" stays; one of 31 fits and replaces it.
    std::string tooLong = "--locale=" + std::string(32, 'x');
    std::string longest = "--locale=" + std::string(31, 'y');
    AgentOptions options = Parse({"--locale=frFR", tooLong.c_str(), "--db_path=/tmp/a.db"});
    EXPECT_STREQ(options.locale, "frFR");
    EXPECT_STREQ(options.databasePath, "/tmp/a.db");
    options = Parse({"--locale=frFR", longest.c_str()});
    EXPECT_EQ(std::string(options.locale), std::string(31, 'y'));
}

TEST_F(AgentOptionsTest, EveryArgumentIsLogged) {
    // Arguments that no option recognises are logged too, under their index in the full list, with
    // the program path as 0.
    Parse({"--unknown", "--locale=deDE"});
    std::string log = LogText("Logs/Agent.log");
    EXPECT_NE(log.find("Argument[0]: '/x/Agent.app/Contents/MacOS/Agent'"), std::string::npos) << log;
    EXPECT_NE(log.find("Argument[1]: '--unknown'"), std::string::npos);
    EXPECT_NE(log.find("Argument[2]: '--locale=deDE'"), std::string::npos);
}

}  // namespace
