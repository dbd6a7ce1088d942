/*
 * Checks the shared installer state: the stack of open archives spread over numbered channels, the
 * search list built from it, and the settings kept beside it. Each push takes the next priority
 * from one counter, so the priorities tell across channels which archive is newest, and pops
 * follow them. Reuse and patch archives live outside the channels and survive a release, but not a
 * full reset.
 */
#include <gtest/gtest.h>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

using namespace Agent::Installer;

namespace {

class InstallerStateTest : public InstallerTest::CleanInstaller {
protected:
    InstallerState& state = GetInstallerState();
    // Null handles: pops skip the close, so the order is all that shows.
    void Push(int channel) { state.PushArchive(channel, 0, ++state.archivePriority); }
};

TEST_F(InstallerStateTest, PopsTakeTheNewestEntryOfAllChannels) {
    Push(2);
    Push(0);
    Push(2);
    std::vector<std::pair<int, int>> popped;
    while (state.GetCurrentChannel() >= 0) {
        int c = state.GetCurrentChannel();
        popped.emplace_back(c, state.Channel(c).back().priority);
        EXPECT_TRUE(state.PopArchive().IsOk());
    }
    // The pushes to channels 2, 0 and 2 got 6001, 6002 and 6003, counted up from a base of 6000,
    // so the pops go back in that order and switch channels on the way.
    EXPECT_EQ(popped, (std::vector<std::pair<int, int>>{{2, 6003}, {0, 6002}, {2, 6001}}));
    // Once the channels are empty the current channel is -1, and a further pop is an error rather
    // than a silent no-op.
    InstallerStatus unbalanced = state.PopArchive();
    EXPECT_TRUE(unbalanced.IsError());
    EXPECT_EQ(unbalanced.Message(), "Archive stack is unbalanced. (InstallerState::PopArchive)");
}

TEST_F(InstallerStateTest, SearchListIsCachedUntilItsSourcesChange) {
    Push(1);
    state.AddReuseArchive(0);
    const SearchList* first = &state.GetSearchArchives(1);
    std::vector<std::int32_t> order;
    for (const ArchiveEntry* e : *first) order.push_back(e->priority);
    // The reuse archive carries a negative priority yet comes before the channel's own entry: the
    // list is ordered by kind, not by number.
    EXPECT_EQ(order, (std::vector<std::int32_t>{-1, 6001}));
    SearchList copy = *first;
    Push(3);  // another channel leaves the list alone
    EXPECT_EQ(state.GetSearchArchives(1), copy);
    state.AddPatchArchive(0);
    order.clear();
    for (const ArchiveEntry* e : state.GetSearchArchives(1)) order.push_back(e->priority);
    // The patch archive took the next negative number, -2, and sits between the reuse archive and
    // the channel. Adding it must refresh the cached list.
    EXPECT_EQ(order, (std::vector<std::int32_t>{-1, -2, 6001}));
    Push(1);
    // One reuse archive, one patch archive and the two entries now in channel 1.
    EXPECT_EQ(state.GetSearchArchives(1).size(), 4u);
}

TEST_F(InstallerStateTest, ReleaseEmptiesTheChannelsButKeepsReuseAndPatch) {
    for (int i = 0; i < 3; ++i) Push(1);
    for (int i = 0; i < 2; ++i) Push(5);
    state.AddReuseArchive(0);
    state.AddPatchArchive(0);
    state.sourcePath = "src";
    state.passNumber = 4;
    // Empties every channel and clears the source path, the pass number and the priority counter,
    // but leaves the reuse and patch archives.
    state.ReleaseArchives();
    EXPECT_EQ(state.GetCurrentChannel(), -1);
    EXPECT_TRUE(state.Channel(1).empty());
    EXPECT_TRUE(state.Channel(5).empty());
    EXPECT_EQ(state.ReuseArchives().size(), 1u);
    EXPECT_EQ(state.PatchArchives().size(), 1u);
    EXPECT_TRUE(state.sourcePath.empty());
    EXPECT_EQ(state.passNumber, 0);
    EXPECT_EQ(state.archivePriority, InstallerState::kBaseArchivePriority);

    state.installLocation = "x\\";
    state.Reset();
    EXPECT_TRUE(state.ReuseArchives().empty());
    EXPECT_TRUE(state.PatchArchives().empty());
    EXPECT_TRUE(state.installLocation.empty());
    Push(0);
    // The counter starts again from its base, so the first push after a reset gets 6001.
    EXPECT_EQ(state.Channel(0).back().priority, 6001);
}

TEST_F(InstallerStateTest, LaunchOnShutdownKeepsAPatchSibling) {
    // The sibling has ".patch" put in before the extension, and backslashes become slashes first.
    // The dot in the folder "v1.2" must not be taken for the start of an extension.
    struct Case {
        const char* path;
        const char* program;
        const char* sibling;
    } cases[] = {
        {"/Games/Tarn\\Launcher.app", "/Games/Tarn/Launcher.app", "/Games/Tarn/Launcher.patch.app"},
        {"/Games/v1.2/Launcher", "/Games/v1.2/Launcher", ".patch"},
    };
    for (const Case& c : cases) {
        state.SetLaunchOnShutdown(c.path);
        EXPECT_EQ(state.launchOnShutdown, c.program);
        EXPECT_EQ(state.launchOnShutdownPatch, c.sibling);
    }
    state.ClearLaunchOnShutdown();
    EXPECT_TRUE(state.launchOnShutdown.empty());
    EXPECT_TRUE(state.launchOnShutdownPatch.empty());
}

TEST_F(InstallerStateTest, AnEmptyNameListListsEveryName) {
    EXPECT_TRUE(state.IsNameListed("anything"));
    state.nameList = {"Base"};
    EXPECT_TRUE(state.IsNameListed("Base"));
    // Listed names are compared with case.
    EXPECT_FALSE(state.IsNameListed("base"));
}

}  // namespace
