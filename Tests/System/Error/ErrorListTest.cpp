/*
 * Checks the chain of error records that each thread keeps: its order, its cap, the text built up
 * from older records, and the separation between threads. The fixture empties the calling thread's
 * chain around each test, so the indexes expected here start at 0. Tests add records with
 * ErrorList::Add and read them back from the head that ErrorList::Get returns, following next
 * towards the oldest.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "Tarnwell/Sys/Error/ErrorList.h"

using namespace Tarnwell;

namespace {

// Each test starts from an empty chain on its thread.
class ErrorListTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorList::Set(nullptr); }
    void TearDown() override { ErrorList::Set(nullptr); }
};

}  // namespace

TEST_F(ErrorListTest, KeepsTheSixteenNewestNewestFirstAtAStableHead) {
    // This record takes index 0, so the sixteen added by the loop take 1 to 16 and push it out.
    ErrorList::Add(100, "first", 1);
    ErrorList::Record* head = ErrorList::Get();
    for (int i = 1; i <= 16; ++i) ErrorList::Add(100 + i, ("m" + std::to_string(i)).c_str(), i % 3);
    EXPECT_EQ(ErrorList::Get(), head);  // the thread's pointer keeps showing the newest

    int count = 0;
    int expected = 16;
    for (const ErrorList::Record* r = head; r; r = r->next, --expected, ++count) {
        EXPECT_EQ(r->index, expected);
        EXPECT_EQ(r->code, 100 + expected);
        EXPECT_EQ(r->origin, expected % 3);
        EXPECT_EQ(std::string(r->message), "m" + std::to_string(expected));
    }
    EXPECT_EQ(count, ErrorList::kMaxRecords);
    EXPECT_TRUE(ErrorList::Contains(head, 101));
    EXPECT_FALSE(ErrorList::Contains(head, 100));  // the oldest was dropped
}

TEST_F(ErrorListTest, TextIsTheNewLineFollowedByTheOlderHistory) {
    ErrorList::Add(5, nullptr, 1);
    EXPECT_STREQ(ErrorList::Get()->message, "");
    EXPECT_STREQ(ErrorList::Get()->text, "[0] err=5 text=\n");
    ErrorList::Add(-2, "disk full", 2);
    EXPECT_STREQ(ErrorList::Get()->text, "[1] err=-2 text=disk full\n[0] err=5 text=\n");
    EXPECT_STREQ(ErrorList::Get()->next->text, "[0] err=5 text=\n");
}

TEST_F(ErrorListTest, LongHistoriesAreCutAt4095Characters) {
    const std::string message(1500, 'x');
    // One record's text is 15 + 1500 + 1 = 1516 characters, so the limit is passed at the third.
    // The cut must fall on the old end, as the newest record still leads.
    for (int i = 0; i < 6; ++i) ErrorList::Add(i, message.c_str(), 1);
    const std::string text = ErrorList::Get()->text;
    EXPECT_EQ(text.size(), 4095u);
    EXPECT_EQ(text.rfind("[5] err=5 text=xxx", 0), 0u);
}

TEST_F(ErrorListTest, EveryThreadHasItsOwnRecord) {
    File::SetLastError(17);
    File::SetSystemError(2);
    ErrorList::Add(17, "main", 1);
    // These start at values the new thread must overwrite, so the checks also prove that it ran.
    std::int32_t otherFile = -1, otherSystem = -1;
    bool otherEmpty = false;
    std::thread([&] {
        otherFile = File::GetLastError();
        otherSystem = File::GetSystemError();
        otherEmpty = ErrorList::Get() == nullptr;
        ErrorList::Add(9, "other", 1);  // freed at thread exit
        File::SetLastError(9);
    }).join();
    EXPECT_EQ(otherFile, 0);
    EXPECT_EQ(otherSystem, 0);
    EXPECT_TRUE(otherEmpty);
    EXPECT_EQ(File::GetLastError(), 17);
    EXPECT_EQ(File::GetSystemError(), 2);
    EXPECT_EQ(ErrorList::GetThreadRecord()->fileError, 17);
    EXPECT_STREQ(ErrorList::Get()->message, "main");
}
