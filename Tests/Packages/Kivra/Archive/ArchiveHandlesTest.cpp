/*
 * Registers bare archive objects, with no file behind them, and checks how handles resolve, sort
 * and expire. Registering gives the handle one reference; guards, open files and lookups that ask
 * for it add more, and the last release runs the close hook. The slot table is shared by the tests
 * of the process, so each test closes what it opened, and the listing test counts on finding just
 * its own three archives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Tarnwell/Sys/Error/ErrorList.h"

using System_Kivra::RegisterArchive;

namespace {

HKArchive Open(int32_t priority, KvrArchive** out = nullptr) {
    KvrArchive* a = KvrArchive::Create(priority);
    std::strcpy(a->name, "test.kvr");
    const HKArchive h = RegisterArchive(a);
    // A failed registration leaves the archive with the caller, who has to delete it. After a
    // successful one it lives until its last reference is released.
    if (!h) delete a;
    if (out) *out = h ? a : nullptr;
    return h;
}

// Looks the archive up without taking a reference, so the release drops the one held by the
// handle.
void Close(HKArchive h) { ReleaseArchivePtr(GetArchivePtr(h, false)); }

int gHookRuns = 0;
// Takes and drops a reference while the archive is already closing. That inner release must not
// start the hook a second time.
bool CountingHook(KvrArchive* a) {
    ++gHookRuns;
    // A hook may still use its own archive.
    KvrArchive* self = GetArchivePtr(a->handle, true);
    const bool ok = self == a;
    ReleaseArchivePtr(self);
    return ok;
}

}  // namespace

TEST(ArchiveHandles, HandleCarriesSlotSequenceAndPriority) {
    KvrArchive* a = nullptr;
    KvrArchive* b = nullptr;
    const HKArchive first = Open(10, &a);
    const HKArchive second = Open(10, &b);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // The priority starts at bit 48, the 32-bit sequence number at bit 8, and the slot fills the
    // low byte. Sequence 7 in slot 4 gives the low bits 0x704.
    EXPECT_EQ(first >> 48, 10u);
    EXPECT_EQ((first >> 8) & 0xFFFFFFFF, a->sequence);
    EXPECT_EQ(b->sequence, a->sequence + 1);
    // The mask lets slot 0 follow slot 255.
    EXPECT_EQ(first & 0xFF, (second - 1) & 0xFF) << "slots rotate";
    // The sequence number lies above the slot, so the later handle is the greater one even when
    // the slot wraps to 0.
    EXPECT_GT(second, first) << "equal priorities: the later archive is searched first";
    EXPECT_EQ(GetArchivePtr(first, false), a);
    Close(first);
    Close(second);
}

TEST(ArchiveHandles, PriorityAbove65535IsRefusedBeforeASlotIsTaken) {
    HKArchive before[256];
    const uint32_t open = ListOpenArchives(before, 256);
    KFileSetLastError(0);
    // The priority has 16 bits in the handle, so 65535 is the largest that fits and 65536 would
    // need a seventeenth.
    EXPECT_EQ(Open(65536), 0u);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Open(-1), 0u);
    HKArchive after[256];
    // An unchanged count shows that neither refused archive occupies a slot.
    EXPECT_EQ(ListOpenArchives(after, 256), open);
    const HKArchive top = Open(65535);
    EXPECT_EQ(top >> 48, 65535u);
    Close(top);
}

TEST(ArchiveHandles, ReleasedAndReusedHandlesNoLongerResolve) {
    const HKArchive h = Open(3);
    ASSERT_NE(h, 0u);
    Close(h);
    KFileSetLastError(0);
    EXPECT_EQ(GetArchivePtr(h, true), nullptr);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_HANDLE));
    ASSERT_NE(Tarnwell::ErrorList::Get(), nullptr);
    EXPECT_NE(std::strstr(Tarnwell::ErrorList::Get()->message, "GetArchivePtr - KFILE_ERROR_INVALID_HANDLE"), nullptr);

    // Fill slots until h's slot is used again by a newer archive.
    std::vector<HKArchive> opened;
    HKArchive reuse = 0;
    // Slots rotate, so h's slot comes round within 256 openings. The other handles are kept so
    // that they can be closed at the end.
    for (int i = 0; i < 256 && !reuse; ++i) {
        const HKArchive n = Open(3);
        if ((n & 0xFF) == (h & 0xFF)) reuse = n;
        else opened.push_back(n);
    }
    ASSERT_NE(reuse, 0u);
    // Slot and priority are the same in both handles, so the sequence number alone tells the old
    // one from the new.
    EXPECT_EQ(GetArchivePtr(h, false), nullptr) << "same slot, other sequence number";
    EXPECT_NE(GetArchivePtr(reuse, false), nullptr);
    EXPECT_EQ(GetArchivePtr(0, false), nullptr);
    Close(reuse);
    for (HKArchive o : opened) Close(o);
}

TEST(ArchiveHandles, LastReferenceRunsTheCloseHookOnce) {
    KvrArchive* a = nullptr;
    const HKArchive h = Open(5, &a);
    a->closeHook = &CountingHook;
    gHookRuns = 0;
    // Inside the block there are three references: handle, file and guard. Close leaves two, the
    // end of the guard leaves one, and the release after the block drops the last and runs the
    // hook.
    AddArchiveReference(a);  // an open file of the archive
    {
        ArchivePtrGuard guard(h);
        ASSERT_TRUE(guard);
        Close(h);  // the handle's reference goes while the guard and the file hold it
        EXPECT_EQ(gHookRuns, 0);
        EXPECT_EQ(guard->priority, 5);
    }
    EXPECT_EQ(gHookRuns, 0);
    EXPECT_TRUE(ReleaseArchivePtr(a));
    EXPECT_EQ(gHookRuns, 1);
    EXPECT_EQ(GetArchivePtr(h, false), nullptr);
}

TEST(ArchiveHandles, ListOpenArchivesSortsAndReportsFullBuffers) {
    // 256 is the answer for a missing buffer and for one that is too small.
    EXPECT_EQ(ListOpenArchives(nullptr, 10), 256u);
    HKArchive one[1] = {0};
    EXPECT_EQ(ListOpenArchives(one, 0), 256u);
    EXPECT_EQ(one[0], 0u) << "nothing copied";
    // Opened in an order that matches the expected listing neither forwards nor backwards. The
    // priority leads the handle, so descending handles give 900, 50, 1.
    const HKArchive low = Open(1), high = Open(900), mid = Open(50);
    HKArchive all[256];
    const uint32_t n = ListOpenArchives(all, 256);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(all[0], high);
    EXPECT_EQ(all[1], mid);
    EXPECT_EQ(all[2], low);
    HKArchive two[2];
    // Three archives do not fit into two entries, yet both entries are filled, and in sorted
    // order.
    EXPECT_EQ(ListOpenArchives(two, 2), 256u);
    EXPECT_GT(two[0], two[1]);
    for (HKArchive h : {low, high, mid}) Close(h);
}

TEST(ArchiveHandles, LastErrorBelongsToTheCallingThread) {
    KFileSetLastError(0);
    std::thread other([] {
        KFileSetLastError(KFILE_ERROR_NOT_ARCHIVE);
        EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_NOT_ARCHIVE));
    });
    other.join();
    // The last error is kept per thread; after the join the other thread has surely set its own.
    EXPECT_EQ(KFileGetLastError(), 0u) << "another thread's failure does not overwrite ours";
}

TEST(ArchiveHandles, QueriesAnswerForValidAndInvalidHandles) {
    KvrArchive* a = nullptr;
    const HKArchive h = Open(7, &a);
    // This archive was not read from a file, so the fields are filled in by hand.
    a->header.formatVersion = 3;
    a->header.headerSize = 208;
    a->header.rawChunkSize = 1000;
    a->header.archiveSize = 0x100000000ull;
    a->blocks.resize(2);
    a->blocks[1].storedSize = 2500;
    char name[5];
    EXPECT_TRUE(KFileGetArchiveName(h, name, sizeof name));
    EXPECT_STREQ(name, "test") << "cut to size - 1";
    EXPECT_EQ(KFileGetBlockCount(h), 2u);
    uint32_t flags = 0;
    EXPECT_TRUE(KFileGetChecksumFlags(h, &flags));
    EXPECT_EQ(flags, 5u);
    const uint16_t codes[] = {16, 2};
    EXPECT_TRUE(KFileSetCompressionTypes(h, 2, codes));
    EXPECT_EQ(a->compression, (std::vector<uint16_t>{16, 2}));
    Close(h);
    EXPECT_FALSE(KFileGetArchiveName(h, name, sizeof name));
    // A failed query empties the buffer, so the name from the earlier call cannot be taken for an
    // answer.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(KFileGetBlockCount(h), 0u);
}

TEST(LibrarySettings, BasePathLimits) {
    // The added separator counts towards the limit: 259 characters would become 260 and are
    // refused, while the 258 below become 259 and fit.
    EXPECT_FALSE(KFileSetBasePath(std::string(259, 'a').c_str()));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_BAD_PATHNAME));
    ASSERT_TRUE(KFileSetBasePath(("/" + std::string(257, 'a')).c_str()));
    char base[300];
    ASSERT_TRUE(KFileGetBasePath(base, sizeof base));
    EXPECT_EQ(std::strlen(base), 259u);
    EXPECT_EQ(base[258], '/') << "a separator is added";
    ASSERT_TRUE(KFileSetBasePath("C:\\games"));
    ASSERT_TRUE(KFileGetBasePath(base, sizeof base));
    EXPECT_STREQ(base, "C:\\games\\") << "the separator the path uses";
    EXPECT_TRUE(KFileSetBasePath(""));
}
