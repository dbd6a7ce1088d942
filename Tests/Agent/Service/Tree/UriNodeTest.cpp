/*
 * Follows a node through its life: links give it URIs and hold references, one link is the primary
 * that GetUri reports, and the last release leads to its deletion. Without a collector the
 * releasing thread deletes the node; with one the node is queued and a separate thread does it.
 * Counted nodes report to a Deaths record, which is declared before them in each test because it
 * must outlive them.
 */
#include <gtest/gtest.h>

#include "Agent/Service/TestResources.h"
#include "Agent/Service/Tree/ResourceGarbageCollector.h"

namespace {

using Agent::UriKey;
using Agent::UriNodePtr;
using TestResources::CountedResource;
using TestResources::Deaths;

class UriNodeTest : public ::testing::Test, public TestResources::LoggedTest {};

TEST_F(UriNodeTest, NeverLinkedNodeAnswersSlashAndName) {
    Deaths deaths;
    // Only the last segment of the key becomes the name; the rest is dropped, and the URI without
    // a link is "/" and the name.
    UriNodePtr node = new CountedResource(UriKey("/x/y"), &deaths);
    EXPECT_EQ(node->GetName().uri, "y");
    EXPECT_EQ(node->GetUri().uri, "/y");
    EXPECT_EQ(node->GetParentUri().uri, "");
}

TEST_F(UriNodeTest, LinksHoldOneReferenceEachAndChooseThePersistentPrimary) {
    Deaths deaths;
    UriNodePtr node = new CountedResource(UriKey("n"), &deaths);
    // AddLink returns the reference count: one for the local pointer and one for the link.
    EXPECT_EQ(node->AddLink(UriKey("/a/n")), 2);
    EXPECT_EQ(node->AddLink(UriKey("/A/N")), 2);  // the same key again adds nothing
    EXPECT_EQ(node->GetUri().uri, "/a/n");
    EXPECT_EQ(node->GetParentUri().uri, "/a");

    node->AddLink(UriKey("/p/n", true));  // a persistent link takes over
    EXPECT_EQ(node->GetUri().uri, "/p/n");
    EXPECT_EQ(node->GetParentUri().uri, "/p");
    node->AddLink(UriKey("/q/n", false));  // a plain one does not
    EXPECT_EQ(node->GetUri().uri, "/p/n");
    // The local pointer and three links make 4.
    EXPECT_EQ(node->RefCount(), 4);

    // The second argument asks for a new primary to be chosen when the current one is removed.
    node->RemoveLink(UriKey("/p/n"), true);
    // Of /a/n and /q/n neither is persistent: the first in hash order wins.
    UriKey first = UriKey("/a/n") < UriKey("/q/n") ? UriKey("/a/n") : UriKey("/q/n");
    EXPECT_EQ(node->GetUri().uri, first.uri);
    EXPECT_EQ(node->RefCount(), 3);
    node->RemoveAllLinks();
    EXPECT_EQ(node->RefCount(), 1);
}

TEST_F(UriNodeTest, RemovingThePrimaryPrefersAPersistentLink) {
    Deaths deaths;
    UriNodePtr node = new CountedResource(UriKey("n"), &deaths);
    node->AddLink(UriKey("/one/n", true));
    node->AddLink(UriKey("/two/n", false));
    node->AddLink(UriKey("/three/n", true));
    node->RemoveLink(UriKey("/one/n"), true);
    // Both "/two/n" and "/three/n" are left, and the persistent one wins whatever their hash
    // order.
    EXPECT_EQ(node->GetUri().uri, "/three/n");
    node->RemoveLink(UriKey("/three/n"), false);  // without rechoosing the URI stays
    EXPECT_EQ(node->GetUri().uri, "/three/n");
    node->RemoveLink(UriKey("/two/n"), true);
    EXPECT_EQ(node->RefCount(), 1);
}

TEST_F(UriNodeTest, LastReleaseStopsAndDeletesOnTheCallerWithoutCollector) {
    Deaths deaths;
    // A raw pointer, so that holder has the only counted reference. It must not be used after the
    // block, when the node is gone.
    auto* node = new CountedResource(UriKey("n"), &deaths);
    {
        UriNodePtr holder = node;
        node->AddLink(UriKey("/n"));
        node->RemoveLink(UriKey("/n"), true);
        EXPECT_EQ(node->unlinked, 1);
        // Losing the last link does not delete the node while holder still refers to it.
        EXPECT_EQ(deaths.count, 0);
    }
    EXPECT_EQ(deaths.count, 1);
    EXPECT_EQ(deaths.stops, 1);
    EXPECT_NE(LogText("Logs/Agent.log").find("Delete 'counted' Resource"), std::string::npos);
}

TEST_F(UriNodeTest, CollectorDeletesOnItsThreadAndDrainsAtShutdown) {
    Deaths deaths;
    // From here until Release below, a node whose last reference goes is queued instead of being
    // deleted on the spot.
    Agent::ResourceGarbageCollector* collector = Agent::GetResourceGarbageCollector();
    ASSERT_NE(collector, nullptr);
    { UriNodePtr node = new CountedResource(UriKey("a"), &deaths); }
    // The deletion runs on another thread, so its count has to be waited for.
    TestSupport::Eventually([&] { return deaths.count >= 1; });
    ASSERT_EQ(deaths.count, 1);
    {
        // The thread name is written by the collector's thread, hence the lock.
        std::lock_guard<std::mutex> guard(deaths.lock);
        EXPECT_EQ(deaths.lastThread, "ResourceCleanup");
    }

    // Nodes queued just before shutdown are still deleted by the thread.
    for (int i = 0; i < 20; ++i) UriNodePtr node = new CountedResource(UriKey("b"), &deaths);
    collector->Release();
    // Checked without waiting, as Release returns only after the queue is drained: 1 earlier node
    // and 20 from the loop.
    EXPECT_EQ(deaths.count, 21);
    EXPECT_EQ(deaths.stops, 21);

    // Without a collector the releasing thread deletes.
    EXPECT_FALSE(Agent::ResourceGarbageCollector::QueueForDelete(nullptr));
    { UriNodePtr node = new CountedResource(UriKey("c"), &deaths); }
    EXPECT_EQ(deaths.count, 22);
    std::string log = LogText("Logs/Agent.log");
    EXPECT_NE(log.find("Queue 'counted' Resource for delete"), std::string::npos);
    EXPECT_NE(log.find("Deferred delete of 'counted' Resource"), std::string::npos);
    EXPECT_NE(log.find("Deleting remaining resources"), std::string::npos);
    EXPECT_NE(log.find("Delete 'counted' Resource"), std::string::npos);
}

TEST_F(UriNodeTest, PointerAssignmentKeepsTheNodeAlive) {
    Deaths deaths;
    UriNodePtr a = new CountedResource(UriKey("a"), &deaths);
    UriNodePtr b = a;
    // Must not drop and add references in a way that loses the node; the count stays at 2 for a
    // and b.
    a = a;  // assigning the same node changes nothing
    EXPECT_EQ(b->RefCount(), 2);
    a = nullptr;
    EXPECT_EQ(deaths.count, 0);
    // Now b holds the only reference, so giving it up before taking the new one would delete the
    // node being assigned.
    b = b.Get();
    EXPECT_EQ(b->RefCount(), 1);
    b = UriNodePtr();
    EXPECT_EQ(deaths.count, 1);
}

}  // namespace
