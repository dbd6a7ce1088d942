// The layer registry: entries, needs, the shutdown sweep, its table limits
// and its lock. The registry is process-wide, so every test uses names of its
// own, and the tests that fill a table run in a child process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Tarnwell/Sys/Using/Using.h"

namespace U = Tarnwell::Using;

namespace {

// Shutdown routines are written as lambdas without captures, so they need a shared place to record
// that they ran. Each test that reads the list clears it first, because it lives as long as the
// process.
std::vector<std::string>& Ran() {
    static std::vector<std::string> ran;
    return ran;
}

// The cursor starts at 0 and NextUsedSlot moves it on until no used slot is left. Since the
// registry is process-wide, the count includes entries made by the library and by earlier tests,
// so callers compare it with an earlier count or with the table limit.
int CountEntries() {
    int cursor = 0, n = 0;
    U::Entry* e;
    while (U::NextUsedSlot(&cursor, &e)) ++n;
    return n;
}

// The entry of a name, looked up without making it; null when absent.
U::Entry* EntryOf(const char* name) {
    int cursor = 0;
    U::Entry* e;
    while (U::NextUsedSlot(&cursor, &e))
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

}  // namespace

// Two Acquire calls for one name give the same entry with users at 2, and the entry count rises by
// one only. The lookups through EntryOf and FindIndex must not create anything.
TEST(Using, AUseCreatesTheEntryOnceAndHashesAsTheRegistryDoes) {
    int before = CountEntries();
    EXPECT_EQ(EntryOf("Test::FindTwice"), nullptr);
    U::Entry* a = U::Acquire("Test::FindTwice");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(U::Acquire("Test::FindTwice"), a);
    EXPECT_EQ(CountEntries(), before + 1);
    EXPECT_STREQ(a->name, "Test::FindTwice");
    EXPECT_EQ(a->users, 2);
    EXPECT_NE(a->shutdown, nullptr);  // the empty routine
    int index = -1, slot = -1;
    EXPECT_TRUE(U::FindIndex("Test::FindTwice", &index));
    EXPECT_EQ(index, a->index);
    EXPECT_TRUE(U::FindSlot("Test::FindTwice", &slot));
    EXPECT_FALSE(U::FindIndex("Test::NeverMade", &index));
    EXPECT_FALSE(U::InsertName("Test::FindTwice", 3));  // present already

    // The hash starts from the constant and, for each byte, applies xor and then a multiplication
    // modulo 2^32. For "a" that is 0x01000193 ^ 0x61 = 0x010001F2, and the product is 0x85030FF6.
    EXPECT_EQ(U::HashName(""), 0x01000193u);
    EXPECT_EQ(U::HashName("a"), (0x01000193u ^ 'a') * 0x01000193u);
    EXPECT_EQ(U::HashName("tgpluqoa"), 1u);  // its raw hash is 0, which marks a free slot
    // The replaced hash must be used for both storing and searching, or the second Acquire would
    // miss the entry and make another.
    U::Entry* zero = U::Acquire("tgpluqoa");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(U::Acquire("tgpluqoa"), zero);
}

// Require creates both entries when they are absent. The link itself holds one use of NeedB, and
// repeating the same pair must add neither a link nor a use.
TEST(Using, RequireRecordsANeedOnce) {
    U::Require("Test::NeedA", "Test::NeedB");
    U::Require("Test::NeedA", "Test::NeedB");
    EXPECT_EQ(EntryOf("Test::NeedB")->users, 1);
    EXPECT_EQ(EntryOf("Test::NeedA")->needCount, 1);
}

// An entry's need counts as a use of the needed entry, so the needed one shuts down after the one
// that needs it, whichever holder ends first.
TEST(Using, ShutdownsFollowTheNeeds) {
    Ran().clear();
    {
        U::ScopedUse b;
        U::Provide(&b, "Test::OrderB", [] { Ran().push_back("B"); });
        {
            U::ScopedUse a;
            U::Provide(&a, "Test::OrderA", [] { Ran().push_back("A"); });
            // OrderB now has two uses, one from b and one from OrderA's need. When a ends, A runs
            // and the need is given back, which leaves b's use, so B waits for the outer scope.
            U::Require("Test::OrderA", "Test::OrderB");
        }
        EXPECT_EQ(Ran(), std::vector<std::string>{"A"});
    }
    EXPECT_EQ(Ran(), (std::vector<std::string>{"A", "B"}));

    Ran().clear();
    {
        // Allocated on the heap so that it can end after b, the reverse of what nested scopes
        // would give.
        U::ScopedUse* a = new U::ScopedUse;
        U::Provide(a, "Test::RevA", [] { Ran().push_back("A"); });
        {
            U::ScopedUse b;
            U::Provide(&b, "Test::RevB", [] { Ran().push_back("B"); });
            U::Require("Test::RevA", "Test::RevB");
        }
        EXPECT_TRUE(Ran().empty());  // A still needs B
        // Dropping the last use of RevA runs A first and then gives back its need, which was the
        // last use of RevB, so B follows within the same delete.
        delete a;
        EXPECT_EQ(Ran(), (std::vector<std::string>{"A", "B"}));
    }
}

// The routine is cleared when it runs, so a second rise from 0 to 1 and back does not run it
// again. SetShutdown adds no use of its own: the first Release already brings the count to 0.
TEST(Using, ARoutineRunsOnceAndUnprovidedEntriesGiveBackTheirNeeds) {
    Ran().clear();
    U::SetShutdown("Test::Once", [] { Ran().push_back("once"); });
    U::Acquire("Test::Once");
    U::Release("Test::Once");
    U::Acquire("Test::Once");
    U::Release("Test::Once");
    EXPECT_EQ(Ran(), std::vector<std::string>{"once"});
    EXPECT_EQ(EntryOf("Test::Once")->shutdown, nullptr);

    {
        // No routine is provided here, yet the end of the last use must still drop the entry's
        // links, taking PlainNeed from 1 user to 0.
        U::ScopedUse plain("Test::Plain");
        U::Require("Test::Plain", "Test::PlainNeed");
        EXPECT_EQ(EntryOf("Test::PlainNeed")->users, 1);
    }
    EXPECT_EQ(EntryOf("Test::PlainNeed")->users, 0);
    EXPECT_EQ(EntryOf("Test::Plain")->needCount, 0);
}

TEST(Using, RoutinesMayUseTheRegistry) {
    Ran().clear();
    {
        U::ScopedUse outer;
        // The outer routine releases the inner entry's only use, so the inner routine runs nested
        // inside it and records first. A registry that called routines while holding a
        // non-recursive lock would hang here.
        U::Provide(&outer, "Test::Reentrant", [] {
            U::Release("Test::ReentrantInner");
            Ran().push_back("outer");
        });
        U::SetShutdown("Test::ReentrantInner", [] { Ran().push_back("inner"); });
        U::Acquire("Test::ReentrantInner");
    }
    EXPECT_EQ(Ran(), (std::vector<std::string>{"inner", "outer"}));
}

TEST(Using, ConcurrentUsesKeepExactCounts) {
    // This use keeps the count above 0 throughout. Without it the entry could fall to 0 between
    // two threads' uses and give back its need, and the final counts would depend on timing.
    U::ScopedUse keep("Test::Spin");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // In total 16000 scoped uses come and go and the same need is stated 16000 times. Only
            // keep's use and a single link may remain.
            for (int i = 0; i < 2000; ++i) {
                U::ScopedUse use("Test::Spin");
                U::Require("Test::Spin", "Test::SpinNeed");
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(EntryOf("Test::Spin")->users, 1);
    EXPECT_EQ(EntryOf("Test::SpinNeed")->users, 1);
}

// Filling a table changes the process-wide registry, so each runs in a
// child; as a death test suite it runs before the other tests, on the
// registry as the program starts.
using UsingLimitsDeathTest = ::testing::Test;

// The fill loop stops at the first refusal, and entries that existed beforehand count towards the
// limit. A full table must still find names it already holds. The child reports through its exit
// code, which is all that the parent checks.
TEST(UsingLimitsDeathTest, AThirtyThirdEntryIsRefused) {
    EXPECT_EXIT(
        {
            int made = 0;
            while (U::Acquire(("Test::Fill" + std::to_string(made)).c_str())) ++made;
            bool ok = CountEntries() == U::kMaxEntries && U::Acquire("Test::OneMore") == nullptr &&
                      EntryOf("Test::OneMore") == nullptr && U::Acquire("Test::Fill0") != nullptr;
            U::Release("Test::OneMore");  // nothing to release, nothing written
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each long name has 401 characters, so two take 802 and a third would need 1203. The short name
// afterwards shows that a refused entry does not use up the space that is left.
TEST(UsingLimitsDeathTest, AFullNamePoolRefusesTheEntry) {
    EXPECT_EXIT(
        {
            std::string big(400, 'n');
            bool first = U::Acquire((big + "1").c_str()) != nullptr;
            bool second = U::Acquire((big + "2").c_str()) != nullptr;
            bool third = U::Acquire((big + "3").c_str()) != nullptr;  // 1024 bytes cannot hold three
            bool small = U::Acquire("Test::Small") != nullptr;
            std::exit(first && second && !third && small ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The loops offer 8 x 16 = 128 different pairs, and links that exist beforehand make the table
// fill before the last pair. Require returns nothing that is checked, so a refusal is recognised
// by the needed entry's user count staying the same.
TEST(UsingLimitsDeathTest, TheHundredTwentyNinthLinkIsRefused) {
    EXPECT_EXIT(
        {
            // The library's own declarations hold a few links already.
            int made = 0;
            bool refused = false;
            for (int a = 0; a < 8 && !refused; ++a)
                for (int b = 0; b < 16 && !refused; ++b) {
                    // Reusing 8 and 16 names needs only 24 entries for 128 links, which keeps the
                    // entry table from being the limit that is hit first.
                    std::string name = "Test::L" + std::to_string(a);
                    std::string neededName = "Test::M" + std::to_string(b);
                    U::Entry* needed = U::Acquire(neededName.c_str());
                    // Read after Acquire, so the only change left to see is the one use that a new
                    // link adds.
                    int users = needed->users;
                    U::Require(name.c_str(), neededName.c_str());
                    if (needed->users == users + 1) ++made;
                    else refused = true;
                }
            U::Entry* extra = U::Acquire("Test::Extra");
            U::Entry* first = U::Acquire("Test::M0");
            int users = first->users;
            U::Require("Test::Extra", "Test::M0");
            bool stillRefused = first->users == users && extra->needCount == 0 && !extra->needs;
            std::exit(refused && made > 100 && made < U::kMaxNeedLinks && stillRefused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// EntryOf only looks names up, so finding these entries shows that they were made before this test
// and not by it.
TEST(Using, CoreDeclarationsAreMadeAtStaticConstruction) {
    U::Entry* memory = EntryOf("Tarnwell::Memory");
    ASSERT_NE(memory, nullptr);
    EXPECT_GE(memory->users, 2);  // its holder and the global use's need
    EXPECT_NE(memory->shutdown, nullptr);
    U::Entry* global = EntryOf("Tarnwell::Using::GlobalUse");
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->users, 1);
    EXPECT_EQ(global->needCount, 2);
}
