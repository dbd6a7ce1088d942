/*
 * Enters launcher flow states and checks which backend requests they make and when they announce
 * themselves. The backend double and the announcer write to one shared list, so a single
 * comparison covers both the calls and their order. The product registry holds the current game
 * for the whole process: each test selects a code before it enters a state, and tears the registry
 * down at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Launcher/App/Engine/MockEngine.h"
#include "Launcher/App/Flow/FlowStates.h"
#include "Launcher/App/Product/ProductRegistry.h"

using namespace Aurelis;

namespace {

// Records which backend operations a state asked for, in order.
class RecordingBackend : public MockEngine {
public:
    bool RequestClientInfo(Game& ctx) override { return Note("RequestClientInfo:" + ctx.code); }
    bool StopUpdate() override { return Note("StopUpdate"); }
    bool CancelTask(Game& ctx) override { return Note("CancelTask:" + ctx.code); }
    bool StopAgentIfIdle(Game& ctx) override { return Note("StopAgentIfIdle:" + ctx.code); }
    void WaitForQueue() override { Note("WaitForQueue"); }
    bool Uninstall(Game& ctx) override { return Note("Uninstall:" + ctx.code); }
    bool LaunchGame(Game& ctx, bool run64bit) override {
        return Note("LaunchGame:" + ctx.code + (run64bit ? ":64" : ":32"));
    }
    // Returns true so that an override can record its call and report success in one expression;
    // the states under test therefore meet only succeeding operations.
    bool Note(const std::string& call) {
        calls.push_back(call);
        return true;
    }
    std::vector<std::string> calls;
};

// The announcer captures this, so a copied Rig would still write to the first one's backend. Keep
// it in place for as long as states use it.
struct Rig {
    Rig() {
        announcer = [this](const FSMState& entered) { backend.Note(std::string("entered ") + entered.GetName()); };
    }
    RecordingBackend backend;
    EntryAnnouncer announcer;
};

}  // namespace

TEST(FlowStates, EnteringAnnouncesAfterTheStatesRequests) {
    ProductRegistry::SetCurrentCode("nd");
    Rig rig;
    ExitState exit("Exit", rig.announcer, &rig.backend);
    InitState init("LauncherInit", rig.announcer, &rig.backend);
    UninstallingState uninstalling("Uninstalling", rig.announcer, &rig.backend);
    GenericState plain("Welcome", rig.announcer);
    EXPECT_EQ(exit.OnEnter(), nullptr);
    init.OnEnter();
    uninstalling.OnEnter();
    plain.OnEnter();
    plain.OnExit();  // leaving announces nothing
    EXPECT_EQ(rig.backend.calls,
              (std::vector<std::string>{"StopUpdate", "CancelTask:nd", "StopAgentIfIdle:nd", "WaitForQueue",
                                        "entered Exit", "RequestClientInfo:nd", "entered LauncherInit", "Uninstall:nd",
                                        "entered Uninstalling", "entered Welcome"}));
    ProductRegistry::Teardown();
}

TEST(FlowStates, LaunchingPreparesTheGameFirst) {
    char pattern[] = "/tmp/launcher-states-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    ProductRegistry::SetCurrentCode("roe_beta_zhCN");
    // Must be set before OnEnter, because the preparation writes its ETF file below this folder.
    ProductRegistry::GetCurrent().gamePath = pattern;
    Rig rig;
    LaunchingState launching("Launching", rig.announcer, &rig.backend);
    launching.OnEnter();
    ASSERT_EQ(rig.backend.calls.size(), 2u);
    // rfind with position 0 is a prefix test. The part after the last colon is left open, so ":64"
    // and ":32" both pass.
    EXPECT_EQ(rig.backend.calls[0].rfind("LaunchGame:roe_beta_zhCN:", 0), 0u);
    EXPECT_EQ(rig.backend.calls[1], "entered Launching");
    EXPECT_TRUE(std::ifstream(std::string(pattern) + "/ETF/RunOnce_Launcher.etf").good());  // prepared before
    ProductRegistry::Teardown();
    std::system((std::string("rm -rf '") + pattern + "'").c_str());
}
