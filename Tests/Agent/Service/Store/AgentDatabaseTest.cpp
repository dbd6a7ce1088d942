/*
 * Checks what the Agent database keeps, finds and writes: nodes go in through Insert or as the
 * text of a file, and the tests then look at Find, at the saved text and at the files left on
 * disk. Each test works on a TempDatabase of its own, but the open database is reached through
 * free functions, so a test that arranges files by hand closes it first and opens it again
 * afterwards. Survival of a crash is tested both with files laid out by hand and with a child
 * process killed while it saves. The last test covers how a request finds its node and its verb.
 */
#include "Agent/Service/Store/AgentDatabase.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Children/SpawnedRootResource.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Agent/Service/Tree/AgentRootResource.h"
#include "Agent/Updates/Tasks/VersionRootResource.h"
#include "Shared/Json/Reader.h"

// POSIX leaves this declaration to the program. The kill test copies the list to build its child's
// environment.
extern char** environ;

using namespace Agent;
using TestResources::TempDatabase;

namespace {

std::string Fixture() { return std::string(TARNWELL_SOURCE_DIR) + "/Tests/Fixtures/Agent/agent.db"; }

// A failed save is reported but does not end the test, as a function that returns a value cannot
// use ASSERT; the text returned is then whatever the file held before.
std::string SavedText(TempDatabase& db) {
    EXPECT_TRUE(db.Db()->Save());
    return TestSupport::ReadText(db.Path());
}

bool Has(TempDatabase& db, const char* uri) { return bool(db.Db()->Find(UriKey(uri))); }

TEST(AgentDatabase, FixtureLoadsRestoresTheTreeAndSavesTheSameTextAgain) {
    TempDatabase db;
    db.OpenWith(TestSupport::ReadText(Fixture()));

    UriNodePtr game = db.Db()->Find(UriKey("/game/abc"));
    ASSERT_TRUE(game);
    EXPECT_NE(dynamic_cast<GameResource*>(game.Get()), nullptr);
    // The alias, asked for in another case, leads to the same node and not to a copy.
    EXPECT_EQ(db.Db()->Find(UriKey("/ALIAS")), game);
    CompositeResourcePtr games = CompositePtrFromNode(db.Db()->Find(UriKey("/game")).Get());
    ASSERT_TRUE(games);
    EXPECT_EQ(games->FindChild(UriKey("abc")), game);  // reconnected by the load

    // Type names compare caselessly except the task's; bad shapes are skipped.
    EXPECT_NE(dynamic_cast<CompositeResource*>(db.Db()->Find(UriKey("/x")).Get()), nullptr);
    EXPECT_NE(dynamic_cast<VersionRootResource*>(db.Db()->Find(UriKey("/version")).Get()), nullptr);
    EXPECT_NE(dynamic_cast<SpawnedRootResource*>(db.Db()->Find(UriKey("/spawned")).Get()), nullptr);
    for (const char* skipped : {"/bad", "/task", "/twomembers", "/nolinks", "/shape"})
        EXPECT_FALSE(Has(db, skipped)) << skipped;

    // "/agent" carries the running Agent's version, not a stored one.
    auto* agent = dynamic_cast<AgentRootResource*>(db.Db()->Find(UriKey("/agent")).Get());
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->PatchUrl(), "http://127.0.0.1:9/patch");

    const std::string first = SavedText(db);
    json::Object saved;
    json::Reader::Read(saved, first);
    // Written once, under whichever of its URIs has the smaller hash.
    const bool underAlias = HashUri("/alias") < HashUri("/game/abc");
    // The entry must be missing under the URI with the larger hash: if /alias hashes lower, the
    // node stands there and /game/abc has no entry of its own.
    ASSERT_EQ(saved.Find(underAlias ? "/game/abc" : "/alias"), saved.End());
    const json::Object& entry = saved[underAlias ? "/alias" : "/game/abc"].CastTo<json::Object>();
    // The single entry names both URIs of the node.
    EXPECT_EQ(entry["links"].CastTo<json::Array>().Size(), 2u);
    // Members in order: "resource" before "links".
    EXPECT_EQ(entry.Begin()->name, "resource");

    // Loading the saved text and saving it again must give the same text, so a round trip neither
    // loses nor reorders anything.
    db.Reopen();
    EXPECT_EQ(SavedText(db), first);
}

TEST(AgentDatabase, InsertRefusesATakenKeyAndGivesANodeASecondKey) {
    TempDatabase db;
    UriNodePtr a(new CompositeResource(UriKey("a", true)));
    UriNodePtr b(new CompositeResource(UriKey("b", true)));
    ASSERT_TRUE(db.Db()->Insert(UriKey("/a", true), a.Get()));
    // Keys compare without case, so /A is already taken by /a. The refusal must leave the first
    // node in place.
    EXPECT_FALSE(db.Db()->Insert(UriKey("/A", true), b.Get()));
    EXPECT_EQ(db.Db()->Find(UriKey("/a")), a);
    EXPECT_TRUE(db.Db()->Insert(UriKey("/c", true), a.Get()));
    // One link for /a and one for /c: a second Insert of the same node adds a key and does not
    // move it.
    EXPECT_EQ(a->GetLinks().size(), 2u);
    EXPECT_EQ(db.Db()->Find(UriKey("/c")), a);
}

TEST(AgentDatabase, OnlyNodesWithAPersistentPrimaryAreWritten) {
    TempDatabase db;
    // This node's keys are made without the true that marks /kept as persistent, so the saved file
    // ends up with one entry instead of two.
    db.Db()->Insert(UriKey("/passing"), new CompositeResource(UriKey("passing")));
    db.Db()->Insert(UriKey("/kept", true), new CompositeResource(UriKey("kept", true)));
    json::Object saved;
    json::Reader::Read(saved, SavedText(db));
    EXPECT_EQ(saved.Size(), 1u);
    EXPECT_NE(saved.Find("/kept"), saved.End());
}

// The save and its recovery, from the files a crash or an older Agent can
// leave behind.
TEST(AgentDatabase, RecoveryTable) {
    const std::string good = R"({"/kept" : {"resource" : {"composite" : []}, "links" : ["/kept"]}})";
    // Holds a different URI from the other text, so finding /kept in the case with both files
    // shows that the database was read and not the backup.
    const std::string other = R"({"/other" : {"resource" : {"composite" : []}, "links" : ["/other"]}})";
    struct Case {
        // The old text goes to the .old file, and null again means that there is none. A backup
        // that had to stand in for the database is gone after the load, while one beside a good
        // database stays until the next save.
        const char* name;
        const char* database;  // null: no file
        const char* old;
        const char* expectedUri;
        bool oldStaysAfterLoad;
    } cases[] = {
        {"only the backup", nullptr, good.c_str(), "/kept", false},
        {"both present", good.c_str(), other.c_str(), "/kept", true},
        {"only the database", good.c_str(), nullptr, "/kept", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        // Closed before the files are laid out, so that the open database cannot write over them.
        // The unlink then makes a null database text really mean no file.
        Agent::CloseAgentDatabase();
        unlink(db.Path().c_str());
        if (c.database) TempDatabase::WriteFile(db.Path(), c.database);
        if (c.old) TempDatabase::WriteFile(db.Path() + ".old", c.old);
        db.Open();
        EXPECT_TRUE(Has(db, c.expectedUri));
        EXPECT_EQ(access((db.Path() + ".old").c_str(), F_OK) == 0, c.oldStaysAfterLoad);
        // A stale backup never blocks a save, and is gone after it.
        EXPECT_TRUE(db.Db()->Save());
        EXPECT_NE(access((db.Path() + ".old").c_str(), F_OK), 0);
        EXPECT_NE(TestSupport::ReadText(db.Path()).find("/kept"), std::string::npos);
    }
}

TEST(AgentDatabase, SaveThatCannotWriteLeavesTheDatabaseAndLogs) {
    TempDatabase db;
    db.Db()->Insert(UriKey("/kept", true), new CompositeResource(UriKey("kept", true)));
    ASSERT_TRUE(db.Db()->Save());
    const std::string before = TestSupport::ReadText(db.Path());
    db.Db()->Insert(UriKey("/later", true), new CompositeResource(UriKey("later", true)));
    // A directory under that name cannot be opened for writing, so the save fails before it
    // touches the database file itself.
    ASSERT_EQ(mkdir((db.Path() + ".new").c_str(), 0700), 0);  // the temporary name is taken
    EXPECT_FALSE(db.Db()->Save());
    EXPECT_EQ(TestSupport::ReadText(db.Path()), before);
    EXPECT_NE(db.LogText("Logs/AgentErrors.log").find("agent.db.new"), std::string::npos);
    // The node that could not be saved is still in memory, so with the name free again the next
    // save writes it.
    rmdir((db.Path() + ".new").c_str());
    EXPECT_TRUE(db.Db()->Save());
    EXPECT_NE(TestSupport::ReadText(db.Path()).find("/later"), std::string::npos);
}

TEST(AgentDatabase, BadJsonLoadsNothingAndIsReplacedByTheNextSave) {
    TempDatabase db;
    // The text breaks off after the colon, where a value must follow.
    db.OpenWith("{\"/a\" : ");
    EXPECT_FALSE(Has(db, "/a"));
    EXPECT_NE(db.LogText("Logs/AgentErrors.log").find("Bad JSON in Database"), std::string::npos);
    EXPECT_TRUE(db.Db()->Save());
    json::Object saved;
    // The reader throws on broken text, so this shows that whole JSON has taken the place of the
    // broken file.
    EXPECT_NO_THROW(json::Reader::Read(saved, TestSupport::ReadText(db.Path())));
}

// Run by the kill test in a child process: saves a tree in a loop until killed.
TEST(AgentDatabase, DISABLED_SaveLoopChild) {
    // The kill test sets this variable. Without it, a run that includes disabled tests skips this
    // one instead of looping forever.
    const char* path = std::getenv("AGENT2_SAVE_LOOP_DB");
    if (!path) GTEST_SKIP();
    Agent::OpenAgentDatabase(path, true, true, true);
    auto db = Agent::GetAgentDatabase();
    // All 200 nodes go in before the first call of Save, so a complete file from the loop holds
    // both /n0 and /n199, the two that the parent looks for.
    for (int i = 0; i < 200; ++i) {
        std::string name = "n" + std::to_string(i);
        db->Insert(UriKey("/" + name, true), new CompositeResource(UriKey(name, true)));
    }
    for (;;) db->Save();
}

TEST(AgentDatabase, KilledDuringSavesAlwaysLeavesALoadableDatabase) {
    TempDatabase db;
    Agent::CloseAgentDatabase();
    const std::string env = "AGENT2_SAVE_LOOP_DB=" + db.Path();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    // The list holds a pointer into env and no copy, so env must live until the last spawn.
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=AgentDatabase.DISABLED_SaveLoopChild";
    char disabled[] = "--gtest_also_run_disabled_tests";
    // The child is this same test program, narrowed to the save loop. Disabled tests need the
    // extra flag even when the filter names them.
    char* argv[] = {self, filter, disabled, nullptr};
    for (int round = 0; round < 12; ++round) {
        // Removed so that the file's appearance below proves a save by this round's child and not
        // by an earlier one.
        unlink(db.Path().c_str());
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        // Wait for a first complete save (a loaded machine may take long to
        // start the child), then kill at a varying moment.
        bool saved =
            TestSupport::Eventually([&] { return access(db.Path().c_str(), F_OK) == 0; }, std::chrono::seconds(60));
        // Gives twelve different delays below 40 ms: 0, 7, 14, 21, 28 and 35 for the first six
        // rounds, then 2, 9 and so on up to 37.
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * round % 40));
        kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the parent opens its files. The check of saved comes after
        // this, so a failed round leaves no child running.
        waitpid(child, &status, 0);
        ASSERT_TRUE(saved) << "round " << round << ": the child never saved";

        db.Open();
        EXPECT_TRUE(Has(db, "/n0")) << "round " << round;
        EXPECT_TRUE(Has(db, "/n199")) << "round " << round;
        Agent::CloseAgentDatabase();
    }
}

TEST(RequestDispatch, LookupIsExactAndCaseInsensitive) {
    TempDatabase db;
    db.Db()->Insert(UriKey("/agent", true), new CompositeResource(UriKey("agent", true)));
    // The node is looked up before the verb is judged: the unknown verb 6 gives 404 on a missing
    // path, but on /agent it fails with status 0. A known verb that the node does not support
    // counts as dispatched, with result 0 and status 405. The trailing slash makes /agent/ a
    // different path.
    struct Case {
        int verb;
        const char* path;
        int result;
        int status;
    } cases[] = {
        {kVerbGet, "/AGENT", 0, 200}, {kVerbGet, "/agent/", -1, 404}, {6, "/agent", -1, 0},
        {6, "/nothing", -1, 404},     {kVerbPut, "/agent", 0, 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AgentRequest request = TestResources::MakeRequest(c.verb, c.path);
        TestResources::JsonResponse response;
        EXPECT_EQ(DispatchRequest(&request, &response), c.result);
        EXPECT_EQ(response.status, c.status);
    }
    const std::string log = db.LogText("Logs/Agent.log");
    EXPECT_NE(log.find("Unrecognized request type: 6"), std::string::npos);
    EXPECT_NE(log.find("Request Issued to non-existent Uri: UNKNOWN VERB - /nothing"), std::string::npos);
}

}  // namespace
