/*
 * Rebuilds a target from triples in the control block: x diff bytes are added to base bytes, then
 * y extra bytes are copied, and the base position moves on. The header lengths are checked before
 * the blocks are laid out one behind the other, and each later read goes through Block::Take. A
 * failure partway returns false with the target partly written. UnpackBsd0 expands a packed form
 * whose output can be used as such a delta.
 */
#include "Source/Packages/Util/Patch/Bsdiff.h"

#include <algorithm>
#include <cstring>

#include "Source/Packages/Util/Patch/PatchFormat.h"

namespace Tarnwell::Patch {

namespace {

constexpr size_t kDeltaHeaderSize = 32;
constexpr size_t kTripleSize = 12;
constexpr int64_t kRunLimit = 128;

// A read position inside one block of the delta.
struct Block {
    const uint8_t* bytes;
    uint64_t left;

    // Nothing moves when count is too large. A count of 0 succeeds even at the end of the block.
    bool Take(uint64_t count, const uint8_t** out) {
        if (count > left) return false;
        *out = bytes;
        bytes += count;
        left -= count;
        return true;
    }
};

// Adds the base bytes at o .. o + count - 1 that lie within the base.
void AddBase(uint8_t* target, int64_t count, const uint8_t* base, int64_t baseLength, int64_t o) {
    // With o = -3, count 10 and a base of 5 bytes, i runs from 3 to 7 and adds base bytes 0 to 4.
    // The other target bytes keep their diff values.
    const int64_t from = std::max<int64_t>(0, -o);
    const int64_t to = std::min<int64_t>(count, baseLength - o);
    for (int64_t i = from; i < to; ++i) target[i] = uint8_t(target[i] + base[o + i]);
}

}  // namespace

bool ApplyBsdiff(const uint8_t* delta, size_t deltaLength, uint8_t* target, size_t targetLength, const uint8_t* base,
                 size_t baseLength) {
    if (!delta || deltaLength < kDeltaHeaderSize || std::memcmp(delta, "BSDIFF40", 8) != 0) return false;
    const int64_t controlLength = ReadSignMagnitude32(delta + 8);
    const int64_t diffLength = ReadSignMagnitude32(delta + 16);
    const int64_t resultLength = ReadSignMagnitude32(delta + 24);
    if (controlLength < 0 || diffLength < 0 || resultLength < 0 || uint64_t(resultLength) != targetLength) return false;
    const uint64_t blocks = deltaLength - kDeltaHeaderSize;
    // The diff length is held against what the control block leaves; whatever remains after both
    // is the extra block.
    if (uint64_t(controlLength) > blocks || uint64_t(diffLength) > blocks - uint64_t(controlLength)) return false;
    if ((resultLength && !target) || (baseLength && !base)) return false;

    Block control{delta + kDeltaHeaderSize, uint64_t(controlLength)};
    Block diff{control.bytes + controlLength, uint64_t(diffLength)};
    Block extra{diff.bytes + diffLength, blocks - uint64_t(controlLength) - uint64_t(diffLength)};
    int64_t n = 0;
    int64_t o = 0;
    while (n < resultLength) {
        const uint8_t* triple = nullptr;
        if (!control.Take(kTripleSize, &triple)) return false;
        const int64_t x = ReadSignMagnitude32(triple);
        const int64_t y = ReadSignMagnitude32(triple + 4);
        const int64_t z = ReadSignMagnitude32(triple + 8);
        const uint8_t* bytes = nullptr;
        // x must fit both the target and the diff block before anything is copied. A triple with x
        // and y of 0 is accepted, and the loop still ends because each triple uses up 12 control
        // bytes.
        if (x < 0 || y < 0 || x > resultLength - n || !diff.Take(uint64_t(x), &bytes)) return false;
        std::memcpy(target + n, bytes, size_t(x));
        AddBase(target + n, x, base, int64_t(baseLength), o);
        n += x;
        if (y > resultLength - n || !extra.Take(uint64_t(y), &bytes)) return false;
        std::memcpy(target + n, bytes, size_t(y));
        n += y;
        // Extra bytes do not move the base position. From 100, x = 20 and z = -50 lead to 70; a
        // position outside the base is allowed, as AddBase clips it.
        o += x + z;
    }
    return control.left == 0 && diff.left == 0 && extra.left == 0;
}

bool UnpackBsd0(const uint8_t* data, size_t length, uint32_t subtrahend, std::vector<uint8_t>* out) {
    if (!data || length < 4) return false;
    const uint32_t declared = ReadLE32(data);
    if (declared < subtrahend) return false;
    const uint64_t size = declared - subtrahend;
    // This comes before the allocation so that a short input cannot demand a huge buffer: 10 bytes
    // behind the length word allow at most 1280.
    if (size > uint64_t(length - 4) * kRunLimit) return false;
    out->assign(size_t(size), 0);
    size_t in = 4;
    size_t at = 0;
    while (in < length && at < size) {
        const uint8_t c = data[in++];
        // The low seven bits hold the count less one, and the top bit marks literals: 0x83 copies
        // 4 bytes, 0x03 skips 4 that are already zero. The last run is cut at the end of out.
        const size_t count = std::min<size_t>((c & 0x7F) + 1, size - at);
        if (c & 0x80) {
            const size_t literal = std::min(count, length - in);
            std::memcpy(out->data() + at, data + in, literal);
            in += literal;
        }
        at += count;
    }
    return true;
}

}  // namespace Tarnwell::Patch
