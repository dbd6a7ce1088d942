/*
 * Codes a buffer as a four-byte big-endian length followed by control bytes. A control byte with
 * the top bit set introduces up to 128 literal bytes, and one without it stands for 3 to 130
 * zeros. The encoder takes turns with FindLiteralPart, EmitLiteral and EmitZeros, writing through
 * one SparseWriter that stops at the capacity, and then codes a short tail on its own. The decoder
 * cuts the last run to the length in the head, and the tail coding depends on that.
 */
#include "Source/Packages/Kivra/Compression/SparseCoding.h"

#include <cstring>

namespace System_KComp {
namespace {

constexpr uint32_t kHeadBytes = 4;
constexpr uint32_t kMaxLiteralRun = 128;
// Shorter runs have no code of their own. The control byte holds the run length less 3, so 0x00
// means 3 zeros and 0x7F means 130.
constexpr uint32_t kMinZeroRun = 3;
constexpr uint32_t kMaxZeroRun = 130;

// Output with the capacity rule: every write must leave the output strictly
// below the capacity, otherwise encoding stops.
class SparseWriter {
public:
    SparseWriter(uint8_t* out, uint32_t capacity) : m_out(out), m_capacity(capacity) {}

    bool Put(const uint8_t* bytes, uint32_t n) {
        // The sum is taken in 64 bits so that it cannot wrap. A capacity of 10 admits at most 9
        // bytes, and after one refusal every later write is refused too.
        if (m_failed || uint64_t(m_used) + n >= m_capacity) return m_failed = true, false;
        std::memcpy(m_out + m_used, bytes, n);
        m_used += n;
        return true;
    }
    bool PutByte(uint8_t b) { return Put(&b, 1); }
    bool Literal(const uint8_t* bytes, uint32_t n) { return PutByte(uint8_t(0x80 | (n - 1))) && Put(bytes, n); }
    bool Zeros(uint32_t n) { return PutByte(uint8_t(n - kMinZeroRun)); }
    uint32_t Used() const { return m_used; }

private:
    uint8_t* m_out;
    uint32_t m_capacity;
    uint32_t m_used = 0;
    bool m_failed = false;
};

bool EmitLiteral(SparseWriter& w, const uint8_t* p, uint32_t n) {
    while (n > kMaxLiteralRun + 1) {
        if (!w.Literal(p, kMaxLiteralRun)) return false;
        p += kMaxLiteralRun;
        n -= kMaxLiteralRun;
    }
    // 129 bytes go out as 1 and then 128, and 257 as 128, 1 and 128.
    if (n == kMaxLiteralRun + 1) {
        if (!w.Literal(p, 1)) return false;
        p += 1;
        n -= 1;
    }
    return n == 0 || w.Literal(p, n);
}

bool EmitZeros(SparseWriter& w, uint32_t z) {
    while (z > kMaxZeroRun + kMinZeroRun) {
        if (!w.Zeros(kMaxZeroRun)) return false;
        z -= kMaxZeroRun;
    }
    // A remainder of 1 or 2 zeros could not be coded, so 131 to 133 zeros are split as 3 and the
    // rest: 131 becomes 3 and 128, not 130 and 1.
    if (z > kMaxZeroRun) {
        if (!w.Zeros(kMinZeroRun)) return false;
        z -= kMinZeroRun;
    }
    return z < kMinZeroRun || w.Zeros(z);
}

// From the cursor: the literal part ends at the first run of three or more
// zeros, or where the final run of zeros (possibly empty) starts.
void FindLiteralPart(const uint8_t* src, uint32_t cursor, uint32_t n, uint32_t* literalEnd, uint32_t* zeros) {
    uint32_t i = cursor;
    while (i < n) {
        if (src[i] != 0) {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < n && src[j] == 0) ++j;
        // One or two zeros between other bytes are passed over as literals. A run that reaches the
        // end is reported at any length, which leaves 1 or 2 trailing zeros to the caller's tail.
        if (j - i >= kMinZeroRun || j == n) {
            *literalEnd = i;
            *zeros = j - i;
            return;
        }
        i = j;
    }
    *literalEnd = n;
    *zeros = 0;
}

}  // namespace

void CompressSparse(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength) {
    if (!destination || !destinationLength || *destinationLength <= kHeadBytes) return;
    if (!source && sourceLength) return;
    SparseWriter w(destination, *destinationLength);
    const uint8_t head[kHeadBytes] = {uint8_t(sourceLength >> 24), uint8_t(sourceLength >> 16),
                                      uint8_t(sourceLength >> 8), uint8_t(sourceLength)};
    if (!w.Put(head, kHeadBytes)) return;

    uint32_t cursor = 0;
    // With more than 3 bytes left, each turn finds a literal part or a codable run of zeros, so
    // the cursor moves on and the loop ends. Five zeros and a 7 give the head 00 00 00 06, then 02
    // for the zeros and FF 07 for the tail.
    while (sourceLength - cursor > 3) {
        uint32_t literalEnd = 0, zeros = 0;
        FindLiteralPart(source, cursor, sourceLength, &literalEnd, &zeros);
        if (!EmitLiteral(w, source + cursor, literalEnd - cursor)) return;
        cursor = literalEnd;
        if (zeros >= kMinZeroRun) {
            if (!EmitZeros(w, zeros)) return;
            cursor += zeros;
        }
    }
    const uint32_t rest = sourceLength - cursor;
    if (rest > 0) {
        bool anySet = false;
        for (uint32_t i = cursor; i < sourceLength; ++i) anySet |= source[i] != 0;
        // Both forms rely on the reader cutting the run to the bytes missing.
        bool ok = anySet ? w.PutByte(0xFF) && w.Put(source + cursor, rest) : w.PutByte(0x7F);
        if (!ok) return;
    }
    *destinationLength = w.Used();
}

bool DecompressSparse(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength) {
    if (!destinationLength || !source || sourceLength < kHeadBytes + 1) return false;
    const uint32_t total =
        uint32_t(source[0]) << 24 | uint32_t(source[1]) << 16 | uint32_t(source[2]) << 8 | uint32_t(source[3]);
    if (total > *destinationLength || (total && !destination)) return false;

    uint32_t in = kHeadBytes, out = 0;
    while (out < total) {
        if (in >= sourceLength) return false;
        const uint8_t c = source[in++];
        const uint32_t missing = total - out;
        if (c & 0x80) {
            uint32_t run = (c & 0x7Fu) + 1;
            // The cut comes before the source check, because a tail marked FF claims 128 literals
            // while only 1 to 3 bytes follow it.
            if (run > missing) run = missing;
            if (run > sourceLength - in) return false;
            std::memcpy(destination + out, source + in, run);
            in += run;
            out += run;
        } else {
            uint32_t run = (c & 0x7Fu) + kMinZeroRun;
            if (run > missing) run = missing;
            std::memset(destination + out, 0, run);
            out += run;
        }
    }
    *destinationLength = total;
    return true;
}

}  // namespace System_KComp
