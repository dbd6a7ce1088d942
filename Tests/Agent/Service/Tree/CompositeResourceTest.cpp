/*
 * Checks that a composite and the database agree about its children: a child added to a composite
 * is also a database entry under the composite's URI, and a change made on either side shows on
 * the other. The tests start from the fixture's composite linked at "/a", change it through the
 * composite, the database or a dispatched request, and then look at both. Nodes are reference
 * counted, so a test that holds a pointer to a child can still read it after its link is gone.
 */
#include "Agent/Service/Tree/CompositeResource.h"

#include <gtest/gtest.h>

#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Shared/Json/JsonDocument.h"

using namespace Agent;
using TestResources::CountedResource;
using TestResources::Deaths;

namespace {

class CompositeTest : public ::testing::Test {
protected:
    // "/a" with a plain child x.
    void SetUp() override {
        a = new CompositeResource(UriKey("a", true));
        // Linked before a test adds children, so that they get URIs below "/a".
        ASSERT_TRUE(db.Db()->Insert(UriKey("/a", true), a.Get()));
    }

    bool Has(const char* uri) { return bool(db.Db()->Find(UriKey(uri))); }

    Deaths deaths;  // outlives the database, whose close may delete counted children
    TestResources::TempDatabase db;
    // Members are destroyed in reverse order, so this reference is given up before the database
    // closes.
    CompositeResourcePtr a;
};

TEST_F(CompositeTest, ChildrenAreDatabaseEntriesAndGetListsTheirLinks) {
    UriNodePtr x(new CountedResource(UriKey("x", true), &deaths));
    a->AddChild(x.Get());
    EXPECT_EQ(db.Db()->Find(UriKey("/a/x")), x);
    EXPECT_EQ(x->GetUri().uri, "/a/x");

    ResourceResult result;
    a->DoGet(ResourceCall(), result);
    EXPECT_EQ(result.status, 200);
    std::string link;
    const json::Object& body = result.body;
    // The body maps a child's name to an object with its link, here {"x": {"link": "/a/x"}}.
    const auto entry = body.Find("x");
    ASSERT_TRUE(entry != body.End() && JsonIsObject(entry->element));
    ASSERT_TRUE(JsonGetString(entry->element.CastTo<json::Object>(), "link", link));
    EXPECT_EQ(link, "/a/x");
}

TEST_F(CompositeTest, ReplacingAndClearingANameKeepsTheDatabaseInStep) {
    UriNodePtr first(new CountedResource(UriKey("x", true), &deaths));
    UriNodePtr second(new CountedResource(UriKey("x", true), &deaths));
    a->AddChild(first.Get());
    a->SetChild(UriKey("x", true), second.Get());
    EXPECT_EQ(db.Db()->Find(UriKey("/a/x")), second);
    // The replaced node has lost its only link and lives on just through the local pointer.
    EXPECT_TRUE(first->GetLinks().empty());

    a->SetChild(UriKey("x", true), nullptr);
    EXPECT_FALSE(Has("/a/x"));
    // Clearing a name that was never set leaves no entry behind.
    a->SetChild(UriKey("free", true), nullptr);
    EXPECT_FALSE(Has("/a/free"));
}

TEST_F(CompositeTest, ChildUnlinkedElsewhereDisappearsFromAnswers) {
    UriNodePtr x(new CountedResource(UriKey("x", true), &deaths));
    a->AddChild(x.Get());
    // This removal goes around the composite, which must still neither list x nor find it.
    db.Db()->Remove(UriKey("/a/x"));
    ResourceResult result;
    a->DoGet(ResourceCall(), result);
    EXPECT_TRUE(result.body.Empty());
    EXPECT_FALSE(a->FindChild(UriKey("x")));
}

TEST_F(CompositeTest, WriteFieldsListsOnlyPersistentNames) {
    UriNodePtr kept(new CountedResource(UriKey("kept", true), &deaths));
    // Built without the persistent flag, so its name stays out of the written array.
    UriNodePtr passing(new CountedResource(UriKey("passing"), &deaths));
    a->AddChild(kept.Get());
    a->AddChild(passing.Get());
    json::Object fields;
    a->WriteFields(fields);
    const json::Array& names = fields["composite"].CastTo<json::Array>();
    ASSERT_EQ(names.Size(), 1u);
    EXPECT_EQ(names.Begin()->CastTo<json::String>().Value(), "kept");
}

TEST_F(CompositeTest, MovingACompositeMovesItsWholeSubtree) {
    CompositeResourcePtr x(new CompositeResource(UriKey("x", true)));
    UriNodePtr y(new CountedResource(UriKey("y", true), &deaths));
    a->AddChild(x.Get());
    x->AddChild(y.Get());
    ASSERT_TRUE(Has("/a/x/y"));

    // The new link is added before the old one goes, so the composite is never without one in
    // between. Removing "/a" then makes "/b" its URI, and both levels below follow.
    ASSERT_TRUE(db.Db()->Insert(UriKey("/b", true), a.Get()));
    db.Db()->Remove(UriKey("/a"));
    EXPECT_EQ(a->GetUri().uri, "/b");
    EXPECT_TRUE(Has("/b/x"));
    EXPECT_TRUE(Has("/b/x/y"));
    EXPECT_FALSE(Has("/a/x"));
    EXPECT_FALSE(Has("/a/x/y"));
    EXPECT_EQ(y->GetUri().uri, "/b/x/y");
}

TEST_F(CompositeTest, DeleteRemovesTheCompositeAndAllItsChildren) {
    CompositeResourcePtr x(new CompositeResource(UriKey("x", true)));
    a->AddChild(x.Get());
    // No local pointer holds y, so a death count of 1 shows that the deletion reached the lowest
    // level.
    x->AddChild(new CountedResource(UriKey("y", true), &deaths));
    AgentRequest request = TestResources::MakeRequest(kVerbDelete, "/a");
    TestResources::JsonResponse response;
    EXPECT_EQ(DispatchRequest(&request, &response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(Has("/a"));
    EXPECT_FALSE(Has("/a/x"));
    EXPECT_FALSE(Has("/a/x/y"));
    EXPECT_EQ(deaths.count.load(), 1);
}

}  // namespace
