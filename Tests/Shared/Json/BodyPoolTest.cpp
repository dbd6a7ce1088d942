#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Json/Elements.h"

using namespace json;

namespace {

// Values whose bodies come from the pool, each telling its own number.
std::vector<UnknownElement> Values(int first, int count) {
    std::vector<UnknownElement> values;
    for (int i = first; i < first + count; ++i) {
        if (i % 3 == 0) values.emplace_back("string body " + std::to_string(i));
        if (i % 3 == 1) values.emplace_back(Object()).ConvertTo<Object>()["n"] = i;
        if (i % 3 == 2) values.emplace_back(Array()).ConvertTo<Array>().Insert(i);
    }
    return values;
}

testing::AssertionResult Tells(const std::vector<UnknownElement>& values, int first) {
    for (int i = first; i < first + static_cast<int>(values.size()); ++i) {
        const UnknownElement& value = values[static_cast<size_t>(i - first)];
        const bool same = i % 3 == 0   ? value.CastTo<String>().Value() == "string body " + std::to_string(i)
                          : i % 3 == 1 ? value.CastTo<Object>()["n"].CastTo<Number>().Value() == i
                                       : value.CastTo<Array>().Begin()->CastTo<Number>().Value() == i;
        if (!same) return testing::AssertionFailure() << "value " << i << " was overwritten";
    }
    return testing::AssertionSuccess();
}

}  // namespace

// Bodies made in one thread and freed in another, and the slots of threads
// that ended, are reused without two live values ever sharing a slot.
TEST(JsonBodyPool, SlotsMoveBetweenThreadsWithoutSharing) {
    const int count = 5000;  // several blocks' worth
    std::vector<UnknownElement> made;
    std::thread maker([&] { made = Values(0, count); });
    maker.join();
    ASSERT_TRUE(Tells(made, 0));

    std::vector<UnknownElement> kept(made.begin() + count / 2, made.end());
    made.clear();  // frees half of the maker's bodies here, in this thread

    std::vector<UnknownElement> later;
    std::thread user([&] {
        std::vector<UnknownElement> scratch = Values(count, count);  // freed as this thread ends
        later = Values(2 * count, count);
    });
    user.join();
    std::vector<UnknownElement> reused = Values(3 * count, 2 * count);
    EXPECT_TRUE(Tells(kept, count / 2));
    EXPECT_TRUE(Tells(later, 2 * count));
    EXPECT_TRUE(Tells(reused, 3 * count));
}

// Slots of every size, taken in turn across many blocks and the runs of
// pages made present within them, are all usable and never overlap.
TEST(JsonBodyPool, SlotsOfEverySizeSpanBlocksWithoutOverlap) {
    struct Taken {
        unsigned char* slot;
        size_t bytes;
    };
    std::vector<Taken> taken;
    size_t total = 0;
    while (total < 6 * 1024 * 1024) {
        for (size_t bytes = 1; bytes <= BodyPool::kLargestPooled; bytes += 37) {
            auto* slot = static_cast<unsigned char*>(BodyPool::AllocateBytes(bytes));
            std::fill(slot, slot + bytes, static_cast<unsigned char>(taken.size()));
            taken.push_back({slot, bytes});
            total += bytes;
        }
    }
    for (size_t i = 0; i < taken.size(); ++i) {
        const unsigned char mark = static_cast<unsigned char>(i);
        ASSERT_EQ(std::count(taken[i].slot, taken[i].slot + taken[i].bytes, mark), static_cast<long>(taken[i].bytes))
            << "slot " << i << " of " << taken[i].bytes << " bytes was overwritten";
    }
    for (const Taken& t : taken) BodyPool::FreeBytes(t.slot, t.bytes);
}
