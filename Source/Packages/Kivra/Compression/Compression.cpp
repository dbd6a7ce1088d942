/*
 * Compresses and decompresses single blocks with a choice of methods. A compressed block is one
 * method byte followed by the encoded data, and it is always shorter than the original; a block of
 * the original length is raw and has no method byte. Compress tries each requested method through
 * Encode and keeps the smallest result, with a direct path for deflate alone. Decompress tells raw
 * from compressed by length alone, then sends the data through Decode. The combined methods run
 * sparse coding first when encoding and last when decoding.
 */
#include "Source/Packages/Kivra/Compression/Compression.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Compression/CompressionArena.h"
#include "Source/Packages/Kivra/Compression/KCompOneShot.h"
#include "Source/Packages/Kivra/Compression/SparseCoding.h"

namespace System_KComp {
namespace {

constexpr uint32_t kLzmaHeadSize = 14;  // filter byte, 5 property bytes, 64-bit length
constexpr uint32_t kLzmaMaxDictionary = 1u << 26;
constexpr uint8_t kLzmaMaxPropertyByte = 224;

using Bytes = std::vector<uint8_t>;

void* LzmaAlloc(void*, size_t size) { return ArenaAlloc(1, size); }
void LzmaFree(void*, void* block) { ArenaFree(block); }
ISzAlloc g_lzmaAlloc = {&LzmaAlloc, &LzmaFree};

bool IsKnownMethod(uint8_t m) {
    return m == kMethodDeflate || m == kMethodImplode || m == kMethodBzip2 || m == kMethodLzma || m == kMethodSparse ||
           m == kMethodSparseDeflate || m == kMethodSparseBzip2;
}

// Picks the smallest window that covers the input, from 8 up to 15 bits. For n = 4096 the limit
// doubles from 256 through 512, 1024 and 2048, raising bits four times to 12, and 2^12 is 4096.
int WindowBits(uint32_t n) {
    int bits = 8;
    for (uint32_t limit = 256; bits < 15 && n > limit; limit <<= 1) ++bits;
    return bits;
}

// Parameter 1 asks for the strongest level, 2 for the fastest, and anything else for zlib's
// default.
int DeflateLevel(uint8_t parameter) { return parameter == 1 ? 9 : parameter == 2 ? 1 : Z_DEFAULT_COMPRESSION; }

// Each encoder of n bytes gets capacity n - 1 and counts only when it
// leaves at most n - 2 bytes.
bool Gained(size_t n, size_t produced) { return produced + 2 <= n; }

// n bytes (at least 3) into out, which holds n - 1; whether they gained.
bool DeflateInto(const uint8_t* in, uint32_t n, uint8_t parameter, uint8_t* out, uint32_t* produced) {
    z_stream z{};
    z.zalloc = &ZlibAlloc;
    z.zfree = &ZlibFree;
    if (deflateInit2(&z, DeflateLevel(parameter), Z_DEFLATED, WindowBits(n), 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = n;
    z.next_out = out;
    z.avail_out = n - 1;
    const int result = deflate(&z, Z_FINISH);
    *produced = uint32_t(z.total_out);
    deflateEnd(&z);
    // When the output room runs out, deflate does not return Z_STREAM_END, so data that will not
    // shrink is turned down here.
    return result == Z_STREAM_END && Gained(n, *produced);
}

bool DeflateStage(const Bytes& in, uint8_t parameter, Bytes* out) {
    // The subtraction relies on the minimum of 3 bytes that EncodeStage checks; an empty input
    // would wrap around.
    out->resize(in.size() - 1);
    uint32_t produced = 0;
    const bool gained = DeflateInto(in.data(), uint32_t(in.size()), parameter, out->data(), &produced);
    out->resize(produced);
    return gained;
}

bool Bzip2Stage(const Bytes& in, Bytes* out) {
    out->resize(in.size() - 1);
    uint32_t length = uint32_t(out->size());
    if (Bzip2Compress(out->data(), &length, in.data(), uint32_t(in.size())) != 0) return false;
    out->resize(length);
    return Gained(in.size(), length);
}

// Gives the smallest power of two above n, capped at 2^26: 4096 gives 8192.
uint32_t LzmaDictionary(uint32_t n) {
    uint32_t d = 1;
    while (d <= n && d < kLzmaMaxDictionary) d <<= 1;
    return d;
}

bool LzmaStage(const Bytes& in, Bytes* out) {
    // At least 16 input bytes are needed, so that the capacity of n - 1 holds the 14-byte head and
    // some stream.
    if (in.size() - 1 <= kLzmaHeadSize) return false;
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.algo = 2;
    props.fb = 64;
    props.dictSize = LzmaDictionary(uint32_t(in.size()));
    out->assign(in.size() - 1, 0);
    // Goes in as the room after the head and comes back as the stream's actual length.
    SizeT streamLength = out->size() - kLzmaHeadSize;
    SizeT propsLength = 5;
    const SRes r = LzmaEncode(out->data() + kLzmaHeadSize, &streamLength, in.data(), in.size(), &props, out->data() + 1,
                              &propsLength, 0, nullptr, &g_lzmaAlloc, &g_lzmaAlloc);
    if (r != SZ_OK || propsLength != 5) return false;
    (*out)[0] = 0;
    // The length is stored low byte first at offsets 6 to 13, after the filter byte and the five
    // property bytes, where LzmaDecodeStage reads it.
    for (int i = 0; i < 8; ++i) (*out)[6 + i] = uint8_t(uint64_t(in.size()) >> (8 * i));
    out->resize(kLzmaHeadSize + streamLength);
    return Gained(in.size(), out->size());
}

bool SparseStage(const Bytes& in, Bytes* out) {
    out->resize(in.size() - 1);
    uint32_t length = uint32_t(out->size());
    CompressSparse(out->data(), &length, in.data(), uint32_t(in.size()));
    // A result filling the whole capacity of n - 1 is one byte too long to gain.
    if (length == out->size()) return false;
    out->resize(length);
    return Gained(in.size(), length);
}

bool EncodeStage(uint8_t method, uint8_t parameter, const Bytes& in, Bytes* out) {
    // With fewer than 3 bytes, no method byte plus useful data could come out shorter than the
    // input.
    if (in.size() < 3) return false;
    switch (method) {
        case kMethodDeflate: return DeflateStage(in, parameter, out);
        case kMethodBzip2: return Bzip2Stage(in, out);
        case kMethodLzma: return LzmaStage(in, out);
        case kMethodSparse: return SparseStage(in, out);
        default: return false;  // implode is never written
    }
}

bool Encode(uint8_t method, uint8_t parameter, const Bytes& in, Bytes* out) {
    if (method != kMethodSparseDeflate && method != kMethodSparseBzip2) return EncodeStage(method, parameter, in, out);
    Bytes sparse;
    // Both stages must gain on their own input; if sparse coding does not, the combined method is
    // dropped. The parameter matters only to the second stage.
    if (!EncodeStage(kMethodSparse, 0, in, &sparse)) return false;
    return EncodeStage(method == kMethodSparseDeflate ? kMethodDeflate : kMethodBzip2, parameter, sparse, out);
}

bool InflateStage(const uint8_t* in, uint32_t length, Bytes* out) {
    z_stream z{};
    z.zalloc = &ZlibAlloc;
    z.zfree = &ZlibFree;
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = length;
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    const int result = inflate(&z, Z_FINISH);
    // Trims the buffer to what was decoded. Data that would overflow the room never reaches
    // Z_STREAM_END and fails below.
    out->resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

// The head's length, when known (not all ones), must fit the room and be
// produced in full; a stream of unknown length must end in its end mark. So
// a block cut at the room never passes as the whole.
bool LzmaDecodeStage(const uint8_t* in, uint32_t length, Bytes* out) {
    // The filter byte must be the 0 that LzmaStage writes. The property byte packs three values,
    // whose largest allowed combination is (4 * 5 + 4) * 9 + 8 = 224.
    if (length <= kLzmaHeadSize - 1 || in[0] != 0 || in[1] > kLzmaMaxPropertyByte) return false;
    uint64_t stated = 0;
    for (int i = 0; i < 8; ++i) stated |= uint64_t(in[6 + i]) << (8 * i);
    const bool known = stated != ~0ull;
    if (known && stated > out->size()) return false;
    SizeT produced = known ? SizeT(stated) : out->size();
    SizeT consumed = length - kLzmaHeadSize;
    ELzmaStatus status;
    const SRes r = LzmaDecode(out->data(), &produced, in + kLzmaHeadSize, &consumed, in + 1, 5,
                              known ? LZMA_FINISH_ANY : LZMA_FINISH_END, &status, &g_lzmaAlloc);
    out->resize(produced);
    if (r != SZ_OK) return false;
    return known ? produced == stated : status == LZMA_STATUS_FINISHED_WITH_MARK;
}

using DecodeFn = bool (*)(uint8_t*, uint32_t*, const uint8_t*, uint32_t);

// The decoder's length argument is the capacity going in and the produced length coming out.
bool CallDecoder(DecodeFn fn, const uint8_t* in, uint32_t length, Bytes* out) {
    uint32_t produced = uint32_t(out->size());
    if (!fn(out->data(), &produced, in, length)) return false;
    out->resize(produced);
    return true;
}

bool DecodeStage(uint8_t method, const uint8_t* in, uint32_t length, Bytes* out) {
    switch (method) {
        case kMethodDeflate: return InflateStage(in, length, out);
        case kMethodImplode: return CallDecoder(&ExplodeDecompress, in, length, out);
        case kMethodBzip2: return CallDecoder(&Bzip2Decompress, in, length, out);
        case kMethodLzma: return LzmaDecodeStage(in, length, out);
        // Decompress turns unknown methods away and Decode splits the combined ones, so just
        // sparse arrives here.
        default: return CallDecoder(&DecompressSparse, in, length, out);
    }
}

bool Decode(uint8_t method, const uint8_t* in, uint32_t length, uint32_t capacity, Bytes* out) {
    out->assign(capacity, 0);
    if (method != kMethodSparseDeflate && method != kMethodSparseBzip2) return DecodeStage(method, in, length, out);
    // The intermediate sparse data fits in the final capacity, because encoding accepts it only
    // when it is shorter than the original.
    Bytes first(capacity);
    if (!DecodeStage(method == kMethodSparseDeflate ? kMethodDeflate : kMethodBzip2, in, length, &first)) return false;
    return DecodeStage(kMethodSparse, first.data(), uint32_t(first.size()), out);
}

// Raw blocks (method 0), implode, sparse and both combined methods ask for a checksum; deflate,
// bzip2 and LZMA alone do not.
bool ChecksumWanted(uint8_t method) {
    return method != kMethodDeflate && method != kMethodBzip2 && method != kMethodLzma;
}

// Compares addresses as integers, since ordering pointers into unrelated buffers is not defined.
// Ranges that merely touch count as apart.
bool Apart(const uint8_t* a, const uint8_t* b, uint32_t n) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x + n <= y || y + n <= x;
}

// Deflate alone, from a source apart from the destination: straight into
// it, without the copies the choice among methods stages through (the
// sector buffers of every compressed file go this way).
bool CompressDeflate(uint8_t* destination, uint32_t* destinationLength, bool* needsChecksum, const uint8_t* source,
                     uint32_t sourceLength, uint8_t parameter) {
    uint32_t produced = 0;
    // The output starts one byte in with capacity sourceLength - 1, so even a failed attempt
    // writes no further than sourceLength bytes into the destination.
    if (sourceLength >= 3 && DeflateInto(source, sourceLength, parameter, destination + 1, &produced)) {
        destination[0] = kMethodDeflate;
        *destinationLength = produced + 1;
        *needsChecksum = ChecksumWanted(kMethodDeflate);
        return true;
    }
    // A failed attempt may have left partial output in the destination; the source is untouched
    // because the buffers do not overlap, so the raw copy replaces it.
    if (sourceLength > 0) std::memcpy(destination, source, sourceLength);
    *destinationLength = sourceLength;
    *needsChecksum = ChecksumWanted(0);
    return true;
}

}  // namespace

// The destination must hold sourceLength bytes. Each method code carries the method in its low
// byte and its parameter in the high byte. A method that fails to gain is skipped, and when none
// gains the block is stored raw and the call still succeeds.
bool Compress(uint8_t* destination, uint32_t* destinationLength, bool* needsChecksum, const uint8_t* source,
              uint32_t sourceLength, uint32_t count, const uint16_t* methods) {
    *needsChecksum = false;
    RestartArena();
    if (count == 1 && uint8_t(methods[0]) == kMethodDeflate && Apart(destination, source, sourceLength))
        return CompressDeflate(destination, destinationLength, needsChecksum, source, sourceLength,
                               uint8_t(methods[0] >> 8));
    // The copy lets source and destination overlap, as every later step reads from it.
    const Bytes in(source, source + sourceLength);
    Bytes best;
    uint8_t bestMethod = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t method = uint8_t(methods[i]);
        if (!IsKnownMethod(method)) {
            System_Kivra::ReportText(method, "System_KComp::Compress - Unrecognized Compression Type");
            // Nothing has been written to the destination yet, so an unknown method leaves it as
            // it was, even after earlier candidates succeeded.
            return false;
        }
        Bytes candidate;
        if (!Encode(method, uint8_t(methods[i] >> 8), in, &candidate)) continue;
        // The first winner has to beat raw storage with its method byte counted; later ones are
        // compared without it, as each adds the same byte. On a tie the later method in the list
        // wins.
        const bool wins = bestMethod == 0 ? candidate.size() + 1 < in.size() : candidate.size() <= best.size();
        if (!wins) continue;
        best.swap(candidate);
        bestMethod = method;
    }
    if (bestMethod == 0) {
        std::memmove(destination, in.data(), in.size());
        *destinationLength = sourceLength;
    } else {
        destination[0] = bestMethod;
        std::memcpy(destination + 1, best.data(), best.size());
        *destinationLength = uint32_t(best.size() + 1);
    }
    *needsChecksum = ChecksumWanted(bestMethod);
    return true;
}

// On entry length holds the expected size, on success the size actually decoded, which may be
// smaller. When decoding fails, neither it nor the destination is changed.
bool Decompress(uint8_t* destination, uint32_t* length, const uint8_t* source, uint32_t sourceLength) {
    const uint32_t expected = *length;
    // A stored block is never longer than its original, so a longer source, like an empty one, is
    // reported as an error.
    if (expected < sourceLength || sourceLength == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "%s - size error %u %u %u", "Decompress", expected, sourceLength,
                      sourceLength ? unsigned(source[0]) : 0u);
        System_Kivra::ReportText(KFILE_ERROR_INVALID_PARAMETER, text);
        return false;
    }
    // Equal lengths mean raw data, so the first byte is content here and must not be read as a
    // method.
    if (sourceLength == expected) {
        std::memmove(destination, source, sourceLength);
        return true;
    }
    const uint8_t method = source[0];
    if (!IsKnownMethod(method)) {
        System_Kivra::ReportText(method, "System_KComp::Decompress - Unrecognized Compression Type");
        return false;
    }
    RestartArena();
    Bytes out;
    if (!Decode(method, source + 1, sourceLength - 1, expected, &out)) return false;
    // Decoding goes through a separate buffer, so the source is no longer needed when the
    // destination is written.
    std::memcpy(destination, out.data(), out.size());
    *length = uint32_t(out.size());
    return true;
}

}  // namespace System_KComp
