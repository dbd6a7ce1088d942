/*
 * Checks the sentences shown for Agent error codes: which codes have their own sentence, which
 * pass the Agent's text on and which fall back to the general failure. One sentence also takes its
 * product name from the registry's current product.
 */
#include <gtest/gtest.h>

#include "Launcher/App/Common/AgentErrors.h"
#include "Launcher/App/Product/ProductRegistry.h"

TEST(AgentErrors, CodesSelectTheirSentences) {
    EXPECT_EQ(AgentErrors::TextForCode(2100, "x"),
              "An unexpected disk error occurred.  Please contact Customer Support.");
    EXPECT_EQ(AgentErrors::TextForCode(2600, "The Agent's own words"), "The Agent's own words");
    // Code 2600 repeats the text it is given, so only an empty text brings the general sentence;
    // the four other codes drop theirs.
    for (int code : {2600, 2114, 2410, 0, 2511}) {
        EXPECT_EQ(AgentErrors::TextForCode(code, code == 2600 ? "" : "ignored"), AgentErrors::InstallFailed()) << code;
    }
    EXPECT_TRUE(AgentErrors::NoPrivileges().contains("select \"yes\" if a window"));
    EXPECT_TRUE(AgentErrors::NoPrivileges().contains("computer.\n\nIf this error"));
    EXPECT_EQ(AgentErrors::PathTooLong(QString::number(1023)),
              "The file path's length exceeds the maximum size of 1023. Please try installing to a path with a shorter "
              "name.");
    EXPECT_EQ(AurelisCommon::LauncherName(), "Tarnwell Launcher");
}

TEST(AgentErrors, MissingInstallDataNamesTheCurrentProduct) {
    Aurelis::ProductRegistry::SetCurrentCode("ashvale");
    EXPECT_TRUE(AgentErrors::TextForCode(807, "").contains("try installing Ashen Vale as a digital download"));
    Aurelis::ProductRegistry::Teardown();
}
