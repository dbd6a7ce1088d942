// The memory layer and the library's string and containers over it.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "Tarnwell/Sys/Memory/Memory.h"
#include "Tarnwell/Sys/String/CoreString.h"

namespace M = Tarnwell::Memory;
using Tarnwell::String::CoreString;

// Goes through three ways to get a block and two ways to release one. Freeing a null pointer is
// allowed and does nothing.
TEST(Memory, ZeroFilledAndPlainBlocks) {
    auto* z = static_cast<unsigned char*>(M::AllocFlags(4096, M::kZeroFill | 2));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0) << i;
    std::free(z);  // every block is released with the C library's free
    void* p = M::Alloc(16);
    ASSERT_NE(p, nullptr);
    M::Free(p);
    M::Free(nullptr);
    void* q = M::AllocWithSource(8, 0, "Tests/Memory", 1, "tag");
    ASSERT_NE(q, nullptr);
    M::Free(q);
}

TEST(CoreString, ConvertsToAndFromStdStringKeepingEveryByte) {
    // The length is given because a string made from the bare literal would end at the zero byte.
    // With it, the string has three bytes and the conversions must keep the middle one.
    std::string s("a\0b", 3);
    CoreString c = Tarnwell::String::ToCoreString(s);
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(Tarnwell::String::ToStdString(c), s);
    EXPECT_EQ(Tarnwell::String::View(c), std::string_view(s));
    // A null pointer converts to an empty string.
    EXPECT_TRUE(Tarnwell::String::ToCoreString(static_cast<const char*>(nullptr)).empty());
    EXPECT_EQ(Tarnwell::String::ToCoreString("text"), CoreString("text"));
}

TEST(CoreString, ContainersGrowThroughTheLibraryAllocator) {
    CoreString big;
    // Appending single characters makes the string outgrow its block again and again, so contents
    // must survive the moves. The vector then holds 100 separate copies of the 10000 characters.
    for (int i = 0; i < 10000; ++i) big += char('a' + i % 26);
    EXPECT_EQ(big.size(), 10000u);
    Tarnwell::String::CoreVector<CoreString> v(100, big);
    EXPECT_EQ(v[99], big);
    // As a key of a standard map the string also needs a hash and an equality that agree.
    std::unordered_map<CoreString, int> m{{CoreString("k"), 1}};
    EXPECT_EQ(m.at(CoreString("k")), 1);
    Tarnwell::String::CoreDeque<int> d{1, 2, 3};
    EXPECT_EQ(d.back(), 3);
}
