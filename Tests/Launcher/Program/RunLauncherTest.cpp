// The start-up's single-instance tag: the whole last argument that begins
// with "--game=", matched with its case.
#include <gtest/gtest.h>

#include <vector>

#include "Launcher/Program/Startup/RunLauncher.h"

TEST(InstanceTag, TheLastGameArgumentWithItsCaseIsTheTag) {
    const struct {
        std::vector<const char*> arguments;
        const char* tag;
    } kCases[] = {
        {{"launcher", "--game=roe", "--igr", "--game=ashvale"}, "--game=ashvale"},
        {{"launcher", "--game=roe", "--GAME=nd"}, "--game=roe"},
        {{"launcher", "--gamePath=/games/roe"}, ""},
        {{"--game=roe"}, "--game=roe"},  // the program path counts as well
        {{"launcher"}, ""},
    };
    for (const auto& entry : kCases) {
        std::vector<char*> argv;
        for (const char* argument : entry.arguments) argv.push_back(const_cast<char*>(argument));
        EXPECT_EQ(Aurelis::InstanceTag(static_cast<int>(argv.size()), argv.data()), QString::fromLatin1(entry.tag))
            << entry.tag;
    }
}
