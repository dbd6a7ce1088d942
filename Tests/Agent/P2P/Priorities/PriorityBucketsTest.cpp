#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "Agent/P2P/Priorities/PriorityBuckets.h"

using namespace Shared::BitTorrent;

namespace {

PriorityBuckets Make(const std::vector<int32_t>& buckets, const std::vector<int32_t>& limits = {}) {
    PriorityBuckets model;
    model.init(static_cast<int32_t>(buckets.size()));
    for (std::size_t p = 0; p < buckets.size(); ++p) model.set_piece_priority(static_cast<int32_t>(p), buckets[p]);
    model.set_bucket_limits(limits);
    model.update_pieces();
    return model;
}

// The order holds exactly the wanted pieces not had, grouped by bucket, and
// the boundaries count them; the test keeps the buckets and what is had.
void ExpectConsistent(const PriorityBuckets& model, const std::vector<int32_t>& buckets, const std::vector<bool>& had) {
    std::vector<int32_t> expected;
    for (std::size_t p = 0; p < buckets.size(); ++p)
        if (buckets[p] != 0 && !had[p]) expected.push_back(static_cast<int32_t>(p));
    std::vector<int32_t> order = model.order();
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, expected);
    const auto& bounds = model.boundaries();
    ASSERT_EQ(bounds.front(), 0);
    ASSERT_EQ(bounds.back(), static_cast<int32_t>(order.size()));
    for (std::size_t b = 1; b < bounds.size(); ++b)
        for (int32_t i = bounds[b - 1]; i < bounds[b]; ++i)
            ASSERT_EQ(buckets[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])], static_cast<int32_t>(b))
                << "slot " << i;
}

}  // namespace

TEST(PriorityBuckets, OrderIsByBucketAndSkipsUnwantedPieces) {
    PriorityBuckets model = Make({2, 1, 0, 1});
    EXPECT_EQ(model.boundaries(), (std::vector<int32_t>{0, 2, 3}));
    std::set<int32_t> first(model.order().begin(), model.order().begin() + 2);
    EXPECT_EQ(first, (std::set<int32_t>{1, 3}));
    EXPECT_EQ(model.order()[2], 0);
}

TEST(PriorityBuckets, IncrementalChangesKeepTheOrderWhole) {
    const int32_t count = 60;
    std::mt19937 random(7);
    std::vector<int32_t> buckets(count);
    for (int32_t& b : buckets) b = static_cast<int32_t>(random() % 6);
    PriorityBuckets model = Make(buckets);
    std::vector<bool> had(count, false);
    for (int step = 0; step < 2000; ++step) {
        int32_t piece = static_cast<int32_t>(random() % count);
        const std::size_t at = static_cast<std::size_t>(piece);
        switch (random() % 3) {
            case 0:
                buckets[at] = static_cast<int32_t>(random() % 9);
                model.set_piece_priority(piece, buckets[at]);
                break;
            case 1:
                model.we_have(piece);
                had[at] = true;
                break;
            default:
                model.we_dont_have(piece);
                had[at] = false;
                break;
        }
        ExpectConsistent(model, buckets, had);
        if (HasFatalFailure()) return;
    }
}

TEST(PriorityBuckets, LimitsCompleteInOrderAndThenLift) {
    PriorityBuckets model = Make({1, 2, 3, 4, 6, 7}, {3, 6});
    // libtorrent's priority is 0 for a piece beyond the limit in force.
    EXPECT_TRUE(model.TakeCompleted().empty());
    EXPECT_EQ(model.MapPriorities()[3], 0);
    for (int32_t p : {0, 1}) model.we_have(p);
    EXPECT_TRUE(model.TakeCompleted().empty());
    model.we_have(2);
    EXPECT_EQ(model.TakeCompleted(), (std::vector<int32_t>{3}));
    EXPECT_NE(model.MapPriorities()[4], 0);
    EXPECT_EQ(model.MapPriorities()[5], 0);
    model.we_have(3);
    model.set_piece_priority(4, 0);  // leaving the order also completes
    EXPECT_EQ(model.TakeCompleted(), (std::vector<int32_t>{6}));
    EXPECT_EQ(model.current_limit(), -1);
    EXPECT_NE(model.MapPriorities()[5], 0);
    EXPECT_FALSE(model.AllWantedHad());
    model.we_have(5);
    EXPECT_TRUE(model.AllWantedHad());
}

TEST(PriorityBuckets, CompletionCases) {
    struct Case {
        std::vector<int32_t> buckets, limits, completed;
        int32_t limitAfter;
    } cases[] = {
        {{0, 7, 9}, {3, 6}, {3, 6}, -1},  // nothing left under either limit: both at once
        {{1, 2}, {}, {}, -1},             // no limits: nothing posted
        {{1, 2}, {0, 1}, {0}, 1},         // bucket 0 is never in the order
        {{1, 2}, {-1}, {}, 0},            // a negative limit lets every bucket through
    };
    for (const Case& c : cases) {
        PriorityBuckets model = Make(c.buckets, c.limits);
        EXPECT_EQ(model.TakeCompleted(), c.completed);
        EXPECT_EQ(model.current_limit(), c.limitAfter);
    }
}

TEST(PriorityBuckets, RestartPutsTheFirstLimitBack) {
    PriorityBuckets model = Make({1, 4}, {1, 4});
    model.we_have(0);
    model.we_have(1);
    EXPECT_EQ(model.TakeCompleted(), (std::vector<int32_t>{1, 4}));
    model.restart_buckets();
    EXPECT_EQ(model.current_limit(), 0);
    EXPECT_EQ(model.order().size(), 2u);
    model.we_have(0);
    EXPECT_EQ(model.TakeCompleted(), (std::vector<int32_t>{1}));
}

TEST(PriorityBuckets, StoresSixteenBitBuckets) {
    PriorityBuckets model = Make({0, 2});
    EXPECT_TRUE(model.set_piece_priority(0, 65537));
    ExpectConsistent(model, {1, 2}, {false, false});
    EXPECT_FALSE(model.set_piece_priority(0, 1));
    EXPECT_FALSE(model.set_piece_priority(1, 5));  // no filter change
    EXPECT_TRUE(model.set_piece_priority(1, 65536));
    ExpectConsistent(model, {1, 0}, {false, false});
}

TEST(PriorityBuckets, WantLeft) {
    // With the limit 3: boundaries 0, 5, 5, 9 (and a piece of bucket 4 beyond).
    PriorityBuckets limited = Make({1, 1, 1, 1, 1, 3, 3, 3, 3, 4}, {3});
    EXPECT_EQ(limited.boundaries(), (std::vector<int32_t>{0, 5, 5, 9, 10}));
    EXPECT_EQ(limited.num_want_left(), 9);
    // No limit: 10 pieces, 3 had (one of bucket 0), 2 others of bucket 0.
    PriorityBuckets open = Make({0, 1, 1, 0, 0, 1, 1, 1, 1, 1});
    for (int32_t p : {0, 1, 2}) open.we_have(p);
    EXPECT_EQ(open.num_want_left(), 5);
    for (int32_t p : {5, 6, 7, 8}) open.we_have(p);
    EXPECT_EQ(open.num_want_left(), 1);
    EXPECT_FALSE(open.AllWantedHad());
}

TEST(PriorityBuckets, MapsOntoEightLibraryPriorities) {
    // Ten buckets under the limit: 7 down to 1, never past 7 or back to 0.
    std::vector<int32_t> buckets{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
    PriorityBuckets model = Make(buckets, {10});
    EXPECT_EQ(model.MapPriorities(), (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 0, 0}));
    EXPECT_TRUE(model.TakeChanged());
    model.we_have(1);  // an inner bucket empties: the ranks move up
    EXPECT_TRUE(model.TakeChanged());
    EXPECT_EQ(model.MapPriorities(), (std::vector<uint8_t>{7, 1, 6, 5, 4, 3, 2, 1, 1, 1, 0, 0}));
    model.set_piece_priority(9, 3);  // joins a bucket that has pieces
    model.TakeChanged();
    model.we_have(9);
    EXPECT_FALSE(model.TakeChanged());
}
