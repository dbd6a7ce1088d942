// RefString sharing: counts follow copies and assignments, borrowed text is
// never freed, and the hash-table functors key on the text.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "Tarnwell/Sys/String/RefString.h"

using Tarnwell::RefString;

namespace {
// The count is the 32-bit integer at the start of the block. Call this just for strings that own a
// block, because borrowed and default ones return null from Block().
std::int32_t CountOf(const RefString& s) { return *static_cast<std::int32_t*>(s.Block()); }
}  // namespace

TEST(RefString, CopiesShareOneCountedBlock) {
    RefString a("hello");
    ASSERT_NE(a.Block(), nullptr);
    // The text follows directly after the four-byte count.
    EXPECT_EQ(a.c_str(), static_cast<const char*>(a.Block()) + 4);
    EXPECT_EQ(CountOf(a), 1);
    {
        RefString b(a);
        RefString c;
        c = b;
        EXPECT_EQ(CountOf(a), 3);
        EXPECT_EQ(c.c_str(), a.c_str());
        c = c;  // self-assignment keeps the block
        EXPECT_EQ(CountOf(a), 3);
        EXPECT_STREQ(c.c_str(), "hello");
    }
    // Leaving the scope destroyed b and c, which took the count from 3 back to 1.
    EXPECT_EQ(CountOf(a), 1);
    RefString other("other");
    a = other;  // the previous block is freed (ASan reports a leak otherwise)
    EXPECT_EQ(CountOf(other), 2);
    EXPECT_STREQ(a.c_str(), "other");
}

TEST(RefString, BorrowedAndEmptyTextHoldNoBlock) {
    std::string owner = "borrowed";
    // Neither b nor its copy owns the text, so owner must outlive both and stay unmodified while
    // they are in use.
    RefString b(RefString::kBorrow, owner);
    EXPECT_EQ(b.Block(), nullptr);
    EXPECT_EQ(b.c_str(), owner.c_str());
    RefString copy(b);
    EXPECT_EQ(copy.Block(), nullptr);
    EXPECT_EQ(copy.c_str(), owner.c_str());
    RefString empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.Block(), nullptr);
    RefString fromNull(static_cast<const char*>(nullptr));
    // Constructing from a null pointer allocates a block with empty text, unlike the default
    // constructor, which holds none.
    EXPECT_NE(fromNull.Block(), nullptr);
    EXPECT_STREQ(fromNull.c_str(), "");
}

TEST(RefString, SwapEqualsAndHashing) {
    RefString a("one"), b(RefString::kBorrow, "two");
    // Ownership moves along with the text: a becomes the borrower and b takes over the counted
    // block.
    a.swap(b);
    EXPECT_STREQ(a.c_str(), "two");
    EXPECT_EQ(a.Block(), nullptr);
    EXPECT_STREQ(b.c_str(), "one");
    EXPECT_TRUE(RefString::Equals(RefString("two"), a));
    EXPECT_FALSE(RefString::Equals(RefString(RefString::kBorrow, static_cast<const char*>(nullptr)), a));
    // One key owns its text and the other borrows it, yet they collapse into one entry because
    // hash and equality look at the characters.
    std::unordered_set<RefString, Tarnwell::String::Hasher> set{RefString("k"), RefString(RefString::kBorrow, "k")};
    EXPECT_EQ(set.size(), 1u);
    Tarnwell::String::NoCaseHasher noCase;
    EXPECT_EQ(noCase(RefString("Key")), noCase(RefString("KEY")));
}

TEST(RefString, OverAnExistingBlockSharesIt) {
    RefString a("shared");
    // OverBlock adds no reference of its own, but the destructor of b drops one. The count goes 1,
    // 2, then 1 again; without this step it would reach 0 and the block would be freed while a
    // still uses it.
    ++*static_cast<std::int32_t*>(a.Block());  // the caller adjusts the count
    {
        RefString b = RefString::OverBlock(a.Block());
        EXPECT_EQ(b.c_str(), a.c_str());
    }
    EXPECT_EQ(CountOf(a), 1);
}
