// Builders of patch files for the tests: deltas in the archive's "BSDIFF40"
// form, the "BSD0" packing, the chunked and legacy containers, and the
// Debian bsdiff/bspatch oracle through the converter in Tests/Tools.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace PatchBuilders {

using Bytes = std::vector<uint8_t>;

// Shifting instead of copying memory gives the same bytes on a host of either byte order.
inline void PutLE32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

// Bit 31 carries the sign and the rest the magnitude, so -43 becomes 0x8000002B and not the two's
// complement form. Magnitudes must stay below 2^31, or they run into the sign bit.
inline uint32_t SignMagnitude(int64_t v) { return v < 0 ? uint32_t(-v) | 0x80000000u : uint32_t(v); }

// The two arguments must be different vectors, because insert may not take its range from the
// vector it grows.
inline void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

// The first character lands in the lowest byte, so PutLE32 writes the tag in reading order: "PTCH"
// is 0x48435450. Going through uint8_t keeps a negative char from spreading its sign into the
// higher bytes. The string needs at least four characters.
inline uint32_t Tag(const char* t) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// One control step: add bytes of the diff block are summed with base bytes, copy bytes are taken
// from the extra block, then seek moves the base position. The fields are signed so that tests can
// also write negative lengths.
struct Triple {
    int64_t add, copy, seek;
};

// A delta with the given blocks; result length and block lengths as given
// or, by default, the true ones.
inline Bytes Delta(const std::vector<Triple>& control, const Bytes& diff, const Bytes& extra, int64_t resultLength) {
    Bytes out = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
    // Each header length takes eight bytes, a sign-magnitude word and a zero word, which makes the
    // header 8 + 3 * 8 = 32 bytes.
    for (int64_t v : {int64_t(control.size() * 12), int64_t(diff.size()), resultLength}) {
        PutLE32(&out, SignMagnitude(v));
        PutLE32(&out, 0);
    }
    // Control values take one word each, without the zero word of the header, so a triple is 12
    // bytes.
    for (const Triple& t : control)
        for (int64_t v : {t.add, t.copy, t.seek}) PutLE32(&out, SignMagnitude(v));
    Append(&out, diff);
    Append(&out, extra);
    return out;
}

// Run-length packs data: zero runs where zeros repeat, literal runs elsewhere.
inline Bytes PackBsd0(const Bytes& data, uint32_t declaredExtra) {
    Bytes out;
    // The declared length may exceed the data by declaredExtra, which the reader has to subtract
    // again.
    PutLE32(&out, uint32_t(data.size()) + declaredExtra);
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 0;
        while (i + run < data.size() && data[i + run] == 0 && run < 128) ++run;
        // A lone zero stays among the literals, since a run of its own would split them and cost
        // another control byte. {5, 0, 7, 0, 0} packs to 0x82, 5, 0, 7, 0x01.
        if (run >= 2) {
            out.push_back(uint8_t(run - 1));
            i += run;
            continue;
        }
        size_t literal = 0;
        // Stops before two zeros in a row or at 128 bytes, the most one control byte can count.
        // The first byte always passes, as two zeros here would have been taken as a run above, so
        // literal - 1 below cannot wrap.
        while (i + literal < data.size() && literal < 128 &&
               !(data[i + literal] == 0 && i + literal + 1 < data.size() && data[i + literal + 1] == 0))
            ++literal;
        out.push_back(uint8_t(0x80 | (literal - 1)));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + literal));
        i += literal;
    }
    return out;
}

inline Bytes Md5(const Bytes& data) {
    Bytes digest(16);
    Tarnwell::MD5::Compute(data.data(), uint32_t(data.size()), digest.data());
    return digest;
}

// The length word counts its own 8-byte header too, so an empty body gives 8.
inline Bytes Chunk(const char* tag, const Bytes& body) {
    Bytes out;
    PutLE32(&out, Tag(tag));
    PutLE32(&out, uint32_t(body.size() + 8));
    Append(&out, body);
    return out;
}

// Always 16 bytes, so the next chunk starts at offset 16.
inline Bytes PtchChunk(uint32_t baseSize, uint32_t resultSize) {
    Bytes body;
    PutLE32(&body, baseSize);
    PutLE32(&body, resultSize);
    return Chunk("PTCH", body);
}

// Always 40 bytes: the 8-byte header and two 16-byte digests, the base's first.
inline Bytes Md5Chunk(const Bytes& baseMd5, const Bytes& resultMd5) {
    Bytes body = baseMd5;
    Append(&body, resultMd5);
    return Chunk("MD5_", body);
}

// The transform tag is part of the body, so the data starts 12 bytes into the chunk.
inline Bytes XfrmChunk(const char* transform, const Bytes& data) {
    Bytes body;
    PutLE32(&body, Tag(transform));
    Append(&body, data);
    return Chunk("XFRM", body);
}

// A chunked patch turning base into result by the transform data.
inline Bytes Chunked(const char* transform, const Bytes& data, const Bytes& base, const Bytes& result) {
    // The order matters to the reader, which looks for the transform after the digests. The
    // transform chunk starts at 16 + 40 = 56 and its data at 68.
    Bytes out = PtchChunk(uint32_t(base.size()), uint32_t(result.size()));
    Append(&out, Md5Chunk(Md5(base), Md5(result)));
    Append(&out, XfrmChunk(transform, data));
    return out;
}

// A 24-byte header: its own size as a 16-bit word, version 4, the type byte, then five words. It
// carries a CRC of the base but nothing to check the result's contents with.
inline Bytes Legacy(uint8_t type, const Bytes& data, const Bytes& base, uint32_t resultSize) {
    Bytes out = {24, 0, 4, type};
    PutLE32(&out, uint32_t(crc32_z(0, base.data(), base.size())));
    PutLE32(&out, uint32_t(base.size()));
    PutLE32(&out, resultSize);
    PutLE32(&out, 0);
    PutLE32(&out, 0);
    Append(&out, data);
    return out;
}

// Draws one generator value per byte, so the size also decides what later draws from the same
// generator give.
inline Bytes Random(std::mt19937* rng, size_t size) {
    Bytes out(size);
    for (auto& b : out) b = uint8_t((*rng)());
    return out;
}

inline bool WriteFile(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // status counts because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

inline Bytes ReadFile(const std::string& path) {
    const std::string text = TestSupport::ReadText(path);
    return Bytes(text.begin(), text.end());
}

// A tool that is not installed gives a non-zero status just like one that failed, so both come
// back as false.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string Converter() {
    return std::string("/usr/bin/python3 ") + TARNWELL_SOURCE_DIR + "/Tests/Tools/bsdiff_convert.py";
}

// The archive delta from base to result made by Debian's bsdiff.
inline bool OracleDelta(const TestSupport::TempDir& dir, const Bytes& base, const Bytes& result, Bytes* delta) {
    // The file names are fixed, so one directory can serve many calls in turn but not two at once.
    const std::string b = dir / "base", r = dir / "result", d = dir / "delta.bsdiff", a = dir / "delta.archive";
    if (!WriteFile(b, base) || !WriteFile(r, result)) return false;
    if (!Run("bsdiff " + b + " " + r + " " + d) || !Run(Converter() + " to-archive " + d + " " + a)) return false;
    *delta = ReadFile(a);
    return true;
}

// What Debian's bspatch makes of an archive delta applied to base.
inline bool OracleApply(const TestSupport::TempDir& dir, const Bytes& base, const Bytes& delta, Bytes* result) {
    const std::string b = dir / "base", a = dir / "delta.archive", d = dir / "delta.bsdiff", r = dir / "result";
    if (!WriteFile(b, base) || !WriteFile(a, delta)) return false;
    // The reverse of OracleDelta's path: the archive form is converted first, because bspatch
    // reads only Debian's.
    if (!Run(Converter() + " to-debian " + a + " " + d) || !Run("bspatch " + b + " " + r + " " + d)) return false;
    *result = ReadFile(r);
    return true;
}

// Scattered edits and an insertion.
inline Bytes Edited(const Bytes& in, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes out = in;
    // The input must not be empty, or the remainder would divide by zero.
    for (int i = 0; i < 40; ++i) out[g() % out.size()] = uint8_t(g());
    const Bytes insert = Random(&g, 3000);
    out.insert(out.begin() + long(out.size() / 3), insert.begin(), insert.end());
    return out;
}

// A base, two versions after it and the patches between them (BSDP, then
// BSD0), for fixtures that write or read patch chains.
struct PatchChainData {
    // The seed changes only the base; the edits use the fixed seeds 1 and 2. The size must be
    // above zero, as Edited requires.
    bool MakeChain(const TestSupport::TempDir& dir, uint32_t seed, size_t size) {
        std::mt19937 g(seed);
        m_base = Random(&g, size);
        m_v1 = Edited(m_base, 1);
        // Built on the first version and not on the base, so the second patch applies only to the
        // first one's result.
        m_v2 = Edited(m_v1, 2);
        if (!OracleDelta(dir, m_base, m_v1, &m_delta1) || !OracleDelta(dir, m_v1, m_v2, &m_delta2)) return false;
        m_patch1 = Chunked("BSDP", m_delta1, m_base, m_v1);
        m_patch2 = Chunked("BSD0", PackBsd0(m_delta2, 0), m_v1, m_v2);
        return true;
    }

    // The two patches are assigned only after both deltas exist, so a failed MakeChain can leave
    // the versions filled and the patches not.
    Bytes m_base, m_v1, m_v2, m_delta1, m_delta2, m_patch1, m_patch2;
};

}  // namespace PatchBuilders
