/*
 * Checks the values the Agent's process-wide records give before anything has set them.
 */
#include "Agent/Products/AgentState.h"

#include <gtest/gtest.h>

using namespace Agent;

namespace {

// Nothing of the Agent's start-up has run in this test program.
TEST(AgentState, BeforeStartUpTheRecordsHoldTheirFirstValues) {
    EXPECT_EQ(0, GetAgentPort());
    EXPECT_EQ("", GetAgentVersion());
    EXPECT_EQ("", GetAgentType());
    EXPECT_STREQ("enUS", GetAgentOptions().locale);
    EXPECT_EQ(10, GetAgentOptions().autoCloseDelay);
    EXPECT_FALSE(GetAgentOptions().allowGamePost);
    EXPECT_FALSE(GetShutdownState().IsShutdownRequested());
    EXPECT_EQ("", GetShutdownState().RestartProgram());
    EXPECT_EQ("", GetRemoteAgentInfo().authorization);
    // Addresses are compared, not contents: until a separate parent is recorded, both calls must
    // give the very same object.
    EXPECT_EQ(&GetRemoteAgentInfo(), &GetParentAgentInfo());
    EXPECT_EQ(&GetEventManager(), &GetEventManager());
}

}  // namespace
