// The gateway's running average of the time between a seed's requests.
#include "Agent/P2P/Gateway/WebSeedGateway.h"

#include <gtest/gtest.h>

namespace {

using Shared::BitTorrent::RequestInterval;

TEST(RequestInterval, TheSecondRequestSetsTheGapAndLaterOnesHalveTheSum) {
    struct Step {
        long long atUs;
        int averageMs;
    } steps[] = {
        {5'000'000, 0},    // the first request: no gap yet
        {5'300'000, 300},  // the gap
        {5'400'000, 200},  // (300 + 100) / 2
        {5'401'999, 100},  // (200 + 1) / 2, the gap truncated to whole milliseconds
        {5'402'000, 50},   // (100 + 0) / 2
    };
    RequestInterval interval;
    for (const Step& s : steps) {
        interval.Note(s.atUs);
        EXPECT_EQ(interval.AverageMs(), s.averageMs) << s.atUs;
    }
}

}  // namespace
