/*
 * Checks the delta applier and the zero-run unpacker against Debian's tools and against answers
 * worked out by hand. Random pairs go through bsdiff, and the resulting deltas are applied bare
 * and then inside four wrappings. Small hand-built deltas go through bspatch, whose output is the
 * expected one, while refusals are tested in memory on variants of a delta that applies. The
 * generators have fixed seeds, so the inputs repeat from run to run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Util/Patch/Bsdiff.h"
#include "Source/Packages/Util/Patch/Patch.h"

namespace {

using namespace PatchBuilders;
using Tarnwell::Patch::ApplyBsdiff;
using Tarnwell::Patch::ApplyPatchFromMemory;
using Tarnwell::Patch::UnpackBsd0;

// The target is never resized: its size on entry is the result length the delta has to match, so
// callers must size it first.
bool Apply(const Bytes& delta, const Bytes& base, Bytes* target) {
    return ApplyBsdiff(delta.data(), delta.size(), target->data(), target->size(), base.data(), base.size());
}

// A base and its next version, as real updates change files.
struct Pair {
    const char* name;
    Bytes base, result;
};

// One generator feeds all the pairs, so adding or reordering a draw changes the data of every pair
// after it.
std::vector<Pair> RandomPairs() {
    std::mt19937 rng(20261219);
    std::vector<Pair> pairs;
    Bytes base = Random(&rng, 200000);
    Bytes edited = base;
    // XOR with 1 to 255 changes the byte each time, where a plain random value would sometimes
    // write back the same one.
    for (int i = 0; i < 300; ++i) edited[rng() % edited.size()] ^= uint8_t(1 + rng() % 255);
    pairs.push_back({"scattered edits", base, edited});
    Bytes inserted = base;
    for (int i = 0; i < 40; ++i) {
        const Bytes piece = Random(&rng, 1 + rng() % 600);
        inserted.insert(inserted.begin() + long(rng() % inserted.size()), piece.begin(), piece.end());
        // The start is at most size - 401 and the length at most 399, so the erased range ends
        // inside the buffer. The subtraction cannot wrap: even 40 deletions of 399 bytes leave
        // over 184,000 of the 200,000.
        const long at = long(rng() % (inserted.size() - 400));
        inserted.erase(inserted.begin() + at, inserted.begin() + at + long(rng() % 400));
    }
    pairs.push_back({"insertions and deletions", base, inserted});
    // The second half comes first, so a delta that reuses both halves must seek backwards in the
    // base.
    Bytes moved(base.begin() + 100000, base.end());
    moved.insert(moved.end(), base.begin(), base.begin() + 100000);
    pairs.push_back({"halves swapped", base, moved});
    // Braced initialisers are evaluated left to right, so the base is drawn before the result on
    // every compiler.
    pairs.push_back({"unrelated files", Random(&rng, 50000), Random(&rng, 70000)});
    // Ten base bytes can match next to nothing, so nearly the whole result has to travel in the
    // delta.
    pairs.push_back({"grown from a short base", Random(&rng, 10), Random(&rng, 30000)});
    return pairs;
}

// Deltas made by Debian's bsdiff rebuild the result byte for byte, bare and
// in every container and packing that carries them.
TEST(BsdiffOracle, DebianDeltasRebuildTheResultInEveryWrapping) {
    TestSupport::TempDir dir;
    for (const Pair& pair : RandomPairs()) {
        SCOPED_TRACE(pair.name);
        Bytes delta;
        ASSERT_TRUE(OracleDelta(dir, pair.base, pair.result, &delta));
        // The 0xEE fill makes a byte that was never written show up, where a zero fill could pass
        // for a real zero.
        Bytes target(pair.result.size(), 0xEE);
        ASSERT_TRUE(Apply(delta, pair.base, &target));
        EXPECT_EQ(target, pair.result);

        const uint32_t size = uint32_t(pair.result.size());
        // The chunked form declares the unpacked length as it is, while legacy type 4 declares 24
        // more. That is why the packer gets 0 in one row and 24 in the other.
        const std::vector<std::pair<const char*, Bytes>> wrapped = {
            {"chunked BSDP", Chunked("BSDP", delta, pair.base, pair.result)},
            {"chunked BSD0", Chunked("BSD0", PackBsd0(delta, 0), pair.base, pair.result)},
            {"legacy type 2", Legacy(2, delta, pair.base, size)},
            {"legacy type 4", Legacy(4, PackBsd0(delta, 24), pair.base, size)},
        };
        for (const auto& [kind, patch] : wrapped) {
            SCOPED_TRACE(kind);
            Bytes out(pair.result.size(), 0xEE);
            ASSERT_TRUE(ApplyPatchFromMemory(patch.data(), patch.size(), out.data(), out.size(), pair.base.data(),
                                             pair.base.size()));
            EXPECT_EQ(out, pair.result);
        }
    }
}

// Hand-made deltas at the edges of the format: Debian's bspatch gives the
// reference result.
TEST(BsdiffOracle, EdgeDeltasMatchBspatch) {
    TestSupport::TempDir dir;
    std::mt19937 rng(7);
    const Bytes base = Random(&rng, 64);
    struct Case {
        const char* name;
        // The adds of all triples must sum to diff and the copies to extra, since the blocks have
        // to be used up exactly. The third row has 8 + 8 + 8 = 24 and 2.
        std::vector<Triple> control;
        size_t diff, extra;
    };
    // With a 64-byte base, the 100-byte add runs 36 bytes past the end. In the third row the
    // position goes 8, 1008, 1016 and then 1016 - 1010 = 6, so the last add reads real base bytes
    // again.
    const std::vector<Case> cases = {
        {"diff reaches past the base end", {{100, 0, 0}}, 100, 0},
        {"negative seek re-reads the base", {{40, 3, -43}, {40, 0, 0}}, 80, 3},
        {"seek far past the end and back", {{8, 2, 1000}, {8, 0, -1010}, {8, 0, 0}}, 24, 2},
        {"empty triples between", {{0, 0, 5}, {0, 4, 0}, {16, 0, 0}}, 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t length = 0;
        // Seeks move only the base position, so they add nothing to the result length.
        for (const Triple& t : c.control) length += t.add + t.copy;
        const Bytes delta = Delta(c.control, Random(&rng, c.diff), Random(&rng, c.extra), length);
        Bytes expected;
        ASSERT_TRUE(OracleApply(dir, base, delta, &expected));
        Bytes target(size_t(length), 0);
        ASSERT_TRUE(Apply(delta, base, &target));
        EXPECT_EQ(target, expected);
    }
}

// Base positions before the start are checked here rather than against
// Debian's bspatch, which reads the bytes before its buffer there.
TEST(Bsdiff, AddsBaseBytesOnlyWithinTheBase) {
    const Bytes base = {1, 2, 3};
    // Ten bytes of value 10, so each output byte shows whether a base byte was added to it.
    const Bytes diff(10, 10);
    const Bytes delta = Delta({{5, 0, -7}, {5, 0, 0}}, diff, {}, 10);
    Bytes target(10);
    ASSERT_TRUE(Apply(delta, base, &target));
    // The first triple reads base positions 0 to 4, giving 11, 12, 13, 10, 10. The position is
    // then 5 - 7 = -2, and the second reads -2 to 2, giving 10, 10, 11, 12, 13. Positions outside
    // the base leave the diff byte as it is.
    EXPECT_EQ(target, (Bytes{11, 12, 13, 10, 10, 10, 10, 11, 12, 13}));
}

// Outside input: every damaged header, control word or block length fails
// before a byte moves outside the target, the delta or the base.
TEST(Bsdiff, RefusesDamagedDeltas) {
    const Bytes base(16, 7);
    const Bytes diff(8, 1), extra(4, 2);
    // Layout: a 32-byte header, 12 control bytes, 8 diff bytes and 4 extra bytes. The header holds
    // the control length at offset 8, the diff length at 16 and the result length at 24.
    const Bytes good = Delta({{8, 4, 0}}, diff, extra, 12);
    // Overwrites one little-endian word and leaves the zero high word of a length alone. Bit 31 is
    // the sign, so 0x8000000C reads as -12.
    auto edited = [&](size_t at, uint32_t word) {
        Bytes d = good;
        for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(word >> (8 * i));
        return d;
    };
    // The extra block comes last, so bytes appended here lengthen that block.
    auto withTail = [&](Bytes d, size_t drop, const Bytes& add) {
        d.resize(d.size() - drop);
        Append(&d, add);
        return d;
    };
    // One whole triple for 4 of the 12 bytes, then 6 bytes of a second one.
    auto partialTriple = [&] {
        Bytes d = Delta({{4, 0, 0}}, Bytes(4), {}, 12);
        // Offset 44 is the 32-byte header plus the first 12-byte triple.
        d.insert(d.begin() + 44, 6, 0);
        // Raises the control length from 12 to 18, so the inserted bytes count as control data and
        // not as the start of the diff block.
        d[8] = 18;
        return d;
    };
    struct Case {
        const char* name;
        Bytes delta;
        size_t targetLength;
    };
    // Rows that overrun one block keep the other sizes plausible. With 7 diff and 5 extra bytes
    // the total is still 12, so an eighth diff byte would come from the extra block without
    // leaving the delta. The 13-byte add has all its diff bytes and fails only on the 12-byte
    // result.
    const std::vector<Case> cases = {
        {"shorter than its header", Bytes(good.begin(), good.begin() + 31), 12},
        {"wrong magic", edited(4, Tag("FF41")), 12},
        {"negative control length", edited(8, 0x8000000Cu), 12},
        {"negative diff length", edited(16, 0x80000008u), 12},
        {"control length past the end", edited(8, 0x7FFFFFFFu), 12},
        {"diff length past the end", edited(16, 1000), 12},
        {"result one byte shorter than the target", edited(24, 11), 12},
        {"result one byte longer than the target", edited(24, 13), 12},
        {"negative add length", Delta({{-8, 4, 0}}, diff, extra, 12), 12},
        {"negative copy length", Delta({{8, -4, 0}}, diff, extra, 12), 12},
        {"add past the result", Delta({{13, 0, 0}}, Bytes(13), {}, 12), 12},
        {"copy past the result", Delta({{8, 5, 0}}, diff, Bytes(5), 12), 12},
        {"add beyond the diff block", Delta({{8, 4, 0}}, Bytes(7), Bytes(5), 12), 12},
        {"copy beyond the extra block", Delta({{8, 4, 0}}, diff, {}, 12), 12},
        {"control block ends mid-triple", partialTriple(), 12},
        {"spare byte in the extra block", withTail(good, 0, {9}), 12},
        {"spare byte in the diff block", Delta({{8, 4, 0}}, Bytes(9), extra, 12), 12},
        {"spare control triple", Delta({{8, 4, 0}, {0, 0, 0}}, diff, extra, 12), 12},
        {"huge sign-free add length", Delta({{0x7FFFFFFF, 0, 0}}, diff, extra, 12), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes target(c.targetLength);
        EXPECT_FALSE(Apply(c.delta, base, &target));
    }
    // The unchanged delta must still apply, or the refusals above would prove nothing.
    Bytes target(12);
    EXPECT_TRUE(Apply(good, base, &target));
}

TEST(Bsd0, UnpacksRuns) {
    struct Case {
        const char* name;
        Bytes packed;
        // Taken off the declared length before unpacking: 26 - 24 leaves 2 bytes.
        uint32_t subtrahend;
        Bytes expected;
    };
    auto packed = [](uint32_t declared, Bytes runs) {
        Bytes out;
        PutLE32(&out, declared);
        Append(&out, runs);
        return out;
    };
    // A control byte below 0x80 stands for that value plus one zeros. From 0x80 up, its low seven
    // bits plus one count the literals that follow, so 0xFF takes the 128 bytes pushed here.
    Bytes lit130 = {0xFF};
    for (int i = 0; i < 128; ++i) lit130.push_back(uint8_t(i + 1));
    Bytes first128(lit130.begin() + 1, lit130.end());
    const std::vector<Case> cases = {
        {"0x7F makes 128 zeros", packed(128, {0x7F}), 0, Bytes(128, 0)},
        {"0x80 copies one literal", packed(1, {0x80, 0xAB}), 0, {0xAB}},
        {"a full literal run", packed(128, lit130), 0, first128},
        {"runs ending early leave zeros", packed(6, {0x81, 5, 6}), 0, {5, 6, 0, 0, 0, 0}},
        {"a run is cut at the declared length", packed(3, {0x84, 1, 2, 3, 4, 5}), 0, {1, 2, 3}},
        {"a literal run cut by the input end", packed(4, {0x83, 9, 8}), 0, {9, 8, 0, 0}},
        {"zeros then literals", packed(4, {0x01, 0x81, 7, 7}), 0, {0, 0, 7, 7}},
        {"legacy declares 24 more", packed(26, {0x81, 1, 2}), 24, {1, 2}},
        {"an empty delta", packed(24, {}), 24, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stale byte must be gone afterwards, even when the delta is empty.
        Bytes out = {0xEE};
        ASSERT_TRUE(UnpackBsd0(c.packed.data(), c.packed.size(), c.subtrahend, &out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Bsd0, RefusesImpossibleLengths) {
    const Bytes shortWord = {1, 0, 0};
    // Declares 23 with 24 to take off, which would wrap to a huge unsigned length.
    const Bytes belowSubtrahend = {23, 0, 0, 0, 0x80, 1};
    // Two packed bytes can make at most 256 bytes; a 4 GB claim is refused
    // instead of allocated.
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x7F};
    for (const Bytes* in : {&shortWord, &belowSubtrahend, &huge}) {
        Bytes out;
        EXPECT_FALSE(UnpackBsd0(in->data(), in->size(), 24, &out));
    }
    // Declares 256, exactly the 2 * 128 zeros that two packed bytes can make, so the limit itself
    // is accepted.
    const Bytes most = {0, 1, 0, 0, 0x7F, 0x7F};
    Bytes out;
    EXPECT_TRUE(UnpackBsd0(most.data(), most.size(), 0, &out));
    EXPECT_EQ(out, Bytes(256, 0));
}

}  // namespace
