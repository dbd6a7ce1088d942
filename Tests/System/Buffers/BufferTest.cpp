/*
 * Checks that a buffer's bytes survive each change of size and that asking for the size it already
 * has leaves the array where it is. The inline variant also moves between its own storage and the
 * heap as its size crosses its template capacity. The guard calls a member function with a stored
 * argument on leaving its scope, unless it was dismissed first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Tarnwell/Sys/Util/Buffer.h"
#include "Tarnwell/Sys/Util/MemberCallGuard.h"

using namespace Tarnwell;

TEST(Buffer, ResizeKeepsThePrefixAndTheSameSizeKeepsTheArray) {
    Util::Buffer b;
    b.Resize(4);
    std::memcpy(b.data, "abcd", 4);
    std::uint8_t* before = b.data;
    b.Resize(4);
    EXPECT_EQ(b.data, before);
    b.Resize(8);
    EXPECT_EQ(std::memcmp(b.data, "abcd", 4), 0);
    b.Resize(2);
    EXPECT_EQ(b.size, 2u);
    EXPECT_EQ(std::memcmp(b.data, "ab", 2), 0);
    b.Free();
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.data, nullptr);
}

TEST(InlineBuffer, MovesToTheHeapAndBackKeepingItsBytes) {
    Util::InlineBuffer<4> b(4);
    std::memcpy(b.data, "wxyz", 4);
    EXPECT_TRUE(b.IsInline());
    b.Resize(10);
    EXPECT_FALSE(b.IsInline());
    EXPECT_EQ(std::memcmp(b.data, "wxyz", 4), 0);
    std::uint8_t* heap = b.data;
    b.Resize(10);
    EXPECT_EQ(b.data, heap);
    // Three bytes fit the capacity of 4 again, so the first three come back from the heap into the
    // object.
    b.Resize(3);
    EXPECT_TRUE(b.IsInline());
    EXPECT_EQ(std::memcmp(b.data, "wxy", 3), 0);
    EXPECT_EQ(b.size, 3u);

    Util::InlineBuffer<16384> big;
    // The capacity is inclusive: 16384 bytes stay inline and one more goes to the heap.
    big.Resize(16384);
    EXPECT_TRUE(big.IsInline());
    big.Resize(16385);
    EXPECT_FALSE(big.IsInline());
}

namespace {
struct Closer {
    int calls = 0;
    int last = 0;
    void Close(int how) {
        ++calls;
        last = how;
    }
    void Throw(int) { throw std::runtime_error("closing failed"); }
};
}  // namespace

TEST(MemberCallGuard, CallsOnExitUnlessDismissedAndSwallowsExceptions) {
    Closer closer;
    { Util::MemberCallGuard<Closer, int> guard(&closer, &Closer::Close, 5); }
    EXPECT_EQ(closer.calls, 1);
    EXPECT_EQ(closer.last, 5);
    {
        Util::MemberCallGuard<Closer, int> guard(&closer, &Closer::Close, 6);
        guard.Dismiss();
    }
    EXPECT_EQ(closer.calls, 1);
    // The call runs in the guard's destructor, where an escaping exception would end the program,
    // so the guard has to catch it.
    auto leaveScope = [&] { Util::MemberCallGuard<Closer, int> guard(&closer, &Closer::Throw, 0); };
    EXPECT_NO_THROW(leaveScope());
}
