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
    b.Resize(3);
    EXPECT_TRUE(b.IsInline());
    EXPECT_EQ(std::memcmp(b.data, "wxy", 3), 0);
    EXPECT_EQ(b.size, 3u);

    Util::InlineBuffer<16384> big;
    big.Resize(16384);
    EXPECT_TRUE(big.IsInline());
    big.Resize(16385);
    EXPECT_FALSE(big.IsInline());
}

TEST(InlineString, ShortTextsStayInlineLongOnesGoToTheHeap) {
    struct Case {
        const char* text;
        std::uint32_t size;
        bool inlineStorage;
    };
    const std::string fits(299, 'a'), over(300, 'b');
    for (const Case& c :
         {Case{nullptr, 1, true}, Case{"", 1, true}, Case{fits.c_str(), 300, true}, Case{over.c_str(), 301, false}}) {
        Util::InlineString s(c.text);
        EXPECT_EQ(s.size, c.size);
        EXPECT_EQ(s.data == s.inlineBytes, c.inlineStorage);
        EXPECT_STREQ(s.c_str(), c.text ? c.text : "");
    }
}

TEST(BufferLists, FreeEveryNodeOrEveryNodeAfterOne) {
    Util::BufferList::Node* head = nullptr;
    for (int i = 0; i < 3; ++i) head = new Util::BufferList::Node{i ? new std::uint8_t[8] : nullptr, {0, 0}, head};
    Util::BufferList::FreeAll(head);  // leaks would show under the leak checker

    struct Plain {
        Plain* next;
        int value;
    };
    Plain* first = nullptr;
    for (int i = 0; i < 4; ++i) {
        Plain* p = static_cast<Plain*>(std::malloc(sizeof(Plain)));
        *p = Plain{first, i};
        first = p;
    }
    Plain* second = first->next;
    Util::NodeList::FreeAfter(second);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(first->value, 3);
    Util::NodeList::FreeAll(first);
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
    auto leaveScope = [&] { Util::MemberCallGuard<Closer, int> guard(&closer, &Closer::Throw, 0); };
    EXPECT_NO_THROW(leaveScope());
}
