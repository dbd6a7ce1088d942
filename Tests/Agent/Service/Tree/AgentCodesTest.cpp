// Where a download's error code turns the task's state: 800 to 808 hold it
// up (state 1100) and let it go on, 2100 to 2700 end it (state 1200); the
// codes on either side of each range do neither.
#include "Tarnwell/Agent/AgentCodes.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentCodes, DownloadProblemAndFailureRanges) {
    const struct {
        int code;
        bool impediment, failure;
    } cases[] = {
        {0, false, false},    {799, false, false}, {800, true, false},  {808, true, false},   {809, false, false},
        {2099, false, false}, {2100, false, true}, {2700, false, true}, {2701, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Agent::IsImpediment(c.code), c.impediment) << c.code;
        EXPECT_EQ(Agent::IsFailure(c.code), c.failure) << c.code;
    }
}

}  // namespace
