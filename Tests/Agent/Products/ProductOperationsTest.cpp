#include "Agent/Products/GameSession.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/Product.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/ProcessFacts.h"
#include "Tarnwell/Sys/Time/Time.h"

using namespace Agent;

namespace {

std::vector<std::string> Names(const json::Object& object) {
    std::vector<std::string> names;
    for (const auto& member : object) names.push_back(member.name);
    return names;
}

// The operations the product's resource lists, by their kind's name.
std::vector<std::string> Listed(Product& product) {
    json::Object out;
    product.WriteOperations(out);
    std::vector<std::string> names;
    for (const json::UnknownElement& entry : out["operations"].CastTo<json::Array>())
        for (const std::string& name : Names(entry.CastTo<json::Object>())) names.push_back(name);
    return names;
}

TEST(ProductOperations, OperationsJoinRefuseAndEndByTheirKind) {
    ProductRef installing(new Product("tav_enus", true));
    {
        OperationRef update = installing->BeginOperation(kOperationUpdate);
        EXPECT_EQ(kOperationAlreadyRunning, update->GetResult());
        EXPECT_EQ("/install/tav_enus", update->GetConflictUri());
        EXPECT_EQ("/update/tav_enus", update->GetUri());
        OperationRef repair = installing->BeginOperation(kOperationRepair);
        EXPECT_EQ(kOperationConflict, repair->GetResult());
        EXPECT_EQ((std::vector<std::string>{"install", "update"}), Listed(*installing));

        json::Object out;
        installing->WriteOperations(out);
        const json::Array& list = out["operations"].CastTo<json::Array>();
        ASSERT_EQ(2u, list.Size());
        EXPECT_EQ("/install/tav_enus", list.begin()->CastTo<json::Object>()["install"].CastTo<json::String>().Value());
    }
    // The refused repair removed nothing; the update's end removed its kind.
    EXPECT_EQ((std::vector<std::string>{"install"}), Listed(*installing));
    installing->EndOperation(kOperationInstall);
    EXPECT_TRUE(Listed(*installing).empty());
    EXPECT_EQ("Invalid request issued for x", Operation::GetUriForType(kOperationModify, "x"));
    EXPECT_EQ("/uninstall/x", Operation::GetUriForType(kOperationUninstall, "x"));
}

TEST(ProductOperations, SessionIdsTakeTheFirstFreeNumberCountingDown) {
    ProductRef product(new Product("sleep", false));
    product->SetInstallDir("/usr/bin");
    product->binaryLaunchPath = "sleep";
    product->launchArguments = {"30"};
    struct Case {
        std::vector<int32_t> held;
        int32_t expected;
    } cases[] = {{{1, 2}, 3}, {{2, 3}, 1}, {{}, 1}};
    for (const Case& c : cases) {
        // Opening the operation prunes sessions whose game is not running.
        OperationRef operation = product->BeginOperation(kOperationGameSession);
        for (int32_t id : c.held) {
            auto* held = new GameSession("", 0);
            held->SetLaunchPath("/usr/bin/sleep");
            product->AddSession(id, held);
        }
        int32_t id = -1;
        ASSERT_TRUE(product->StartSession(operation.Get(), false, {}, id));
        EXPECT_EQ(c.expected, id);
        json::Object fields;
        product->WriteSessionFields(id, fields);
        EXPECT_EQ((std::vector<std::string>{"pid", "launch_path", "launch_arguments"}), Names(fields));
        EXPECT_GT(fields["pid"].CastTo<json::Number>().Value(), 0);
        EXPECT_EQ("30", fields["launch_arguments"].CastTo<json::String>().Value());
        // A second session is refused without several sessions.
        EXPECT_EQ(kOperationConflict, product->BeginOperation(kOperationGameSession)->GetResult());
        for (int32_t taken : product->SessionIds()) product->RemoveSession(taken, true);
        product->PruneSessions();
    }
    json::Object unknown;
    product->WriteSessionFields(9, unknown);
    EXPECT_EQ(-1, unknown["pid"].CastTo<json::Number>().Value());
    EXPECT_EQ("/usr/bin/sleep", unknown["launch_path"].CastTo<json::String>().Value());
    EXPECT_TRUE(Listed(*product).empty()) << "the session operations ended with their sessions";
}

// Asking for a session whose game has ended stamps "last_played"; asking
// for a running one or an unknown one leaves it.
TEST(ProductOperations, AnEndedSessionStampsLastPlayed) {
    ProductRef product(new Product("ended", false));
    product->SetInstallDir("/nonexistent");
    product->binaryLaunchPath = "Game.app";
    auto* ended = new GameSession("", 0);
    ended->SetLaunchPath("/nonexistent/Game.app");
    product->AddSession(1, ended);
    product->lastPlayed = 0;
    json::Object unknown;
    product->WriteSessionFields(9, unknown);
    EXPECT_EQ(0, product->lastPlayed);
    const Tarnwell::Time::Value before = Tarnwell::Time::Now();
    json::Object fields;
    product->WriteSessionFields(1, fields);
    EXPECT_EQ(-1, fields["pid"].CastTo<json::Number>().Value());
    EXPECT_GE(product->lastPlayed, before);
    EXPECT_LE(product->lastPlayed, Tarnwell::Time::Now());
}

// A search of the switcher's child that fails (the process list unreadable)
// is tried three times in one look; three failures give it up for good.
TEST(GameSession, TheSwitchersChildIsSearchedThreeTimesBeforeItIsGivenUp) {
    struct Case {
        int failures;  // before the search finds the child
        int searches;  // in the first look
        bool running;
        int32_t pid;
    } cases[] = {
        {0, 1, true, 4242},
        {2, 3, true, 4242},
        {3, 3, false, GameSession::kChildGivenUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        GameSessionRef session(new GameSession("", 1));
        session->SetLaunchPath("/nonexistent/Switcher.app");  // the switcher has quit
        session->SetSwitcher(true);
        int searches = 0;
        session->SetChildFinder([&](pid_t, pid_t& child, std::string& path) {
            if (searches++ < c.failures) return -1;
            child = 4242;
            path = "/nonexistent/Game.app";
            return 1;
        });
        EXPECT_EQ(session->IsRunning(), c.running);
        EXPECT_EQ(searches, c.searches);
        EXPECT_EQ(session->GetPid(), c.pid);
        // Found or given up: no further search.
        session->IsRunning();
        EXPECT_EQ(searches, c.searches);
    }
}

TEST(GameSession, ArgumentTextAndLaunchFailures) {
    EXPECT_EQ("-a\nb c", GameSession::MakeArgumentText({"-a", "\"b c\""}));
    EXPECT_EQ(nullptr, GameSession::Launch("/nonexistent/game", {"-x"}, false));
    ProductRef product(new Product("missing", false));
    product->SetInstallDir("/nonexistent");
    product->binaryLaunchPath = "Game.app";
    OperationRef operation = product->BeginOperation(kOperationGameSession);
    int32_t id = -1;
    EXPECT_FALSE(product->StartSession(operation.Get(), true, {}, id));
    EXPECT_EQ(-1, id);
    EXPECT_TRUE(product->run64bit);
    EXPECT_TRUE(product->SessionIds().empty());
}

// The switcher waits for the game it started; the session follows the
// game once the switcher itself is no longer the program it watches.
TEST(GameSession, ASwitcherIsFollowedToItsChildAndTheChildIsKilled) {
    TestSupport::TempDir dir;
    std::string script = dir / "switcher";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n/usr/bin/sleep 30 &\nwait\n";
    }
    ::chmod(script.c_str(), 0755);
    GameSessionRef session(GameSession::Launch(script, {}, true));
    ASSERT_TRUE(session);
    int32_t switcherPid = session->GetPid();
    ASSERT_TRUE(TestSupport::Eventually([&] { return session->IsRunning() && session->GetPid() != 0; }));
    int32_t child = session->GetPid();
    EXPECT_NE(switcherPid, child);
    session->Kill();
    // The switcher reaps its child and ends; the launcher's reaper takes it.
    EXPECT_TRUE(TestSupport::Eventually([&] { return ::kill(child, 0) != 0 && ::kill(switcherPid, 0) != 0; }));
}

// The launch file's shell ("Game") has become another program or ended
// (gone, or a zombie not yet reaped).
bool HandedOverOrEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return true;
    return line.substr(open + 1, close - open - 1) != "Game" || line[close + 2] == 'Z';
}

// A launch file that hands the game over to a program outside its bundle:
// by exec (the same process) or by starting it and ending (the same
// group). The session follows it either way, and a kill ends the group.
TEST(GameSession, AGameThatLeavesItsLaunchPathIsFollowedByItsProcessAndGroup) {
    TestSupport::TempDir dir;
    const std::string pidFile = dir / "game.pid", shellFile = dir / "shell.pid";
    const std::string shell = "#!/bin/sh\necho $$ > '" + shellFile + "'\n";
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"exec", shell + "echo $$ > '" + pidFile + "'\nexec /usr/bin/sleep 30\n"},
        {"start and end", shell + "/usr/bin/sleep 30 &\necho $! > '" + pidFile + "'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(pidFile.c_str());
        ::unlink(shellFile.c_str());
        const std::string launch = dir / "Game";
        {
            std::ofstream out(launch);
            out << c.script;
        }
        ::chmod(launch.c_str(), 0755);
        GameSessionRef session(GameSession::Launch(launch, {}, false));
        ASSERT_TRUE(session);
        pid_t game = 0;
        ASSERT_TRUE(TestSupport::Eventually([&] {
            std::ifstream in(pidFile);
            return static_cast<bool>(in >> game) && game > 0;
        }));
        pid_t launchFile = 0;
        ASSERT_TRUE(std::ifstream(shellFile) >> launchFile);
        EXPECT_TRUE(TestSupport::Eventually([&] { return HandedOverOrEnded(launchFile); }));
        EXPECT_TRUE(session->IsRunning());
        EXPECT_GT(session->GetPid(), 0);
        session->Kill();
        EXPECT_TRUE(TestSupport::Eventually([&] { return !Tarnwell::Platform::ProcessIsAlive(game); }));
        EXPECT_TRUE(TestSupport::Eventually([&] { return !session->IsRunning(); }));
    }
}

}  // namespace
