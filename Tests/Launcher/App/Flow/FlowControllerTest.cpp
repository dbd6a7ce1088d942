/*
 * Drives the FlowController on a mock engine and checks its states, signals and engine calls. Most
 * tests work on one thread: they walk the flow by offering actions, or hand it results, either
 * built by hand or pumped from the engine's queue. The table of rows below is the reference for
 * the state tests, which derive from it a walk to each state and the expected outcome of each
 * action. The last two tests start the real result thread instead. The current game lives in the
 * product registry, outside the fixture, so tests set the fields they depend on.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Launcher/App/Engine/MockEngine.h"
#include "Launcher/App/Flow/FlowController.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

using namespace Aurelis;

namespace {

// The flow's table as the launcher is meant to walk it, kept apart from the
// controller's own so that a changed row shows.
struct Row {
    const char* from;
    const char* action;
    const char* to;
};
// A pair of state and action appears in one row only; the lookups below rely on that. Row order
// matters just for ties, where Roads keeps the first of two equally short walks.
const Row kTable[] = {
    {"Init", "process command line", "ConfigAgent"},
    {"ConfigAgent", "run as Installer", "InstallerInit"},
    {"ConfigAgent", "run as Launcher", "LauncherInit"},
    {"ConfigAgent", "exit requested", "Exit"},
    {"InstallerInit", "client info found", "CheckInstalled"},
    {"InstallerInit", "exit requested", "Exit"},
    {"LauncherInit", "client info found", "CheckInstalled"},
    {"LauncherInit", "exit requested", "Exit"},
    {"CheckInstalled", "install found", "CheckAgent"},
    {"CheckInstalled", "install not found", "GetInstallBlobURL"},
    {"CheckInstalled", "exit requested", "Exit"},
    {"GetInstallBlobURL", "blob url downloaded", "InstallWelcome"},
    {"GetInstallBlobURL", "exit requested", "Exit"},
    {"CheckAgent", "agent ready", "CheckClient"},
    {"CheckAgent", "exit requested", "Exit"},
    {"CheckClient", "client ready", "CheckRebase"},
    {"CheckClient", "exit requested", "Exit"},
    {"CheckRebase", "no rebase", "UpdatingInit"},
    {"CheckRebase", "rebase needed", "Rebasing"},
    {"CheckRebase", "offline mode", "UpdateSkipped"},
    {"CheckRebase", "exit requested", "Exit"},
    {"InstallOptions", "install found", "PlayWelcome"},
    {"InstallOptions", "install not found", "InstallWelcome"},
    {"InstallOptions", "install started", "Installing"},
    {"InstallOptions", "exit requested", "Exit"},
    {"InstallWelcome", "install requested", "InstallOptions"},
    {"InstallWelcome", "exit requested", "Exit"},
    {"PlayWelcome", "uninstall requested", "Uninstalling"},
    {"PlayWelcome", "exit requested", "Exit"},
    {"PlayWelcome", "play requested", "CheckAgent"},
    {"PlayWelcome", "install requested", "InstallOptions"},
    {"Installing", "play requested", "Launching"},
    {"Installing", "update complete", "InstallComplete"},
    {"Installing", "install cancel requested", "Canceling"},
    {"Installing", "exit requested", "Exit"},
    {"InstallComplete", "play requested", "Launching"},
    {"InstallComplete", "locale update requested", "Updating"},
    {"InstallComplete", "exit requested", "Exit"},
    {"Canceling", "exit requested", "Exit"},
    {"Canceling", "cancel update complete", "Exit"},
    {"Canceling", "cancel install complete", "InstallOptions"},
    {"Canceling", "update complete", "InstallComplete"},
    {"Rebasing", "done rebasing", "Updating"},
    {"Rebasing", "exit requested", "Canceling"},
    {"UpdatingInit", "play requested", "Launching"},
    {"UpdatingInit", "updating game", "Updating"},
    {"UpdatingInit", "update complete", "UpdateSkipped"},
    {"UpdatingInit", "exit requested", "Exit"},
    {"UpdatingInit", "install cancel requested", "Exit"},
    {"Updating", "play requested", "Launching"},
    {"Updating", "update complete", "UpdateComplete"},
    {"Updating", "exit requested", "Canceling"},
    {"UpdateComplete", "play requested", "Launching"},
    {"UpdateComplete", "locale update requested", "Updating"},
    {"UpdateComplete", "exit requested", "Exit"},
    {"UpdateSkipped", "play requested", "Launching"},
    {"UpdateSkipped", "locale update requested", "Updating"},
    {"UpdateSkipped", "exit requested", "Exit"},
    {"Launching", "game launched", "Exit"},
    {"Launching", "exit requested", "Exit"},
    {"Uninstalling", "uninstall complete", "InstallOptions"},
    {"Uninstalling", "exit requested", "Exit"},
};

// The mock engine that also notes the calls that answer nothing.
class NotingEngine : public MockEngine {
public:
    bool CancelTask(Game&) override { return Note("CancelTask"); }
    bool SetTomePath(Game&) override { return Note("SetTomePath"); }
    bool LaunchGame(Game&, bool) override { return Note("LaunchGame"); }
    bool RunConflictOperation(Game&, const std::string& uri, int code) override {
        return Note("RunConflictOperation " + uri + " " + std::to_string(code));
    }
    // Returns true so that an override can record its call and report success in one expression.
    // The overrides queue no result, so a test that needs the answer posts or builds it itself.
    bool Note(const std::string& call) {
        calls.push_back(call);
        return true;
    }
    std::vector<std::string> calls;
};

// Every signal the controller emits, by its signature, in order.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // Connects by reflection, so a signal added to the controller is recorded without a change
    // here. Starting at methodOffset() leaves out the signals inherited from the base classes.
    explicit SignalLog(FlowController& flow) {
        const QMetaObject* meta = flow.metaObject();
        // Any() takes no arguments, which lets it be connected to signals of whatever parameters.
        const QMetaMethod any = metaObject()->method(metaObject()->indexOfSlot("Any()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal) connect(&flow, meta->method(i), this, any);
        }
    }
    // The name is the full signature with its parameter types, for example "gameIsPlayable(bool)";
    // a bare name counts 0.
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& s : seen) n += s == name;
        return n;
    }
    std::vector<std::string> seen;

public slots:
    // sender() and senderSignalIndex() hold only while the slot runs for a signal, so the
    // signature is read here and kept as text.
    void Any() { seen.push_back(sender()->metaObject()->method(senderSignalIndex()).methodSignature().constData()); }
};

// Builds a controller that owns the engine, with a raw pointer kept for the test, so engine must
// not be used after flow is reset. Members are destroyed in reverse order: the log goes before the
// controller it listens to.
struct Rig {
    Rig() {
        ProductRegistry::SetCurrentCode("roe");
        ProductRegistry::GetCurrent().code = "roe";
        auto made = std::make_unique<NotingEngine>();
        engine = made.get();
        flow = std::make_unique<FlowController>(std::move(made));
        log = std::make_unique<SignalLog>(*flow);
    }
    // A queued exit left behind would end a later test's event loop.
    ~Rig() { QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall); }
    std::string State() const { return flow->GetCurrentStateName(); }
    // Hands every queued result to the controller on this thread.
    void Pump() {
        ResultHandle handle;
        while (engine->GetNextResult(handle, 0)) flow->DispatchResult(handle);
    }
    // The start action takes the flow from Init to ConfigAgent, which is why the walks begin
    // there. Nothing is pumped, so answers that the entered states ask for stay in the engine's
    // queue.
    void Walk(const std::vector<std::string>& actions) {
        flow->onFSMStart("process command line");
        for (const auto& a : actions) flow->OfferAction(a.c_str());
    }
    // Makes a result as if the given command had come back. The returned reference points into the
    // handle, so fields must be set before the handle is dispatched or filled again.
    template <typename T>
    T& Result(int type, ResultHandle& handle, bool failed = false) {
        BackendCommand command;
        command.type = type;
        command.uid = "roe";
        command.failed = failed;
        return *CreateResult<T>(command, handle);
    }

    NotingEngine* engine;
    std::unique_ptr<FlowController> flow;
    std::unique_ptr<SignalLog> log;
};

// The shortest walk of actions from ConfigAgent to each state, never through Exit.
std::map<std::string, std::vector<std::string>> Roads() {
    // A breadth-first search over the table. ConfigAgent has an empty walk, and a state is queued
    // once its own walk is known.
    std::map<std::string, std::vector<std::string>> roads{{"ConfigAgent", {}}};
    std::deque<std::string> open{"ConfigAgent"};
    while (!open.empty()) {
        const std::string at = open.front();
        open.pop_front();
        // Exit still gets a walk of its own, {"exit requested"}, but is not expanded.
        if (at == "Exit") continue;
        for (const Row& row : kTable) {
            // States are taken in order of walk length, so the first walk found is a shortest one.
            // Skipping known states also ends the search on loops such as InstallOptions and
            // InstallWelcome.
            if (row.from != at || roads.count(row.to)) continue;
            // CheckAgent, for example, gets "run as Installer", "client info found", "install
            // found": the installer's row stands before the launcher's, so its equally long walk
            // wins.
            roads[row.to] = roads[at];
            roads[row.to].push_back(row.action);
            open.push_back(row.to);
        }
    }
    return roads;
}

// The states a walk of actions from ConfigAgent passes through, ConfigAgent first.
std::vector<std::string> StatesOf(const std::vector<std::string>& road) {
    // Replays the walk on the table alone, without a controller. An action that has no row in the
    // current state adds nothing.
    std::vector<std::string> states{"ConfigAgent"};
    for (const auto& action : road) {
        for (const Row& row : kTable) {
            if (row.from != states.back() || row.action != action) continue;
            states.push_back(row.to);
            // The current state has just changed, so reading on could match the same action a
            // second time from the new state.
            break;
        }
    }
    return states;
}

}  // namespace

// Every state's entry emits that state's own signal, which the windows open
// its screen on, and no other; the two run-mode starts emit none.
TEST(FlowController, EachStateAnnouncesItsEntryByItsOwnSignal) {
    const std::set<std::string> silent = {"InstallerInit", "LauncherInit"};
    for (const auto& road : Roads()) {
        // A new fixture for each walk keeps the signals of one out of the next.
        Rig rig;
        rig.Walk(road.second);
        std::vector<std::string> expected;
        for (const auto& state : StatesOf(road.second)) {
            // CheckAgent, for example, is expected as "enteredCheckAgentState()".
            if (!silent.count(state)) expected.push_back("entered" + state + "State()");
        }
        std::vector<std::string> entered;
        for (const auto& signal : rig.log->seen) {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix; the other signals are left out of the comparison.
            if (signal.rfind("entered", 0) == 0) entered.push_back(signal);
        }
        EXPECT_EQ(entered, expected) << road.first;
    }
}

// Every state against every action: a row moves to its target, anything
// else leaves the state as it was.
TEST(FlowController, EveryStateAndActionFollowsTheTable) {
    std::set<std::string> actions;
    std::map<std::pair<std::string, std::string>, std::string> target;
    for (const Row& row : kTable) {
        actions.insert(row.action);
        target[{row.from, row.action}] = row.to;
    }
    const auto roads = Roads();
    // Guards the loop below: a state that the table no longer reaches would otherwise just go
    // untested.
    ASSERT_EQ(roads.size(), 22u);  // all but Init
    for (const auto& road : roads) {
        for (const auto& action : actions) {
            Rig rig;
            rig.Walk(road.second);
            // Checked first, so that a walk ending in the wrong place is not mistaken for a wrong
            // row.
            ASSERT_EQ(rig.State(), road.first);
            rig.flow->OfferAction(action.c_str());
            const auto row = target.find({road.first, action});
            // A pair without a row expects the state it started in. For Exit, which no row leaves,
            // that holds for all actions.
            const std::string expected = row == target.end() ? road.first : row->second;
            EXPECT_EQ(rig.State(), expected) << road.first << " + " << action;
        }
    }
}

TEST(FlowController, EntryAnnouncementsAndTheEmptyRunModeAction) {
    Rig rig;
    rig.flow->onFSMStart("process command line");
    rig.flow->ConfigAgent(ProductRegistry::GetCurrent());  // no game folder: the run mode's action
    EXPECT_EQ(rig.State(), "ConfigAgent");                 // mode 0 offers ""
    // With mode 1 the same call offers "run as Launcher" instead of the empty action.
    rig.flow->SetRunMode(1);
    rig.flow->ConfigAgent(ProductRegistry::GetCurrent());
    EXPECT_EQ(rig.State(), "LauncherInit");
    rig.Pump();  // client info
    EXPECT_EQ(rig.State(), "CheckInstalled");
    // LauncherInit was passed through on the way but leaves no entry here.
    EXPECT_EQ(rig.log->seen, (std::vector<std::string>{"enteredConfigAgentState()", "enteredCheckInstalledState()"}));
}

// The launcher's main road on the mock engine, each step as the windows take it.
TEST(FlowController, InstalledGameUpdatesAndLaunches) {
    Rig rig;
    rig.engine->SetInstalled(true);
    rig.flow->SetRunMode(1);
    // With a game folder the step waits for the engine's answer, so the state moves in Pump and
    // not in the ConfigAgent call.
    ProductRegistry::GetCurrent().gamePath = "/games/roe";
    rig.flow->onFSMStart("process command line");
    rig.flow->ConfigAgent(ProductRegistry::GetCurrent());
    // Pump also takes the answers that its own dispatching causes, so this one call goes through
    // LauncherInit to CheckInstalled.
    rig.Pump();
    EXPECT_EQ(rig.State(), "CheckInstalled");
    // Entering the state does not start the check. The test asks for it, as it does for the agent,
    // launcher update, rebase and update steps below.
    rig.flow->CheckInstalled();
    rig.Pump();
    EXPECT_EQ(rig.State(), "CheckAgent");
    EXPECT_TRUE(ProductRegistry::GetCurrent().installed);
    rig.flow->CheckAgent();
    rig.Pump();
    EXPECT_EQ(rig.State(), "CheckClient");
    rig.flow->UpdateLauncher();
    rig.engine->PostLauncherUpdateProgress(false, false);
    rig.Pump();
    EXPECT_EQ(rig.log->Count("aurelisIsReady()"), 1);
    // This moves the flow to CheckRebase, so it has to come before the rebase check is asked for.
    rig.flow->NotifyClientReady();
    rig.flow->CheckRebase();
    rig.Pump();
    EXPECT_EQ(rig.State(), "UpdatingInit");
    rig.flow->StartUpdate();
    rig.engine->PostProgress(1003, 0.5, 0.5, 0.5, true, 100, 100, {0, 0.3, 0.6});
    rig.engine->PostProgress(1003, 0.6, 0.6, 0.6, true, 100, 100, {0, 0.3, 0.6});
    rig.Pump();
    EXPECT_EQ(rig.State(), "Updating");
    EXPECT_EQ(rig.log->Count("switchToUpdateUI()"), 1);  // only the first state-1003 progress
    EXPECT_EQ(rig.log->Count("gameUpdateProgressed(Aurelis::UpdateProgressData)"), 2);
    rig.engine->PostProgress(1004, 1.0, 1.0, 1.0, true, 100, 100, {0, 0.3, 0.6});
    rig.Pump();
    EXPECT_EQ(rig.State(), "UpdateComplete");
    rig.flow->RequestPlay();
    EXPECT_EQ(rig.State(), "Launching");
    EXPECT_EQ(rig.engine->calls.back(), "LaunchGame");
    // The noting engine's LaunchGame queues no answer, so the launched result is posted by hand.
    rig.engine->PostGameLaunched();
    rig.Pump();
    EXPECT_EQ(rig.State(), "Exit");
    rig.Pump();  // the shutdown marker
    EXPECT_EQ(rig.log->Count("fsmExit()"), 1);
}

// A failed command reads as a communication error whatever its engine code;
// in Canceling or Exit the application ends instead of showing it.
TEST(FlowController, FailedCommandsReportOrEnd) {
    struct Case {
        int code;
        std::vector<std::string> road;
        const char* fatal;  // null: ends instead
    };
    const Case cases[] = {
        {4, {}, "A communication error occurred, please restart.  If problems persist contact customer support."},
        {7, {}, "A communication error occurred, please restart.  If problems persist contact customer support."},
        {4, {"exit requested"}, nullptr},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.Walk(c.road);
        // Clears out what the walk left queued. In the exit case that includes the shutdown
        // marker, whose own fsmExit() must not be counted with the one expected from the failed
        // command.
        rig.Pump();
        rig.log->seen.clear();
        QString text;
        QObject::connect(rig.flow.get(), &FlowController::fatalErrorOccurred, [&text](QString m) { text = m; });
        ResultHandle handle;
        // The exception carries the engine's code and text; codes 4 and 7 must both end in the
        // same message, without "down" in it.
        rig.Result<ErrorResult>(CmdCheckInstalled, handle, true).SetException(EngineException(c.code, "down"));
        rig.flow->DispatchResult(handle);
        if (c.fatal) {
            EXPECT_EQ(text.toStdString(), c.fatal);
        } else {
            EXPECT_TRUE(text.isEmpty());
            EXPECT_EQ(rig.log->Count("fsmExit()"), 1);
        }
    }
}

TEST(FlowController, DeletionResultsByTheirCommand) {
    const std::pair<int, const char*> cases[] = {
        {CmdPollCancelInstall, "InstallOptions"},
        {CmdCancelInstall, "InstallOptions"},
        {CmdCancelUpdate, "Exit"},
        {CmdPollCancelUpdate, "Exit"},
        {CmdStopLauncherUpdate, "Canceling"},
        {CmdCancelWithoutTask, "InstallOptions"},  // previous state Installing, game not installed
    };
    for (const auto& c : cases) {
        Rig rig;
        // The walk goes through Installing, so that is the previous state when the deletion result
        // arrives in Canceling.
        rig.Walk({"run as Launcher", "client info found", "install not found", "blob url downloaded",
                  "install requested", "install started", "install cancel requested"});
        ASSERT_EQ(rig.State(), "Canceling");
        ResultHandle handle;
        // The results differ only in their command type, which therefore alone decides the action.
        // A stopped launcher update offers none that moves Canceling.
        rig.Result<DeleteResult>(c.first, handle).complete = true;
        rig.flow->DispatchResult(handle);
        EXPECT_EQ(rig.State(), c.second) << c.first;
    }
}

TEST(FlowController, InstallSetupErrors) {
    Rig rig;
    ResultHandle handle;
    // Error 702 is answered by setting the tome path on the engine, and no signal tells the
    // windows of it.
    rig.Result<InstallResult>(CmdInstallSetup, handle).tomePath.error = 702;
    rig.flow->DispatchResult(handle);
    EXPECT_EQ(rig.engine->calls, std::vector<std::string>{"SetTomePath"});
    EXPECT_TRUE(rig.log->seen.empty());

    // A code without a handling of its own is shown with its number, and the setup error is
    // signalled as well.
    rig.Result<InstallResult>(CmdInstallSetup, handle).tomePath.error = 999;
    QString text;
    QObject::connect(rig.flow.get(), &FlowController::errorOccurred, [&text](QString m) { text = m; });
    rig.flow->DispatchResult(handle);
    EXPECT_EQ(text, "Unknown Tome Path Error (999)");
    EXPECT_EQ(rig.log->Count("installSetupErrorOccurred()"), 1);

    // Without an error the engine's defaults go into the current game. The default folder already
    // ends in a slash, so joining it with "RoE" must not double it.
    auto& setup = rig.Result<InstallResult>(CmdInstallSetup, handle);
    setup.gameDir.defaultDir = "/games/";
    setup.gameDir.dirname = "RoE";
    setup.language.defaults = {"enUS"};
    rig.flow->DispatchResult(handle);
    EXPECT_EQ(ProductRegistry::GetCurrent().installDir, "/games/RoE");
    EXPECT_EQ(ProductRegistry::GetCurrent().installedLocales, std::vector<std::string>{"enUS"});
    EXPECT_EQ(rig.log->Count("installSetupAcquired()"), 1);
}

TEST(FlowController, LaunchAndLocaleConflictsAreResolvedOnTheAgent) {
    Rig rig;
    ResultHandle handle;
    auto& launch = rig.Result<LaunchResult>(CmdLaunchGame, handle);
    launch.errorCode = 2410;
    // The message of a conflict names the operation on the agent and is handed on as the uri of
    // the conflict call.
    launch.message = "gamesession/roe";
    rig.flow->DispatchResult(handle);
    rig.Result<DeleteResult>(CmdResolveLaunchConflict, handle);
    rig.flow->DispatchResult(handle);
    // The resolving result makes the flow launch again, so the launch follows the conflict call. A
    // launch conflict is run with code 25, an update found running with 24.
    EXPECT_EQ(rig.engine->calls, (std::vector<std::string>{"RunConflictOperation gamesession/roe 25", "LaunchGame"}));
    auto& running = rig.Result<GamePresentResult>(CmdCheckInstalled, handle);
    running.updateRunning = true;
    running.message = "update/roe";
    rig.flow->DispatchResult(handle);
    EXPECT_EQ(rig.engine->calls.back(), "RunConflictOperation update/roe 24");
}

// A running game that allows one instance: checked again every 500 ms for
// 10 s from the first such answer, then reported.
TEST(FlowController, AnAlreadyRunningGameIsWaitedForThenReported) {
    Rig rig;
    QString text;
    QObject::connect(rig.flow.get(), &FlowController::fatalErrorOccurred, [&text](QString m) { text = m; });
    const auto start = std::chrono::steady_clock::now();
    int checks = 0;
    // The loop has no pause of its own: DispatchResult does the waiting. The cap of 40 checks ends
    // the test after about 20 s if no report comes.
    while (text.isEmpty() && checks < 40) {
        ResultHandle handle;
        rig.Result<GamePresentResult>(CmdCheckInstalled, handle).pid = 4242;
        rig.flow->DispatchResult(handle);
        ++checks;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text, QString("%1 is already running.").arg(ProductRegistry::GetCurrentSpecific().GetTitle()));
    EXPECT_GE(waited, std::chrono::seconds(10));
    // 10 s in steps of 500 ms make about 20 checks; the range from 19 to 22 leaves room for timing
    // and for the last answer.
    EXPECT_GE(checks, 19);
    EXPECT_LE(checks, 22);
}

// The progress handlers' signals and actions.
TEST(FlowController, ProgressSignalsAndActions) {
    {  // the Agent's own update failing ends the flow; the launcher's only logs
        Rig rig;
        QString text;
        QObject::connect(rig.flow.get(), &FlowController::fatalErrorOccurred, [&text](QString m) { text = m; });
        ResultHandle handle;
        auto& agent = rig.Result<UpdateProgressResult>(CmdAgentStatus, handle);
        agent.errorCode = 2150;
        agent.state = 1200;
        rig.flow->DispatchResult(handle);
        EXPECT_EQ(text, "Failed to update tools.");
        auto& self = rig.Result<AurelisUpdateProgressResult>(CmdLauncherUpdateProgress, handle);
        self.errorCode = 2150;
        self.state = 1200;
        // Drops the signals of the agent's failure, so the list below is the launcher's alone.
        rig.log->seen.clear();
        rig.flow->DispatchResult(handle);
        // The same error code that was fatal for the agent leaves the launcher ready to go on.
        EXPECT_EQ(rig.log->seen, (std::vector<std::string>{"updateNotImpeded()", "showUI()", "aurelisIsReady()"}));
    }
    {  // unmet requirements: the player may go on, or the install is cancelled
        Rig rig;
        bool mayContinue = false;
        QObject::connect(rig.flow.get(), &FlowController::minSpecError,
                         [&mayContinue](std::map<std::string, std::string>, bool go) { mayContinue = go; });
        rig.Walk({"run as Launcher", "client info found", "install found", "agent ready", "client ready", "no rebase"});
        rig.engine->SetMinSpecValue("ram", "4 GB");
        // This flag reaches the windows as the signal's bool. While it is true the state stays as
        // it was.
        rig.engine->SetMinSpecPlayable(true);
        rig.engine->PostProgress(1002, 0.1, 0, 0.1, false, 100, 100, {});
        rig.Pump();
        EXPECT_TRUE(mayContinue);
        EXPECT_EQ(rig.State(), "UpdatingInit");
        rig.engine->SetMinSpecPlayable(false);
        rig.engine->PostProgress(1002, 0.1, 0, 0.1, false, 100, 100, {});
        rig.Pump();
        EXPECT_FALSE(mayContinue);
        EXPECT_EQ(rig.State(), "Exit");  // "install cancel requested" in UpdatingInit
    }
    {  // nothing to count: no progress, but the Agent's playable and complete still count
        Rig rig;
        rig.Walk({"run as Installer", "client info found", "install not found", "blob url downloaded",
                  "install requested", "install started"});
        ASSERT_EQ(rig.State(), "Installing");
        rig.log->seen.clear();
        ResultHandle handle;
        auto& empty = rig.Result<UpdateProgressResult>(CmdInstallProgress, handle);
        empty.state = 1004;
        empty.complete = true;
        empty.playable = true;
        empty.thresholds = {0, 0.5};
        // Fills all four lists with one zero per threshold, so there are two stages but no bytes
        // in either.
        empty.downloadCurrent = empty.downloadTotal = empty.updateCurrent = empty.updateTotal = {0, 0};
        rig.flow->DispatchResult(handle);
        // gameUpdateProgressed is absent, since there is nothing to show. The playable signal
        // comes before the move to InstallComplete.
        EXPECT_EQ(rig.log->seen, (std::vector<std::string>{"updateNotImpeded()", "gameIsPlayable(bool)",
                                                           "enteredInstallCompleteState()"}));
        EXPECT_EQ(rig.State(), "InstallComplete");
    }
    {  // a valid progress while rebasing moves on at once
        Rig rig;
        // Must be set before CheckRebase() asks, because the answer decides between Rebasing and
        // UpdatingInit.
        rig.engine->SetNeedsRebase(true);
        rig.Walk({"run as Launcher", "client info found", "install found", "agent ready", "client ready"});
        rig.flow->CheckRebase();
        rig.Pump();
        ASSERT_EQ(rig.State(), "Rebasing");
        // The progress offers "done rebasing", whose row leads to Updating.
        rig.engine->PostProgress(1002, 0.1, 0, 0.1, false, 100, 100, {});
        rig.Pump();
        EXPECT_EQ(rig.State(), "Updating");
    }
}

// The game counts as installed once its task applies the first update or is
// complete; the install completes once.
TEST(FlowController, AGameCountsAsInstalledFromTheUpdateOn) {
    const struct {
        int state;
        bool installed;
    } cases[] = {{1001, false}, {1002, false}, {1003, true}, {1004, true}};
    for (const auto& c : cases) {
        Rig rig;
        // The flag lives in the registry's game and may be left set by an earlier test, which
        // would hide whether this progress sets it.
        ProductRegistry::GetCurrent().installed = false;
        rig.engine->PostProgress(c.state, 0.5, 0.5, 0.5, false, 100, 100, {0, 0.5});
        rig.Pump();
        EXPECT_EQ(ProductRegistry::GetCurrent().installed, c.installed) << c.state;
        // The signal goes with the change of the flag: once for states 1003 and 1004, not at all
        // for 1001 and 1002.
        EXPECT_EQ(rig.log->Count("installCompleted()"), c.installed ? 1 : 0) << c.state;
        ProductRegistry::GetCurrent().installed = false;
    }
}

TEST(FlowController, ProgressRecordFromAResult) {
    ResultHandle handle;
    BackendCommand command;
    command.type = CmdInstallProgress;
    auto& result = *CreateResult<UpdateProgressResult>(command, handle);
    result.progress = 0.4567;
    result.downloadRate = 77;
    UpdateProgressData single = FlowController::BuildUpdateProgressData(result);
    // Without lists the record has one stage of 1000 units, and 0.4567 of it is cut to 456, not
    // rounded to 457.
    EXPECT_EQ(single.GetStageRequired(0), 1000);
    EXPECT_EQ(single.GetStage(0).GetDownloaded(), 456);
    EXPECT_EQ(single.GetDownloadRate(), 77);
    EXPECT_FALSE(single.IsStaged());
    // Lists of unequal lengths, and longer than the record: only what all give.
    result.thresholds = {0, 0.3, 0.6, 0.9, 0.95};
    result.downloadTotal = {10, 20, 30, 40, 50};
    result.downloadCurrent = {1, 2, 3, 4, 5};
    result.updateTotal = {7, 8};
    result.updateCurrent = {5, 6, 7, 8, 9};
    // updateTotal has just two entries, so two stages are filled although the other lists have
    // five. Stage 2 keeps its unset values, 0 bytes and a threshold of 1.0.
    UpdateProgressData staged = FlowController::BuildUpdateProgressData(result);
    EXPECT_EQ(staged.GetStageRequired(1), 20);
    EXPECT_EQ(staged.GetStage(1).GetUpdateTotal(), 8);
    EXPECT_EQ(staged.GetStageRequired(2), 0);
    EXPECT_DOUBLE_EQ(staged.GetStageThreshold(2), 1.0);
}

// The progress diagnostics give the overall progress as a whole percent.
TEST(FlowController, ProgressIsLoggedAsAWholePercent) {
    TestSupport::TempDir logs;
    Tarnwell::Log::CloseAll(2);  // earlier tests' files of the channel
    // The root is put in front of the channel's file name as it stands, hence the added slash.
    Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionRoot, (logs.Path() + "/").c_str());
    {
        Rig rig;
        rig.engine->PostProgress(1002, 0.5, 0.5, 0.5, false, 100, 100, {0, 0.3, 0.6});
        rig.Pump();
    }
    // The file is closed before it is read, so that text still buffered has reached it.
    Tarnwell::Log::CloseAll(2);
    const std::string log = TestSupport::ReadText(logs.Path() + "/Logs/agentclient.log");
    EXPECT_NE(log.find("Command::Other IsValid[1]"), std::string::npos) << log;
    EXPECT_NE(log.find("gameUpdateProgressed % Complete[50], Remaining Bytes["), std::string::npos) << log;
    // Three stages of 100 bytes each give the total of 300.
    EXPECT_NE(log.find("StageCount[3] CurrentTotalBytes[300]"), std::string::npos) << log;
}

// The exit road on the real result thread: the marker's result ends the
// event loop on the main thread with code 0.
TEST(FlowController, ExitEndsTheEventLoopFromTheMainThread) {
    Rig rig;
    rig.flow->Start();
    // Stays false unless the signal arrives, so the check below also shows that fsmExit was
    // emitted.
    bool exitOnMain = false;
    QObject::connect(rig.flow.get(), &FlowController::fsmExit, rig.flow.get(), [&exitOnMain] {
        exitOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // A zero timer fires only once exec() is running. An exit asked for before that would not end
    // the loop.
    QTimer::singleShot(0, [&rig] { rig.flow->RequestExit(); });
    // Ends a loop that the flow fails to end, with code 3 so that the check for 0 fails instead of
    // the test hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(exitOnMain);
    EXPECT_EQ(rig.State(), "Exit");
    rig.flow.reset();  // waits for the result thread
}

// The result thread carries its name where tools see it.
TEST(FlowController, TheResultThreadIsNamed) {
    Rig rig;
    rig.flow->Start();
    // Polled, because the new thread may not have set its name yet when Start() returns.
    EXPECT_TRUE(TestSupport::Eventually([] { return TestSupport::ThreadNamed("MessageQueue"); }));
    rig.flow.reset();
    // Checked once without polling: the reset above has waited for the thread to end.
    EXPECT_FALSE(TestSupport::ThreadNamed("MessageQueue"));
}

#include "FlowControllerTest.moc"
