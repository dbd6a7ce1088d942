/*
 * Checks that UpdateCoveredFlag sets covered to 1 when all of an item's names are in the present
 * list, compared whole and by case, and otherwise to 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Packages/Streaming/Manifest/ManifestCoverage.h"

namespace {

struct Item {
    std::vector<std::string> names;
    // Starts at -1, which no case expects, so a call that leaves it unset fails.
    int covered = -1;
};

TEST(ManifestCoverage, CoveredOnlyWhenEveryNameIsListed) {
    const std::vector<std::string> present = {"enUS", "Data/base.kvr", "deDE"};
    struct Case {
        std::vector<std::string> names;
        int covered;
    };
    for (const Case& c : std::vector<Case>{
             {{"deDE", "enUS"}, 1}, {{}, 1}, {{"enUS", "frFR"}, 0}, {{"enus"}, 0}, {{"Data/base.kv"}, 0}}) {
        Item item{c.names};
        Tarnwell::Streaming::Manifests::UpdateCoveredFlag(&item, present);
        EXPECT_EQ(item.covered, c.covered) << ::testing::PrintToString(c.names);
    }
}

}  // namespace
