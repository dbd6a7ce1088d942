/*
 * Checks the sparse coder on its own, without the method byte that the general compressor puts in
 * front. The coded form is a four-byte big-endian length followed by codes: a code from 0x80 up
 * announces literal bytes, a lower one a run of zeros. Encode and Decode wrap the two calls, and
 * the tests compare exact bytes, the limits on room, refusals and random round trips.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Source/Packages/Kivra/Compression/SparseCoding.h"

namespace {

using Bytes = std::vector<uint8_t>;
using System_KComp::CompressSparse;
using System_KComp::DecompressSparse;

// The coder reports no result, so a length left at the capacity is the only sign that the data did
// not fit. A caller sees that as an empty vector.
Bytes Encode(const Bytes& in, uint32_t capacity) {
    Bytes out(capacity);
    uint32_t length = capacity;
    CompressSparse(out.data(), &length, in.data(), uint32_t(in.size()));
    if (length == capacity) return {};  // unchanged length: it did not fit
    out.resize(length);
    return out;
}

Bytes Encode(const Bytes& in) { return Encode(in, uint32_t(in.size() * 2 + 64)); }

bool Decode(const Bytes& coded, Bytes* out, uint32_t capacity) {
    // The filler differs from zero, so a zero run that was never written shows up in the
    // comparison.
    out->assign(capacity, 0xEE);
    uint32_t length = capacity;
    if (!DecompressSparse(out->data(), &length, coded.data(), uint32_t(coded.size()))) return false;
    out->resize(length);
    return true;
}

Bytes Head(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Example {
    const char* what;
    Bytes input;
    Bytes coded;
};

TEST(SparseCoding, EncodesTheFormatsByteExamples) {
    const Bytes nonZero129(129, 0x11);
    const Bytes zeros131 = Cat({Bytes{0x22}, Bytes(131, 0)});
    // A code counts from its base: 0x84 is 5 literal bytes, 0x07 is 10 zeros. With three or fewer
    // bytes left the largest code is used, 0x7F or 0xFF, and the length in the head ends it early.
    // 131 zeros are split as 3 + 128, since 130 would leave a single one.
    const std::vector<Example> examples = {
        {"five bytes and two zeros",
         {0x41, 0x42, 0x43, 0x44, 0x45, 0, 0},
         {0, 0, 0, 7, 0x84, 0x41, 0x42, 0x43, 0x44, 0x45, 0x7F}},
        {"ten zeros", Bytes(10, 0), {0, 0, 0, 10, 0x07}},
        {"one byte", {0x09}, {0, 0, 0, 1, 0xFF, 0x09}},
        {"three zeros at the end only", {0, 0, 0}, {0, 0, 0, 3, 0x7F}},
        {"three bytes, one set", {0, 5, 0}, {0, 0, 0, 3, 0xFF, 0, 5, 0}},
        {"129 literal bytes", nonZero129, Cat({Head(129), {0x80, 0x11}, {0xFF}, Bytes(128, 0x11)})},
        {"131 zeros after a byte", zeros131, Cat({Head(132), {0x80, 0x22, 0x00, 0x7D}})},
        {"empty input is the head alone", {}, Head(0)},
    };
    for (const Example& e : examples) {
        EXPECT_EQ(Encode(e.input), e.coded) << e.what;
        // The empty input codes to the head alone, which the decoder refuses, so it has no way
        // back.
        if (e.coded.size() >= 5) {
            Bytes back;
            ASSERT_TRUE(Decode(e.coded, &back, uint32_t(e.input.size()))) << e.what;
            EXPECT_EQ(back, e.input) << e.what;
        }
    }
}

TEST(SparseCoding, LongZeroRunsSplitAtTheRunLimits) {
    // 400 zeros: three runs of 130 while more than 133 remain, then 10.
    const Bytes in = Cat({Bytes{1}, Bytes(400, 0), Bytes{2, 3, 4, 5}});
    // A full run is taken only from more than 133 zeros, so at least 4 remain, enough for another
    // run: 400, 270, 140, 10.
    const Bytes coded = Encode(in);
    EXPECT_EQ(coded, Cat({Head(405), {0x80, 1, 0x7F, 0x7F, 0x7F, 0x07, 0x83, 2, 3, 4, 5}}));
}

TEST(SparseCoding, OutputMustStayBelowTheCapacity) {
    const Bytes in = {0x41, 0x42, 0x43, 0x44, 0x45, 0, 0};
    // The coded form takes 4 + 1 + 5 + 1 = 11 bytes. A room of 11 could not be told from a
    // failure, as the length would not change.
    EXPECT_TRUE(Encode(in, 11).empty());    // exactly as long as the coded form
    EXPECT_EQ(Encode(in, 12).size(), 11u);  // one byte more is needed
    EXPECT_TRUE(Encode(in, 4).empty());     // no room even for the head
}

TEST(SparseCoding, DecoderRefusesDamagedInput) {
    Bytes out;
    EXPECT_FALSE(Decode(Head(0), &out, 16)) << "shorter than five bytes";
    EXPECT_FALSE(Decode({0, 0, 0, 9, 0x84, 1, 2}, &out, 16)) << "literal past the end";
    EXPECT_FALSE(Decode({0, 0, 0, 9, 0x00}, &out, 16)) << "ends before the length";
    EXPECT_FALSE(Decode({0, 0, 0, 40, 0x7F}, &out, 16)) << "length above the capacity";
}

TEST(SparseCoding, RandomInputsRoundTrip) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 500; ++round) {
        const size_t n = rng() % 2000;
        // Between none and nine tenths of the bytes are forced to zero, so the rounds range from
        // nearly all literals to mostly runs.
        const int zeroBias = int(rng() % 10);
        Bytes in(n);
        for (auto& b : in) b = int(rng() % 10) < zeroBias ? 0 : uint8_t(rng());
        const Bytes coded = Encode(in);
        ASSERT_FALSE(coded.empty()) << "round " << round;
        if (n == 0) continue;
        Bytes back;
        ASSERT_TRUE(Decode(coded, &back, uint32_t(n))) << "round " << round;
        ASSERT_EQ(back, in) << "round " << round;
    }
}

}  // namespace
