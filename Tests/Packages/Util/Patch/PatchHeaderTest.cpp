// The header of a patch file being written: sizes and digests taken from its
// first buffer, and room reserved once; a damaged or short header is refused
// with nothing stored.
#include <gtest/gtest.h>

#include <cstring>

#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Util/Patch/PatchHeader.h"

namespace {

using namespace PatchBuilders;

// The two sizes differ, 3 and 4 bytes, so swapped size fields would be noticed.
const Bytes kBase = {'o', 'l', 'd'};
const Bytes kResult = {'n', 'e', 'w', '!'};

// Stands in for the file being written. Tests set roomAvailable beforehand to choose whether the
// archive has space, and read the counters afterwards.
struct Target : Tarnwell::Patch::PatchHeaderTarget {
    bool placed = false;
    bool roomAvailable = true;
    int reservations = 0;
    uint64_t firstWrite = 0;

    bool HasDataPosition() const override { return placed; }
    bool ReserveData(uint64_t length) override {
        // Counts refused attempts too, which lets the tests tell "never asked" from "asked and
        // turned down".
        ++reservations;
        firstWrite = length;
        return placed = roomAvailable;
    }
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) Append(&out, p);
    return out;
}

// Looks only at what the header reader stores; reservations are checked separately.
bool Empty(const Target& t) {
    const uint8_t zero[16] = {};
    return t.baseSize == 0 && t.headerResultSize == 0 && !std::memcmp(t.digests.base, zero, 16) &&
           !std::memcmp(t.digests.result, zero, 16);
}

TEST(PatchHeader, TakesSizesAndDigestsAndReservesOnce) {
    const Bytes patch = Chunked("COPY", Bytes(100, 7), kBase, kResult);
    Target t;
    ASSERT_TRUE(Tarnwell::Patch::ReadPatchHeader(&t, patch.data(), patch.size()));
    EXPECT_EQ(t.baseSize, 3u);
    EXPECT_EQ(t.headerResultSize, 4u);
    EXPECT_TRUE(Bytes(t.digests.base, t.digests.base + 16) == Md5(kBase));
    EXPECT_TRUE(Bytes(t.digests.result, t.digests.result + 16) == Md5(kResult));
    EXPECT_EQ(t.reservations, 1);
    // The length reserved is that of the whole patch, not just of the header.
    EXPECT_EQ(t.firstWrite, patch.size());

    // A file that has its place keeps it.
    ASSERT_TRUE(Tarnwell::Patch::ReadPatchHeader(&t, patch.data(), patch.size()));
    EXPECT_EQ(t.reservations, 1);
}

TEST(PatchHeader, RefusesDamagedAndShortHeadersWithNothingStored) {
    const Bytes ptch = PtchChunk(3, 4), md5 = Md5Chunk(Md5(kBase), Md5(kResult));
    const Bytes whole = Concat({ptch, md5, XfrmChunk("BSDP", Bytes(40, 1))});
    Bytes zeroLength = Chunk("JUNK", {});
    // A search that steps by the chunk length would stay on this chunk forever.
    zeroLength[4] = 0;
    struct Case {
        const char* what;
        Bytes bytes;
        bool roomAvailable;
    };
    // The cuts fall just where they matter: 12 of the 16 \"PTCH\" bytes, and 16 + 39, one byte
    // short of the last digest's end. The final row is a whole header, so only the missing room
    // can refuse it.
    const std::vector<Case> cases = {
        {"no chunks at all (a legacy patch)", Legacy(2, Bytes(40, 1), kBase, 4), true},
        {"no \"MD5_\" chunk", Concat({ptch, XfrmChunk("BSDP", Bytes(40, 1))}), true},
        {"no \"PTCH\" chunk", Concat({md5, XfrmChunk("BSDP", Bytes(40, 1))}), true},
        {"\"PTCH\" cut short", Bytes(ptch.begin(), ptch.begin() + 12), true},
        {"\"MD5_\" cut short", Bytes(whole.begin(), whole.begin() + 16 + 39), true},
        {"a zero-length chunk before \"MD5_\"", Concat({ptch, zeroLength, md5}), true},
        {"no room in the archive", whole, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Target t;
        t.roomAvailable = c.roomAvailable;
        EXPECT_FALSE(Tarnwell::Patch::ReadPatchHeader(&t, c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE(Empty(t));
        // Damaged headers are refused before room is asked for. With a good header and no room
        // there is one attempt, and the sizes and digests still stay zero.
        EXPECT_EQ(t.reservations, c.roomAvailable ? 0 : 1);
    }
    Target t;
    // A null buffer is refused even with a non-zero length, and so is a null target.
    EXPECT_FALSE(Tarnwell::Patch::ReadPatchHeader(&t, nullptr, 100));
    EXPECT_FALSE(Tarnwell::Patch::ReadPatchHeader(nullptr, whole.data(), whole.size()));
}

}  // namespace
