/*
 * Checks how patches are opened, queried, verified against a base and applied, in both the chunked
 * and the legacy form. Most cases build a small patch in memory, damage or vary one part, and
 * compare the result, error text or recorded error. The chunk helpers that read sizes and digests
 * are also tested directly, and through a callback that supplies the bytes. The last test damages
 * working patches at random and asks only that memory accesses stay inside the buffers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Util/Patch/Patch.h"
#include "Source/Packages/Util/Patch/PatchChunks.h"
#include "Tarnwell/Sys/Error/ErrorList.h"

namespace {

using namespace PatchBuilders;
using namespace Tarnwell::Patch;

// Five bytes against six in kResult, so a base size and a result size cannot be mistaken for each
// other in the checks.
const Bytes kBase = {'b', 'a', 's', 'e', '!'};
const Bytes kResult = {'r', 'e', 's', 'u', 'l', 't'};

std::unique_ptr<Patch> Read(const Bytes& bytes, std::string* error) {
    return ReadPatch(std::make_unique<PatchReader>(bytes.data(), bytes.size()), error);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) Append(&out, p);
    return out;
}

Bytes LegacyHeader(uint16_t size, uint8_t version, uint8_t type) {
    // Without data the patch is exactly its 24-byte header, so each case differs only in the
    // fields overwritten below.
    Bytes out = Legacy(type, {}, kBase, 6);
    // The header size is a little-endian 16-bit value in the first two bytes.
    out[0] = uint8_t(size);
    out[1] = uint8_t(size >> 8);
    out[2] = version;
    return out;
}

TEST(PatchRead, RecognisesTheFormsAndNamesEachDamage) {
    const Bytes ptch = PtchChunk(5, 6), md5 = Md5Chunk(Md5(kBase), Md5(kResult)), xfrm = XfrmChunk("COPY", {});
    const Bytes unknown = Chunk("JUNK", Bytes(5, 9));
    Bytes zeroLength = Chunk("JUNK", {});
    // With its length set to 0 the chunk gives a search no step forward, so the search has to give
    // up.
    zeroLength[4] = 0;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;  // empty: read, of the kind
        const char* kind;
    };
    // The \"PTCH\" tag alone decides the form: cut to 12 bytes, such a patch is still reported as
    // new style. The transform is looked for only after \"MD5_\", so one placed before it counts
    // as missing. The short transform header is 11 of its 12 bytes.
    const std::vector<Case> cases = {
        {"chunked", Concat({ptch, md5, xfrm}), "", "v2patch"},
        {"unknown chunk between MD5_ and XFRM", Concat({ptch, md5, unknown, xfrm}), "", "v2patch"},
        {"XFRM before MD5_", Concat({ptch, xfrm, md5}), "New style patch - couldn't find transform chunk", ""},
        {"no MD5_", Concat({ptch, xfrm}), "New style patch - couldn't find MD5 chunk", ""},
        {"zero-length chunk before MD5_", Concat({ptch, zeroLength, md5, xfrm}),
         "New style patch - couldn't find MD5 chunk", ""},
        {"MD5_ cut short", Concat({ptch, Bytes(md5.begin(), md5.end() - 1)}),
         "New style patch - couldn't find MD5 chunk", ""},
        {"PTCH cut short", Bytes(ptch.begin(), ptch.end() - 4), "New style patch - couldn't find MD5 chunk", ""},
        {"XFRM header cut short", Concat({ptch, md5, Bytes(xfrm.begin(), xfrm.end() - 1)}),
         "New style patch - couldn't find transform chunk", ""},
        {"legacy", LegacyHeader(24, 4, 2), "", "legacy"},
        {"23 bytes without PTCH", Bytes(23, 0), "Failed to read old-style header - too short?", ""},
        {"empty", {}, "Failed to read old-style header - too short?", ""},
        {"legacy header size 25", LegacyHeader(25, 4, 2), "Old style patch - header size mismatch", ""},
        {"legacy version 3", LegacyHeader(24, 3, 2), "Old style patch - version mismatch", ""},
        {"legacy type 8", LegacyHeader(24, 4, 8), "Old style patch - Invalid flag for transform type", ""},
        {"legacy type 0", LegacyHeader(24, 4, 0), "Old style patch - Invalid flag for transform type", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty so that a successful read has to clear it.
        std::string error = "stale";
        std::unique_ptr<Patch> patch = Read(c.bytes, &error);
        EXPECT_EQ(error, c.error);
        // An empty kind marks a row that must not open.
        ASSERT_EQ(patch != nullptr, *c.kind != 0);
        if (patch) {
            EXPECT_STREQ(patch->GetKindName(), c.kind);
        }
    }
}

TEST(PatchRead, ChunkedAccessors) {
    const Bytes unknown = Chunk("JUNK", Bytes(3, 1));
    const Bytes data = {1, 2, 3};
    const Bytes bytes = Concat({PtchChunk(5, 6), Md5Chunk(Md5(kBase), Md5(kResult)), unknown, XfrmChunk("BSDP", data)});
    std::unique_ptr<Patch> patch = OpenPatchFromMemory(bytes.data(), bytes.size());
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->GetBaseSize(), 5u);
    EXPECT_EQ(patch->GetResultSize(), 6u);
    EXPECT_EQ(patch->GetTransformType(), Tag("BSDP"));
    // Everything before the transform data counts, including the unknown chunk: 16 + 40 + 11 + 12
    // = 79.
    EXPECT_EQ(patch->GetHeaderSize(), 16u + 40u + unknown.size() + 12u);
    size_t length = 0;
    const uint8_t* at = patch->GetTransformData(&length);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(Bytes(at, at + length), data);
}

TEST(PatchRead, LegacyAccessors) {
    const Bytes data = {7, 8};
    const Bytes bytes = Legacy(16, data, kBase, 6);
    std::unique_ptr<Patch> patch = OpenPatchFromMemory(bytes.data(), bytes.size());
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->GetBaseSize(), 5u);
    EXPECT_EQ(patch->GetResultSize(), 6u);
    // A legacy patch stores the type as the single byte 16, which is reported as the same tag a
    // chunked patch would carry.
    EXPECT_EQ(patch->GetTransformType(), Tag("CPOG"));
    EXPECT_EQ(patch->GetHeaderSize(), 24u);
    size_t length = 0;
    const uint8_t* at = patch->GetTransformData(&length);
    EXPECT_EQ(Bytes(at, at + length), data);
}

TEST(PatchVerify, ReportsMismatchedBases) {
    const Bytes chunked = Chunked("COPY", {}, kBase, kResult);
    const Bytes legacy = Legacy(1, {}, kBase, 6);
    // As long as kBase, so only the contents can cause the mismatch, not the size.
    const Bytes other = {'o', 't', 'h', 'e', 'r'};
    for (const Bytes* bytes : {&chunked, &legacy}) {
        std::unique_ptr<Patch> patch = OpenPatchFromMemory(bytes->data(), bytes->size());
        ASSERT_TRUE(patch);
        std::string error;
        EXPECT_TRUE(patch->VerifyBase(kBase.data(), kBase.size(), &error));
        EXPECT_FALSE(patch->VerifyBase(other.data(), other.size(), &error));
    }
    std::string error;
    // The temporary patch is gone after this statement, but the text stays in the caller's string.
    OpenPatchFromMemory(chunked.data(), chunked.size())->VerifyBase(other.data(), other.size(), &error);
    // MD5("base!") and MD5("other").
    EXPECT_EQ(error,
              "(MD5 mismatch: expected 0x"
              "BEFD1F716A4A10FD10BF0D6ECEB505B2"
              ", actual 0x"
              "795F3202B17CB6BC3D4B771D8C6C9EAF"
              ".)")
        << "digests as 32 upper-case hex digits";
    OpenPatchFromMemory(legacy.data(), legacy.size())->VerifyBase(other.data(), other.size(), &error);
    char expected[64];
    // The CRCs are printed in lower-case hex padded to eight digits, unlike the upper-case digests
    // above.
    std::snprintf(expected, sizeof expected, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)",
                  unsigned(crc32_z(0, kBase.data(), 5)), unsigned(crc32_z(0, other.data(), 5)));
    EXPECT_EQ(error, expected);
}

// The target must already have the wanted size, since that size is passed on as the result length.
bool ApplyBytes(const Bytes& patch, const Bytes& base, Bytes* target) {
    return ApplyPatchFromMemory(patch.data(), patch.size(), target->data(), target->size(), base.data(), base.size());
}

TEST(PatchApply, CopyTransforms) {
    const Bytes data = {'n', 'e', 'w', '!', '!', '!'};
    Bytes target(6);
    EXPECT_TRUE(ApplyBytes(Legacy(1, data, kBase, 6), kBase, &target));
    EXPECT_EQ(target, data);
    // Cleared so that the bytes of the first copy cannot make the second one pass.
    target.assign(6, 0);
    EXPECT_TRUE(ApplyBytes(Legacy(16, data, kBase, 6), kBase, &target)) << "legacy CPOG copies its sound data";
    EXPECT_EQ(target, data);
    // Header and target agree on 5 bytes here; it is the 6 bytes of data that do not fit.
    Bytes tooShort(5);
    EXPECT_FALSE(ApplyBytes(Legacy(1, data, kBase, 5), kBase, &tooShort));

    // The chunked form ignores the data and copies the base, so the result must be as long as the
    // base.
    Bytes same(kBase.size());
    EXPECT_TRUE(ApplyBytes(Chunked("COPY", data, kBase, kBase), kBase, &same)) << "chunked COPY keeps the base";
    EXPECT_EQ(same, kBase);
    // Result and target are 6 bytes but the base is 5, so a plain copy cannot fill them.
    EXPECT_FALSE(ApplyBytes(Chunked("COPY", data, kBase, kResult), kBase, &target));
}

TEST(PatchApply, LegacyChecksBaseAndTarget) {
    // One triple that takes all 6 bytes from the extra block. The output does not depend on the
    // base, so the refusals for a wrong base below come from the header checks and not from a bad
    // result.
    const Bytes delta = Delta({{0, 6, 0}}, {}, kResult, 6);
    const Bytes patch = Legacy(2, delta, kBase, 6);
    Bytes target(6);
    ASSERT_TRUE(ApplyBytes(patch, kBase, &target));
    EXPECT_EQ(target, kResult);
    const Bytes otherBase = {'b', 'a', 's', 'e', '?'};
    EXPECT_FALSE(ApplyBytes(patch, otherBase, &target)) << "CRC differs";
    EXPECT_FALSE(ApplyBytes(patch, Bytes(kBase.begin(), kBase.end() - 1), &target)) << "base size differs";
    Bytes shortTarget(5);
    EXPECT_FALSE(ApplyBytes(patch, kBase, &shortTarget));
    EXPECT_FALSE(ApplyBytes(Legacy(32, delta, kBase, 6), kBase, &target)) << "COUP is never applied";
    // Seven bytes cannot hold the 32-byte delta header.
    EXPECT_FALSE(ApplyBytes(Legacy(2, Bytes(7, 0), kBase, 6), kBase, &target)) << "too short for a delta";
}

TEST(PatchApply, ChunkedTransformsThatDoNotApply) {
    // Clears what an earlier test may have left, so that Get below reports only what this test
    // caused.
    Tarnwell::ErrorList::Set(nullptr);
    Bytes target(6);
    EXPECT_FALSE(ApplyBytes(Chunked("COUP", {1}, kBase, kResult), kBase, &target));
    EXPECT_EQ(Tarnwell::ErrorList::Get(), nullptr) << "COUP fails silently";

    EXPECT_FALSE(ApplyBytes(Chunked("CPOG", {1, 2, 3}, kBase, kResult), kBase, &target));
    Tarnwell::ErrorList::Record* record = Tarnwell::ErrorList::Get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, 1006);
    EXPECT_EQ(record->origin, 4);
    // The numbers are the transform tag in decimal, then the data length 3, the result size 6 and
    // the base size 5.
    EXPECT_STREQ(record->message,
                 ("ApplyTransform - apply patch error " + std::to_string(Tag("CPOG")) + " 3 6 5").c_str());

    // An XFRM chunk whose length is below its header or runs past the patch.
    for (uint32_t length : {11u, 16u}) {
        Bytes patch = Chunked("BSDP", {1, 2, 3}, kBase, kResult);
        // The transform chunk is the last one and 15 bytes long, which gives its start; its length
        // word follows the 4-byte tag.
        const size_t xfrm = patch.size() - 15;
        for (int i = 0; i < 4; ++i) patch[xfrm + 4 + i] = uint8_t(length >> (8 * i));
        EXPECT_FALSE(ApplyBytes(patch, kBase, &target)) << length;
        // Starts at 99 so that the zero expected below must have been written by the call.
        size_t dataLength = 99;
        // The patch still opens, since its chunks are found; the bad length shows only when the
        // data is asked for.
        EXPECT_EQ(OpenPatchFromMemory(patch.data(), patch.size())->GetTransformData(&dataLength), nullptr);
        EXPECT_EQ(dataLength, 0u);
    }
    // Leaves no error behind for the tests that run after this one.
    Tarnwell::ErrorList::Set(nullptr);
}

TEST(PatchChunks, SizesAndDigests) {
    const Bytes bytes = Chunked("BSD0", {}, kBase, kResult);
    uint32_t baseSize = 0, resultSize = 0;
    ASSERT_TRUE(ReadPatchSizes(bytes.data(), bytes.size(), &baseSize, &resultSize));
    EXPECT_EQ(baseSize, 5u);
    EXPECT_EQ(resultSize, 6u);
    PatchDigests digests;
    ASSERT_TRUE(ReadPatchDigests(bytes.data(), bytes.size(), &digests));
    EXPECT_EQ(Bytes(digests.base, digests.base + 16), Md5(kBase));
    EXPECT_EQ(Bytes(digests.result, digests.result + 16), Md5(kResult));
    // One byte short of the 16-byte \"PTCH\" chunk.
    EXPECT_FALSE(ReadPatchSizes(bytes.data(), 15, &baseSize, &resultSize));
    // One byte short of 16 + 40, where the second digest ends.
    EXPECT_FALSE(ReadPatchDigests(bytes.data(), 16 + 39, &digests));
}

TEST(PatchChunks, ProbeReadsDigestsThroughTheSource) {
    // The returned source refers to the caller's bytes without copying them, so they must outlive
    // it. Every use here passes a named variable.
    auto sourceOver = [](const Bytes& bytes) {
        return [&bytes](uint64_t offset, void* destination, uint32_t count) {
            // The offset is compared first so that the subtraction cannot wrap. A read gives all
            // the bytes asked for or fails without touching the destination.
            if (offset > bytes.size() || bytes.size() - offset < count) return false;
            std::memcpy(destination, bytes.data() + offset, count);
            return true;
        };
    };
    const Bytes good = Chunked("BSDP", {}, kBase, kResult);
    PatchDigests digests;
    ASSERT_TRUE(ProbePatchDigests(sourceOver(good), &digests));
    EXPECT_EQ(Bytes(digests.base, digests.base + 16), Md5(kBase));
    EXPECT_EQ(Bytes(digests.result, digests.result + 16), Md5(kResult));

    // Base and result are the same, so both digests are too. Such a patch is refused and the
    // digests stay zero, which the legacy case below relies on when it reuses them.
    const Bytes same = Chunked("BSDP", {}, kBase, kBase);
    PatchDigests unset;
    EXPECT_FALSE(ProbePatchDigests(sourceOver(same), &unset)) << "equal digests";
    EXPECT_EQ(Bytes(unset.base, unset.base + 16), Bytes(16, 0));
    const Bytes legacy = Legacy(2, {}, kBase, 6);
    EXPECT_FALSE(ProbePatchDigests(sourceOver(legacy), &unset)) << "no MD5_ chunk";

    PatchDigests known;
    // One non-zero byte is enough for the digests to count as known. The legacy source has none to
    // offer, so success here can only come from keeping them.
    known.base[0] = 1;
    EXPECT_TRUE(ProbePatchDigests(sourceOver(legacy), &known)) << "already known digests are kept";
    EXPECT_EQ(known.base[0], 1);
}

}  // namespace

namespace {

// Random damage to real patches of every kind: applying them may fail but
// never reads or writes outside the exact-size buffers (the sanitizer build
// watches every byte).
TEST(PatchApply, DamagedPatchesStayInsideTheirBuffers) {
    // One generator serves all patches and rounds, so a failing round comes back only by running
    // the ones before it.
    std::mt19937 rng(142);
    const Bytes base = Random(&rng, 3000);
    Bytes result = base;
    for (int i = 0; i < 40; ++i) result[rng() % result.size()] = uint8_t(rng());
    // The result is now 3300 bytes, and what follows the insertion sits 300 bytes further on than
    // in the base.
    result.insert(result.begin() + 1000, 300, 0);
    // Built by hand, so no outside tool is needed. The first triple covers 1000 edited bytes and
    // the 300 inserted ones; the second goes on from base position 1000, as copied bytes do not
    // move it.
    const Bytes delta = Delta(
        {{1000, 300, 0}, {2000, 0, 0}},
        [&] {
            Bytes diff(3000);
            // The difference wraps modulo 256 and the addition undoes it: from 200 to 10 the diff
            // byte is 66, and 200 + 66 = 266 gives 10 again.
            for (size_t i = 0; i < 1000; ++i) diff[i] = uint8_t(result[i] - base[i]);
            // Result offset 1300 belongs to base offset 1000 because of the 300 inserted bytes.
            for (size_t i = 0; i < 2000; ++i) diff[1000 + i] = uint8_t(result[1300 + i] - base[1000 + i]);
            return diff;
        }(),
        Bytes(300, 0), int64_t(result.size()));
    const uint32_t size = uint32_t(result.size());
    const std::vector<Bytes> patches = {Chunked("BSDP", delta, base, result),
                                        Chunked("BSD0", PackBsd0(delta, 0), base, result), Legacy(2, delta, base, size),
                                        Legacy(4, PackBsd0(delta, 24), base, size)};
    for (const Bytes& patch : patches) {
        Bytes target(result.size());
        // Each patch has to work undamaged first, or the rounds might never get past the header
        // checks.
        ASSERT_TRUE(
            ApplyPatchFromMemory(patch.data(), patch.size(), target.data(), target.size(), base.data(), base.size()));
        ASSERT_EQ(target, result);
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = patch;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) damaged[rng() % damaged.size()] = uint8_t(rng());
            // About one round in four also cuts the patch to a random shorter length, which may be
            // zero.
            if (rng() % 4 == 0) damaged.resize(rng() % damaged.size());
            Bytes out(result.size());
            // The return value is ignored on purpose: damage that happens to be harmless may still
            // apply.
            ApplyPatchFromMemory(damaged.data(), damaged.size(), out.data(), out.size(), base.data(), base.size());
        }
    }
}

}  // namespace
