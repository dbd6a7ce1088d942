/*
 * Checks which digests the write-check layer stores in the archive for different settings of the
 * archive's checksum flags. WriteThrough opens, writes and closes one stream over a fake base
 * layer and returns a copy of the block entry as it stands after the close. The tests compare that
 * copy with digests computed separately or with the filler values set beforehand.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace System_Kivra;

namespace {

// A stand-in for the archived-file base: its Open puts the stream into the
// archive given in the request, at block 0; writes are taken as they come.
bool gOpenFails = false;
bool BaseOpen(IOLayer*, IORequest* r) {
    if (gOpenFails) return false;
    r->stream->archive = static_cast<KvrArchive*>(const_cast<void*>(r->secondPath));
    r->stream->blockIndex = 0;
    // The stream works on a copy of the entry, so new digests reach the archive only if they are
    // written back to block 0.
    r->stream->entry = r->stream->archive->blocks[0];
    return true;
}
bool BaseClose(IOLayer*, IORequest*) { return true; }
bool BaseWrite(IOLayer*, IORequest*) { return true; }
const IOLayer kFakeBase = {0x1000, nullptr, {BaseOpen, BaseClose, nullptr, BaseWrite}};

struct Written {
    bool opened = false;
    bool stateMade = false;
    KvrBlockEntry entry;
};

Written WriteThrough(uint32_t checksumFlags, const std::string& data) {
    KvrArchive* a = KvrArchive::Create(0);
    a->checksumFlags = checksumFlags;
    a->blocks.resize(1);
    // The one write carries exactly this many bytes, so it completes the digests.
    a->blocks[0].fileSize = data.size();
    // Filler values, so that an entry left alone can be told from one that was written.
    a->blocks[0].crc32 = 0xC0FFEE;
    std::memset(a->blocks[0].md5, 0xAB, 16);
    IOLayer top = kBottomLayer;
    IOStackManager::PushLayer(&top, &kFakeBase);
    IOStackManager::PushLayer(&top, &kWriteCheckLayer);
    StreamRecord s;
    s.stack = &top;
    IORequest open;
    open.code = IoOpen;
    open.secondPath = a;
    Written w;
    w.opened = Dispatch(&s, &open);
    // Read before the close, which frees the checksum state.
    w.stateMade = s.checksum != nullptr;
    if (w.opened) {
        IORequest write;
        write.code = IoWrite;
        write.stream = &s;
        write.buffer = const_cast<char*>(data.data());
        write.count = uint32_t(data.size());
        EXPECT_TRUE(Dispatch(&s, &write));
        IORequest close;
        close.code = IoClose;
        close.stream = &s;
        Dispatch(&s, &close);
    }
    w.entry = a->blocks[0];
    EXPECT_EQ(s.checksum, nullptr) << "close frees the state";
    IOStackManager::FreeBelow(&top);
    delete a;
    return w;
}

}  // namespace

TEST(AttributeModes, ChecksumFlagsChooseTheDigestsStoredInTheArchive) {
    const std::string data(10000, 'k');
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    uint8_t md5[16];
    Tarnwell::MD5::Compute(data.data(), uint32_t(data.size()), md5);
    uint8_t untouched[16];
    std::memset(untouched, 0xAB, 16);
    const struct {
        uint32_t flags;
        // Bit 0 asks for the CRC and bit 2 for the MD5: 5 = 1 + 4 gives both, while 2 sets neither
        // and no state is made.
        bool crc, md5;
    } cases[] = {{5, true, true}, {1, true, false}, {4, false, true}, {0, false, false}, {2, false, false}};
    for (const auto& c : cases) {
        const Written w = WriteThrough(c.flags, data);
        ASSERT_TRUE(w.opened) << c.flags;
        EXPECT_EQ(w.stateMade, c.crc || c.md5) << c.flags;
        EXPECT_EQ(w.entry.crc32, c.crc ? crc : 0xC0FFEEu) << c.flags;
        EXPECT_EQ(0, std::memcmp(w.entry.md5, c.md5 ? md5 : untouched, 16)) << c.flags;
    }
}

TEST(AttributeModes, AFailedOpenBelowLeavesNoState) {
    gOpenFails = true;
    const Written w = WriteThrough(5, "abc");
    // Put back before the checks, because the flag is a global that the other test relies on being
    // false.
    gOpenFails = false;
    EXPECT_FALSE(w.opened);
    EXPECT_FALSE(w.stateMade);
}
