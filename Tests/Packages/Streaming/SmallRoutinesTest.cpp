/*
 * Checks that a server's weight comes from the last schedule entry already begun, and is 0 once
 * the server is inactive.
 */
#include <gtest/gtest.h>

#include "Source/Packages/Streaming/Manifest/ManifestItems.h"

namespace {

TEST(ServerSchedule, WeightAtATimeOfDay) {
    using namespace Tarnwell::Streaming::Manifests;
    ServerItem server("s");
    server.schedule = {{0, 30}, {6 * kHour, 100}, {22 * kHour, 30}};
    // 7:00 lies between 6:00 and 22:00, so entry 1 applies.
    EXPECT_EQ(server.GetWeightAt(7 * kHour).weight, 100);
    EXPECT_EQ(server.GetWeightAt(7 * kHour).position, 1);
    EXPECT_EQ(server.GetWeightAt(23 * kHour).weight, 30);
    server.active = 0;
    EXPECT_EQ(server.GetWeightAt(7 * kHour).weight, 0);
}

}  // namespace
