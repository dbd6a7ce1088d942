// The Agent link against a fake Agent: the Agent's self-update followed,
// the launcher registered, updated and launched with its arguments and its
// conflicts resolved; and the stage machine's recovery after failed stages.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Bootstrapper/AgentLink/AgentBodies.h"
#include "Bootstrapper/AgentLink/AgentLink.h"
#include "Bootstrapper/Core/Errors.h"
#include "Bootstrapper/Core/GuiController.h"
#include "Bootstrapper/Core/LaunchManager.h"
#include "Bootstrapper/Stages/Bootstrap.h"
#include "Bootstrapper/Stages/StageMachine.h"
#include "SetupAgentFixture.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace {

using namespace Bootstrapper;
using StageTest::SetupStages;
using StageTest::StatusReply;

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The error number of the failure the call throws; 0 for none.
template <typename Call>
int ThrownId(Call call) {
    // Exceptions of other types pass through to the test. Since 0 means that nothing was thrown, a
    // failure whose own number is 0 would look like success here.
    try {
        call();
    } catch (const BootstrapperException& failure) {
        const int id = failure.GetErrorId();
        return id;
    }
    return 0;
}

// The paths are process-wide, so each case sets all four fields it depends on and nothing carries
// over from the case before. Blanks and backslashes at the end of a path must be gone from the
// options: "/games/old \" becomes "/games/old", and the tome path loses its space and tab.
TEST_F(SetupStages, LaunchArgumentsFollowTheKindOfSetup) {
    SetupPaths& paths = SetupPaths::Get();
    paths.tomePath = "/media/Installer Tome 1.KVRE \t";
    struct Case {
        int source, tome;
        std::string migration, legacy;
        std::vector<std::string> extra;
    } cases[] = {
        {1, 2, "/games/old \\", "", {"--webinstall", "--encrypted", "--igr=/games/old"}},
        {2, 1, "", "/legacy\\\\", {"--diskinstall", "--legacy_install_path=/legacy"}},
        {0, 1, "", "", {}},
    };
    for (const Case& c : cases) {
        paths.installSource = c.source;
        paths.tomeKind = c.tome;
        paths.migrationFolder = c.migration;
        paths.legacyInstallFolder = c.legacy;
        // Three options come first in every kind of setup, then those of the case. The vectors are
        // compared whole, so the order counts as much as the content.
        std::vector<std::string> expected{"--install", "--tomepath=/media/Installer Tome 1.KVRE",
                                          "--game=ashvale_enus"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(AgentLink::InstallArguments(), expected) << c.source;
    }
    paths.migrationFolder.clear();
    // The play arguments hold the game folder, with a slash at its end, and the game; the install
    // options above don't appear.
    EXPECT_EQ(AgentLink::PlayArguments(),
              (std::vector<std::string>{"--gamepath=" + agent().Dir() + "/", "--game=ashvale_enus"}));
}

// The fake Agent answers every launch with the same conflict, so resolving it never helps. The
// link launches, deletes the conflicting operation and launches again: three deletes between four
// launches, after which it gives up with error 12.
TEST_F(SetupStages, ALaunchResolvesThreeConflictsAndTriesFourTimes) {
    agent().SetRoute("POST /gamesession", 200, R"({"error" : 2410, "conflict_uri" : "/update/client"})");
    agent().SetRoute("DELETE /update/client", 200, "{}");
    AgentLink link;
    EXPECT_EQ(ThrownId([&] { link.LaunchClient({"--install"}); }), 12);
    const std::string seen = agent().Requests();
    EXPECT_EQ(Count(seen, "POST /gamesession"), 4) << seen;
    EXPECT_EQ(Count(seen, "DELETE /update/client"), 3) << seen;
    EXPECT_EQ(Count(LogText(), "Resolved Launch conflict."), 3);
    EXPECT_NE(LogText().find("Failed to launch Tarnwell Launcher due to ongoing operations with Tarnwell Launcher."),
              std::string::npos);
}

// Two errors that must not start the retry loop. The first carries a conflict_uri, which shows
// that the address alone doesn't make a conflict: the error number decides, and 2115 is not
// treated like the 2410 of the test above.
TEST_F(SetupStages, ALaunchFailureWithoutAConflictIsNotRepeated) {
    for (const char* answer : {R"({"error" : 2115, "conflict_uri" : "/update/client"})", R"({"error" : 2421})"}) {
        // The counts below are per answer; with the first round's requests still recorded, the
        // second round would count two launches.
        agent().ClearRequests();
        agent().SetRoute("POST /gamesession", 200, answer);
        AgentLink link;
        EXPECT_EQ(ThrownId([&] { link.LaunchClient({"--install"}); }), 12) << answer;
        EXPECT_EQ(Count(agent().Requests(), "POST /gamesession"), 1) << answer;
        EXPECT_EQ(Count(agent().Requests(), "DELETE"), 0) << answer;
    }
    // Read after both rounds: one of the two answers is logged with this line, not both.
    EXPECT_EQ(Count(LogText(), "Failed to launch Tarnwell Launcher executable."), 1);
}

TEST_F(SetupStages, ASuccessfulLaunchSendsTheArgumentsInOrder) {
    agent().SetRoute("POST /gamesession", 200, "{}");
    AgentLink link;
    // The last argument holds a backslash, a space and quotes, so the test also covers how the
    // request body escapes them.
    link.LaunchClient({"--install", "--game=ashvale_enus", "--tomepath=C:\\x \"y\""});
    EXPECT_NE(agent().Requests().find("POST /gamesession " +
                                      LaunchBody({"--install", "--game=ashvale_enus", "--tomepath=C:\\x \"y\""})),
              std::string::npos);
    EXPECT_NE(LogText().find("Launch successful."), std::string::npos);
}

// A registration can fail in two ways, and both must end in error 1: a reply with status 200 whose
// body holds an error, and a reply with status 500 whose body holds none. Checking just one of the
// two in the link would break this test.
TEST_F(SetupStages, RegistrationSendsTheFolderWithForwardSlashesAndFailsOnAnError) {
    SetupPaths::Get().clientFolder = "C:\\Games\\Client";
    agent().SetRoute("POST /install", 200, "{}");
    AgentLink link;
    link.RegisterClient();
    EXPECT_NE(agent().Requests().find(R"("install_dir" : "C:/Games/Client")"), std::string::npos) << agent().Requests();
    agent().SetRoute("POST /install", 200, R"({"error" : 2311})");
    EXPECT_EQ(ThrownId([&] { link.RegisterClient(); }), 1);
    agent().SetRoute("POST /install", 500, "{}");
    EXPECT_EQ(ThrownId([&] { link.RegisterClient(); }), 1);
    EXPECT_NE(LogText().find("Caught exception registering client."), std::string::npos);
}

TEST_F(SetupStages, RegisteredAndRunningAreAnswersOfTheAgent) {
    // Both questions are put to one link before and after the routes change, so an answer kept
    // from the first time would fail the second half.
    AgentLink link;
    EXPECT_FALSE(link.IsClientRegistered("Test"));
    EXPECT_FALSE(link.IsClientRunning("Test"));
    agent().SetRoute("GET /game/client", 200,
                     R"({"current_version" : 3, "install_dir" : "/c", "launch_path" : "/c/L"})");
    // For a running launcher an empty object with status 200 is enough; the registration above is
    // answered with a version and paths.
    agent().SetRoute("GET /gamesession/client", 200, "{}");
    EXPECT_TRUE(link.IsClientRegistered("Test"));
    EXPECT_TRUE(link.IsClientRunning("Test"));
}

// State 1004 ends the update as done and 1201 as failed. The link's exception keeps the Agent's
// number, 2112 here, and TranslateUpdateFailure turns it into the error 14 that the user sees.
TEST_F(SetupStages, TheLauncherUpdateEndsDoneOrFailedAndCarriesTheAgentsCode) {
    agent().SetRoute("POST /update", 200, "{}");
    agent().SetRoute("GET /update/client", 200, R"({"state" : 1004, "progress" : 1.0})");
    GuiController gui;
    AgentLink link;
    link.UpdateClient(&gui);
    EXPECT_EQ(gui.GetStage(), 6);
    // The reply says 1.0, but the launcher update fills the bar just to 0.95.
    EXPECT_FLOAT_EQ(gui.GetProgress(), 0.95f);
    const std::string seen = agent().Requests();
    // The request names this process as the one to monitor, so the id has to be that of the
    // running test.
    EXPECT_NE(seen.find("\"monitor_pid\":" + std::to_string(getpid())), std::string::npos) << seen;
    EXPECT_NE(LogText().find("Tarnwell Launcher is up-to-date."), std::string::npos);

    agent().SetRoute("GET /update/client", 200, R"({"state" : 1201, "error" : 2112})");
    // Stays 0 if nothing is thrown, which fails the comparison with 2112 below.
    int code = 0;
    try {
        link.UpdateClient(&gui);
    } catch (const BootstrapperException& failure) {
        // A cast to a reference throws if the failure is of another type, so a wrong exception
        // fails the test instead of giving a wrong number.
        code = dynamic_cast<const UpdateFailureException&>(failure).GetNumber();
        EXPECT_EQ(ThrownId([&] { TranslateUpdateFailure(failure); }), 14);
    }
    EXPECT_EQ(code, 2112);
}

// Three runs with one link and one window: an update that ends well, one that fails with the
// Agent's number, and one cancelled beforehand. The cancel comes last because the same window is
// used throughout and the request would end the other runs too.
TEST_F(SetupStages, TheAgentUpdateIsFollowedToItsEnd) {
    GuiController gui;
    AgentLink link;
    agent().SetRoute("GET /agent", 200, StatusReply(1001, ",\n\t\"progress\" : 0.5"));
    // The status changes from 1001 to 1004 after 400 ms, while UpdateAgent is waiting on this
    // thread. It therefore has to ask more than once, and both the patch line and the final line
    // reach the log.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        agent().SetRoute("GET /agent", 200, StatusReply(1004));
    });
    link.UpdateAgent(&gui);
    later.join();
    const std::string log = LogText();
    EXPECT_LT(log.find("Downloading patch for agent update."), log.find("Done updating agent.")) << log;
    // The Agent's update ends at 0.60 of the bar, below the 0.95 at which the launcher's update
    // ends.
    EXPECT_FLOAT_EQ(gui.GetProgress(), 0.60f);

    agent().SetRoute("GET /agent", 200, StatusReply(1201, ",\n\t\"error\" : 2205"));
    int code = 0;
    try {
        link.UpdateAgent(&gui);
    } catch (const BootstrapperException& failure) {
        code = dynamic_cast<const UpdateFailureException&>(failure).GetNumber();
    }
    EXPECT_EQ(code, 2205);

    gui.RequestCancel();
    agent().ClearRequests();
    link.UpdateAgent(&gui);
    EXPECT_EQ(agent().Requests(), "") << "a cancel ends the update before it asks";
    // The cancelled run leaves the bar where the first run put it.
    EXPECT_FLOAT_EQ(gui.GetProgress(), 0.60f);
}

// Hands failures straight to the stage machine without running the stages that would cause them.
// The machine lives for a whole test and keeps its flags between calls, so the order of the Fail
// and Assume calls in a test is part of what it checks.
class Recovery : public SetupStages {
protected:
    void SetUp() override {
        SetupStages::SetUp();
        m_manager = new LaunchManager;
        m_machine = std::make_unique<StageMachine>(&m_gui, m_manager);
    }
    void TearDown() override {
        // The machine goes first because it was given the manager's pointer; the manager is
        // released, not deleted.
        m_machine.reset();
        m_manager->Release();
        SetupStages::TearDown();
    }
    // The stage after the failure; a failure thrown on comes back by id.
    int Fail(int stage, const BootstrapperException& failure, int* thrownId = nullptr) {
        // The recovery depends on the stage in which the failure happens, so the stage is set
        // first. When the failure is thrown on, the machine stays at this stage.
        m_machine->GoTo(stage);
        const int id = ThrownId([&] { m_machine->OnStageFailure(failure); });
        if (thrownId) *thrownId = id;
        return m_machine->Stage();
    }
    // The machine's flags as earlier stages would have left them.
    template <typename Change>
    void Assume(Change change) {
        // Works on a copy of the flags and sets it back whole, so flags that the change doesn't
        // touch keep what earlier failures left in them.
        StageFlags flags = m_machine->Flags();
        change(flags);
        m_machine->SetFlags(flags);
    }

    GuiController m_gui;
    LaunchManager* m_manager = nullptr;
    std::unique_ptr<StageMachine> m_machine;
};

// The first failed Agent update sets agentUpdateFailed and the setup goes on to kCheckClient. With
// the flag set, the same failure is thrown on as error 14.
TEST_F(Recovery, TheFirstUpdateFailureIsPassedOverAndTheSecondTranslated) {
    EXPECT_EQ(Fail(kUpdateAgent, UpdateFailureException(2112)), kCheckClient);
    EXPECT_TRUE(m_machine->Flags().agentUpdateFailed);
    int thrown = 0;
    Fail(kUpdateAgent, UpdateFailureException(2112), &thrown);
    EXPECT_EQ(thrown, 14);
    // An impeded update has its own translation: 803 gives error 6, and the stage doesn't move.
    EXPECT_EQ(Fail(kUpdateAgent, UpdateImpededException(803), &thrown), kUpdateAgent);
    EXPECT_EQ(thrown, 6);

    // The launcher's update is tracked apart from the Agent's: its first failure is passed over
    // although the Agent's second one was already thrown on.
    EXPECT_EQ(Fail(kUpdateClient, UpdateFailureException(2500)), kLaunchClient);
    Fail(kUpdateClient, UpdateImpededException(801), &thrown);
    EXPECT_EQ(thrown, 16);
}

// Follows the recoveries from the mildest to none: update the launcher, extract it again with
// verification, update the Agent, and at last error 1. Assume sets the flags that the stages in
// between would have changed, as those stages never run here.
TEST_F(Recovery, LauncherFailuresRetryTheUpdateThenExtractAgainThenFailAsAConflict) {
    Assume([](StageFlags& flags) { flags.updateClient = false; });
    EXPECT_EQ(Fail(kLaunchClient, ClientLaunchFailedException()), kUpdateClient);
    // The same failure as before now leads one step further, because the machine remembers that
    // the launcher update was already tried.
    EXPECT_EQ(Fail(kLaunchClient, ClientLaunchFailedException()), kExtractClient);
    EXPECT_TRUE(m_machine->Flags().verifyClient);
    Assume([](StageFlags& flags) { flags.clientVerified = true; });
    Assume([](StageFlags& flags) { flags.updateAgent = false; });
    EXPECT_EQ(Fail(kInstallClient, ClientInstallFailedException()), kUpdateAgent);
    // With the launcher running, the failure is no longer repaired but thrown on.
    Assume([](StageFlags& flags) { flags.clientRunning = true; });
    int thrown = 0;
    Fail(kLaunchClient, ClientLaunchFailedException(), &thrown);
    EXPECT_EQ(thrown, 1);
}

// The recovery of a failed Agent start goes from repairing file modes to extracting again, then to
// looking for a newer setup, and then to showing the error. Each step is used up once taken, so
// the same kind of failure moves on to the next one.
TEST_F(Recovery, SetupFailuresAskForANewerSetupOnceThenShowTheirError) {
    const std::string datFile = agent().Dir() + "/svc/Agent/Agent.dat";
    ::chmod(datFile.c_str(), 0400);
    EXPECT_EQ(Fail(kStartAgent, AgentLaunchFailedException()), kStartAgent) << "repaired: the stage runs again";
    struct stat info;
    ASSERT_EQ(::stat(datFile.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits,
    // so a stray special bit would fail the test as well.
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "a data file gets no execute bit";
    ::chmod(datFile.c_str(), 0400);
    // The file is broken in the same way as before, but the repair has been spent, so the Agent is
    // extracted again with verification.
    EXPECT_EQ(Fail(kStartAgent, AgentLaunchFailedException()), kExtractAgent) << "one repair per run";
    EXPECT_TRUE(m_machine->Flags().verifyAgent);
    ::chmod(datFile.c_str(), 0644);
    // Stands for a verified extraction that has already run; a further failure can then just be
    // met by a newer setup.
    Assume([](StageFlags& flags) { flags.agentVerified = true; });
    EXPECT_EQ(Fail(kExtractAgent, ExtractionFailedException()), kUpdateBootstrapper);
    EXPECT_TRUE(m_machine->Flags().checkForSelfUpdate);
    // Once the patch service has been asked, no recovery is left, and the extraction failure comes
    // out as error 8.
    Assume([](StageFlags& flags) { flags.patchServiceChecked = true; });
    int thrown = 0;
    Fail(kExtractAgent, ExtractionFailedException(), &thrown);
    EXPECT_EQ(thrown, 8);
    Fail(kCheckElevation, FailedToElevateException(), &thrown);
    EXPECT_EQ(thrown, 17) << "stages without a recovery show their failure";
}

TEST_F(Recovery, AnUnknownStageEndsTheLoopWithItsText) {
    m_machine->GoTo(99);
    std::string title;
    try {
        // 99 is no stage the machine knows. Dispatch throws a failure that carries its own text,
        // with the number in it, so the text is read here and not an error id.
        m_machine->Dispatch();
    } catch (const BootstrapperException& failure) {
        title = dynamic_cast<const BootstrapperExceptionStr&>(failure).Text();
    }
    EXPECT_EQ(title, "Invalid transition state: 99");
    EXPECT_STREQ(StageName(99), "UNKNOWN");
    EXPECT_STREQ(StageName(kIgrWaitingForPath), "IGR_WAITING_FOR_PATH");
}

// An open question keeps the machine in the waiting stage. Its answer is read once the request is
// closed: a refusal ends the setup, an accepted folder leads to a restart.
TEST_F(Recovery, AnOpenFolderQuestionIsLoggedOnceAndWaitedForAsleep) {
    m_machine->GoTo(kCheckPermissions);  // whatever an earlier test left logged
    // LogStage writes a line when the stage differs from the one last logged. Logging another
    // stage first makes sure that the waiting stage is new and its line is written once, not left
    // out.
    m_machine->LogStage();
    m_machine->GoTo(kIgrWaitingForPath);
    m_gui.SetPathRequest(true);
    const auto start = std::chrono::steady_clock::now();
    int passes = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        m_machine->LogStage();
        m_machine->Dispatch();
        ++passes;
    }
    // At most 10 passes in 300 ms means that a pass takes about 30 ms or more on average; a busy
    // loop would make far more.
    EXPECT_LE(passes, 10) << "the worker sleeps between looks";
    EXPECT_EQ(Count(LogText(), "Bootstrapper Stage: IGR_WAITING_FOR_PATH"), 1);

    // The answer is set before the request is closed, since a closed request is what makes
    // Dispatch look at the answer.
    m_gui.SetPathAccepted(false);
    m_gui.SetPathRequest(false);
    m_machine->Dispatch();
    EXPECT_EQ(m_machine->Stage(), SETUP_DONE);
    EXPECT_NE(LogText().find("No IGR folder selected"), std::string::npos);
    // The refusal moved the machine to SETUP_DONE, so it is put back to waiting. The request is
    // still closed, and one Dispatch takes the new answer.
    m_machine->GoTo(kIgrWaitingForPath);
    m_gui.SetPathAccepted(true);
    m_machine->Dispatch();
    EXPECT_EQ(m_machine->Stage(), kTriggerRestart);
    // Only the reason is recorded at this point; the restart itself belongs to the kTriggerRestart
    // stage, which is not dispatched here.
    EXPECT_EQ(m_machine->PendingRestart(), RESTART_IGR_FOLDER);
}

}  // namespace

namespace {

using namespace Bootstrapper;

// The worker's run before its stages: the error option shows its error at
// once; the kill option stops the Agent; a cancel stops the loop.
TEST_F(SetupStages, TheWorkerShowsAGivenErrorBeforeAnyStageAndStopsTheAgentWhenAsked) {
    // One case gives an error number without the kill option, the other the kill option without an
    // error. The checks below compare in both directions, so each effect must appear in its own
    // case and be absent from the other.
    struct Case {
        int error;
        bool kill;
    } cases[] = {{3, false}, {0, true}};
    for (const Case& c : cases) {
        agent().ClearRequests();
        agent().SetRoute("DELETE /agent", 200, "{}");
        GuiController gui;
        auto* manager = new LaunchManager;
        manager->errorNumber = c.error;
        manager->killAgent = c.kill;
        // Cancelled before the run, so the worker still does what comes before the stages but
        // leaves its loop without entering one.
        gui.RequestCancel();
        {
            Bootstrap worker(&gui, manager);
            // Called directly on this thread, so the run has ended when the checks begin.
            worker.run();
        }
        EXPECT_EQ(gui.GetErrorCode(), c.error);
        if (c.error) {
            EXPECT_EQ(gui.GetErrorText(), ServerErrorException().GetTitle());
        }
        EXPECT_EQ(agent().Requests().find("DELETE /agent") != std::string::npos, c.kill) << agent().Requests();
        manager->Release();
        // The run opened the log of its own setup folder.
        const std::string log = LogText();
        EXPECT_EQ(log.find("Error code is set. Displaying error message.") != std::string::npos, c.error != 0) << log;
        EXPECT_EQ(log.find("Command line wants agent dead. Making it so.") != std::string::npos, c.kill) << log;
        EXPECT_EQ(log.find("Bootstrapper Stage: "), std::string::npos) << "no stage runs";
    }
}

}  // namespace

namespace {

using namespace Bootstrapper;

// The update request is answered with an error in its body and no status is set up for GET
// /update/client. The link waits about ten seconds for an update to appear and then fails with 13,
// not with the 14 of an update that the Agent reports as failed.
TEST_F(SetupStages, ALauncherUpdateTheAgentNeverReportsEndsAsAFailedUpdate) {
    agent().SetRoute("POST /update", 200, R"({"error" : 500})");
    GuiController gui;
    AgentLink link;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ThrownId([&] { link.UpdateClient(&gui); }), 13);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the link doesn't give up early; the upper one leaves five seconds
    // for its last look and a loaded machine.
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_NE(LogText().find("The Agent reports no update of Tarnwell Launcher."), std::string::npos);
}

}  // namespace

namespace {

using namespace Bootstrapper;

// The options a relaunch carries by its reason. The bundles here cannot be
// started, so each relaunch fails with its error after the options are set.
TEST_F(Recovery, ARelaunchCarriesWhatWasDecided) {
    TestSupport::ScopedEnv tool("TARNWELL_ELEVATE_TOOL", "/bin/false");  // never a real prompt
    SetupPaths& paths = SetupPaths::Get();
    paths.tomePath = "/media/Installer Tome 1.KVR";
    paths.migrationFolder = "/games/old";
    paths.setupAppPath = agent().Dir() + "/missing/Ashen Vale Setup.app";
    struct Case {
        int reason;
        std::vector<std::string> options;
        bool hidden;
    } cases[] = {
        {RESTART_UPDATED_SETUP, {"--processpath"}, false},
        {RESTART_FOR_PATCH, {"--mfilurl", "--latestversion"}, false},
        {RESTART_FIX_PERMISSIONS, {"--fixpermissions"}, true},
        {RESTART_ELEVATED, {}, true},
        {RESTART_IGR_FOLDER, {"--spawned", "--forceupdate"}, false},
    };
    for (const Case& c : cases) {
        // Options are collected in the manager, so each reason gets a new one; otherwise the names
        // of earlier cases would show up in later ones.
        auto* manager = new LaunchManager;
        // Set to something other than paths.tomePath, so that the check below can tell whether the
        // relaunch overwrote it.
        manager->SetOption(kOptionTomePath, "/given/tome", true);
        GuiController gui;
        StageMachine machine(&gui, manager);
        machine.RestartFor(c.reason);
        EXPECT_EQ(ThrownId([&] { machine.TriggerRestart(); }), 18) << c.reason;
        std::vector<std::string> names;
        for (const auto& option : manager->Options()) names.push_back(option.first);
        // These three go along whatever the reason; RESTART_ELEVATED adds nothing to them.
        std::vector<std::string> expected{"--elevated", "--igr", "--tomepath"};
        expected.insert(expected.end(), c.options.begin(), c.options.end());
        // Options() gives the names in sorted order, so the expected ones are sorted too. For
        // RESTART_FOR_PATCH that is --elevated, --igr, --latestversion, --mfilurl, --tomepath.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.reason;
        EXPECT_EQ(manager->Options().at("--tomepath"), "/given/tome") << "a given option keeps its value";
        EXPECT_EQ(manager->Options().at("--igr"), "/games/old");
        // The window is hidden for the two relaunches that ask for more rights, and stays hidden
        // although the relaunch failed.
        EXPECT_EQ(gui.IsHidden(), c.hidden) << c.reason;
        if (c.reason == RESTART_UPDATED_SETUP) {
            EXPECT_EQ(manager->Options().at("--processpath"), paths.processPath);
        }
        if (c.reason == RESTART_FOR_PATCH) {
            // No patch was looked up in this test, so the version passed on is 0.
            EXPECT_EQ(manager->Options().at("--latestversion"), "0");
        }
        manager->Release();
    }
    paths.migrationFolder.clear();
}

}  // namespace

namespace {

// A running process whose executable lies in a bundle of the given name.
class BundleProcess {
public:
    // Copies /bin/sleep into the bundle folder under the bundle's name and runs the copy, so that
    // the process's executable path lies inside the bundle. If the copy or the fork fails, m_pid
    // stays -1 and Running() gives false.
    BundleProcess(const std::string& folder, const std::string& name) {
        const std::string macos = folder + "/" + name + ".app/Contents/MacOS";
        const std::string exe = macos + "/" + name;
        if (std::system(("mkdir -p '" + macos + "' && cp /bin/sleep '" + exe + "'").c_str()) != 0) return;
        m_pid = ::fork();
        // The child becomes the copied program, which ends by itself after 60 seconds. If that
        // fails it leaves through _exit, so the test program's exit handlers and buffered output
        // don't run a second time in the child.
        if (m_pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~BundleProcess() { Stop(); }
    void Stop() {
        // May be called again, as the destructor does after an explicit Stop. The guard matters:
        // kill with -1 would signal every process this user may signal, and with 0 the whole
        // process group.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // After waitpid the system may give the number to another process, so it must not be used
        // again.
        m_pid = -1;
    }
    // True from the fork until Stop; it doesn't tell whether the child already runs the copied
    // program.
    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

}  // namespace

// After the permission check the setup looks for another copy of itself:
// one that runs ends this worker without an error; without one it goes on.
TEST_F(SetupStages, ThePermissionCheckIsFollowedByTheRunningInstanceCheck) {
    // Declared before the process so that it is destroyed after it: the process is stopped before
    // its folder is removed.
    TestSupport::TempDir folder;
    BundleProcess other(folder.Path(), "Other Setup");
    ASSERT_TRUE(other.Running());
    const std::string ownName = SetupPaths::Get().bundleName;
    // The setup looks for processes of its own bundle name. Taking over the other bundle's name
    // makes that process count as a second copy of the setup.
    SetupPaths::Get().bundleName = "Other Setup.app";
    // The running case has to come first, as a stopped process isn't started again.
    for (bool running : {true, false}) {
        if (!running) other.Stop();
        auto* manager = new LaunchManager;
        GuiController gui;
        StageMachine machine(&gui, manager);
        if (running) {
            // The child may not have replaced its image yet.
            ASSERT_TRUE(TestSupport::Eventually(
                [] { return Tarnwell::Process::IsApplicationRunning("Other Setup.app", true); }));
        }
        // Two passes: the first does the permission check, the second looks for the running copy
        // and decides between SETUP_DONE and kCheckElevation.
        machine.Dispatch();
        machine.Dispatch();
        EXPECT_EQ(machine.Stage(), running ? SETUP_DONE : kCheckElevation) << running;
        manager->Release();
    }
    SetupPaths::Get().bundleName = ownName;
    // Both rounds share the log, so a count of 1 shows that the round without the other process
    // didn't report one.
    EXPECT_EQ(Count(LogText(), "Another instance of Tarnwell Setup is running. Shutting down..."), 1);
}
