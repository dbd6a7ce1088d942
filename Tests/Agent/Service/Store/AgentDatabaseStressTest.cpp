// Saves against concurrent child changes, moves and DELETEs: the database's
// lock order and the composites' child locks must never meet, and nothing
// may be freed under a reader. Run it under ThreadSanitizer to hunt races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Agent/Service/Tree/CompositeResource.h"

using namespace Agent;

namespace {

constexpr auto kRunTime = std::chrono::milliseconds(1500);

TEST(AgentDatabaseStress, SavesAgainstChildChangesAndDeletesFinishWithoutDeadlock) {
    TestResources::TempDatabase db;
    // Held here for the whole test, so the changers can go on using root directly at moments when
    // the mover has it under the other key.
    CompositeResourcePtr root(new CompositeResource(UriKey("game", true)));
    db.Db()->Insert(UriKey("/game", true), root.Get());
    std::atomic<bool> stop{false};
    std::atomic<long> saves{0};

    auto saver = [&] {
        while (!stop) {
            db.Db()->Save();
            saves++;
        }
    };
    auto changer = [&](int seed) {
        unsigned n = static_cast<unsigned>(seed);
        while (!stop) {
            // Unsigned arithmetic wraps, so each seed gives its own repeatable sequence. The low
            // three bits pick the name and the next two the action: seed 1 first gives 1103527590,
            // which is c6 and case 0.
            n = n * 1103515245u + 12345u;
            const std::string name = "c" + std::to_string(n % 8);
            switch (n / 8 % 4) {
                case 0: {
                    CompositeResourcePtr child(new CompositeResource(UriKey(name, true)));
                    root->SetChild(UriKey(name, true), child.Get());
                    // The leaf is added after the child is attached, so saves and deletes can
                    // reach the child while its own children change. The local reference keeps it
                    // alive if another thread removes it in between.
                    child->AddChild(new CompositeResource(UriKey("leaf", true)));
                    break;
                }
                case 1: root->RemoveChild(UriKey(name, true)); break;
                case 2: root->SetChild(UriKey(name, true), nullptr); break;
                default: {
                    json::Object out;
                    root->SerializeLinkDepth(out, 2);
                }
            }
        }
    };
    auto deleter = [&] {
        unsigned n = 7;
        while (!stop) {
            n = n * 1103515245u + 12345u;
            // The lowest bit decides both parts: odd numbers give paths such as /game/c3/leaf,
            // even ones delete the child itself, such as /game/c4. The answer is not checked,
            // since the path may not exist at that moment.
            const std::string path = "/game/c" + std::to_string(n % 8) + (n & 1 ? "/leaf" : "");
            AgentRequest request = TestResources::MakeRequest(kVerbDelete, path.c_str());
            TestResources::JsonResponse response;
            DispatchRequest(&request, &response);
        }
    };
    auto mover = [&] {
        bool atB = false;
        while (!stop) {
            // Puts the composite under a second name and drops the first:
            // its children move with it while the others work on them.
            const UriKey from(atB ? "/moved" : "/game", true), to(atB ? "/game" : "/moved", true);
            UriNodePtr node = db.Db()->Find(from);
            // The new key goes in before the old one is dropped, and a refused insert drops
            // nothing, so the root is not left without a key.
            if (node && db.Db()->Insert(to, node.Get())) db.Db()->Remove(from);
            atB = !atB;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back(saver);
    threads.emplace_back(changer, 1);
    threads.emplace_back(changer, 2);
    threads.emplace_back(deleter);
    threads.emplace_back(mover);
    std::this_thread::sleep_for(kRunTime);
    stop = true;
    // A join has no time limit of its own, so it runs on another thread and the test waits on the
    // future instead.
    auto joined = std::async(std::launch::async, [&] {
        for (std::thread& thread : threads) thread.join();
    });
    ASSERT_EQ(joined.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
    // Without a single finished save the run would have shown nothing.
    EXPECT_GT(saves.load(), 0);
    EXPECT_TRUE(db.Db()->Save());
}

}  // namespace
