/*
 * Stores one node of each listed class in a temporary database, reopens it and looks every URI up
 * again. A table pairs each URI with a factory and a class check, so covering another resource
 * takes one more row.
 */
#include "Agent/Products/ProductRoots.h"

#include <gtest/gtest.h>

#include <functional>

#include "Agent/Service/DatabaseFixture.h"

using namespace Agent;

namespace {

// Every operation root the Agent builds at start comes back from "agent.db"
// as its own class, except "/register", which is built anew.
TEST(ProductRoots, RootsComeBackFromTheDatabaseAsTheirOwnClass) {
    struct Case {
        const char* uri;
        std::function<UriNode*()> make;
        std::function<bool(UriNode*)> isSame;  // null: not restored
    } cases[] = {
        {"/game", [] { return new GameRootResource; },
         [](UriNode* n) { return dynamic_cast<GameRootResource*>(n) != nullptr; }},
        {"/gamesession", [] { return new GameSessionRootResource; },
         [](UriNode* n) { return dynamic_cast<GameSessionRootResource*>(n) != nullptr; }},
        {"/install", [] { return new InstallRootResource; },
         [](UriNode* n) { return dynamic_cast<InstallRootResource*>(n) != nullptr; }},
        {"/option", [] { return new OptionRootResource; },
         [](UriNode* n) { return dynamic_cast<OptionRootResource*>(n) != nullptr; }},
        {"/repair", [] { return new RepairRootResource; },
         [](UriNode* n) { return dynamic_cast<RepairRootResource*>(n) != nullptr; }},
        {"/update", [] { return new UpdateRootResource; },
         [](UriNode* n) { return dynamic_cast<UpdateRootResource*>(n) != nullptr; }},
        {"/backfill", [] { return new BackfillRootResource; },
         [](UriNode* n) { return dynamic_cast<BackfillRootResource*>(n) != nullptr; }},
        {"/game/wow", [] { return new GameResource(UriKey("wow", true)); },
         [](UriNode* n) { return dynamic_cast<GameResource*>(n) != nullptr; }},
        {"/register", [] { return new RegisterRootResource; }, nullptr},
    };
    TestResources::TempDatabase db;
    // Every insert must succeed before the reopen; otherwise "/register" could pass its absence
    // check below simply because it was never stored.
    for (const Case& c : cases) ASSERT_TRUE(db.Db()->Insert(UriKey(c.uri, true), c.make()));
    db.Reopen();
    for (const Case& c : cases) {
        UriNodePtr node = db.Db()->Find(UriKey(c.uri));
        // A node that was not found fails here before the class check runs, and one restored as an
        // unrelated class fails because its dynamic_cast gives null. For "/register", whose check
        // is null, finding any node at all is the failure.
        if (c.isSame) EXPECT_TRUE(node && c.isSame(node.Get())) << c.uri;
        else EXPECT_FALSE(node) << c.uri;
    }
}

}  // namespace
