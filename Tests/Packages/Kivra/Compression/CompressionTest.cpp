/*
 * Drives Compress and Decompress through two helpers, Pack and Unpack, and checks the block layout
 * as well as the round trip. A block that got shorter starts with its method byte, while one that
 * did not is the plain input, told apart only by having the expected length. The other tests cover
 * choosing among methods, working in place, damaged blocks, and exchange with Python's zlib, bz2
 * and lzma in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Support/TestSupport.h"

using namespace System_KComp;
using Bytes = std::vector<uint8_t>;

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(g());
    return b;
}

// Text-like bytes with long zero runs between them.
Bytes Structured(size_t n) {
    Bytes b(n, 0);
    const std::string words = "the quick brown fox jumps over the lazy dog ";
    // The pattern repeats every 900 bytes: 600 of text, then 300 zeros. Inputs of 600 bytes or
    // fewer therefore hold no zero run at all.
    for (size_t i = 0; i < n; ++i)
        if ((i / 300) % 3 != 2) b[i] = uint8_t(words[i % words.size()]);
    return b;
}

struct Packed {
    Bytes bytes;
    bool needsChecksum = false;
};

// The output gets exactly as much room as the input has, so a result can never be longer than the
// data. The length goes in as the room and comes back as the bytes used.
Packed Pack(const Bytes& in, std::vector<uint16_t> methods) {
    Packed p;
    p.bytes.resize(in.size());
    uint32_t length = uint32_t(in.size());
    EXPECT_TRUE(Compress(p.bytes.data(), &length, &p.needsChecksum, in.data(), uint32_t(in.size()),
                         uint32_t(methods.size()), methods.data()));
    p.bytes.resize(length);
    return p;
}

bool Unpack(const Bytes& block, size_t expected, Bytes* out) {
    // The filler is not zero, so bytes the decoder fails to write cannot pass for the zeros that
    // many inputs contain.
    out->assign(expected, 0xAA);
    uint32_t length = uint32_t(expected);
    if (!Decompress(out->data(), &length, block.data(), uint32_t(block.size()))) return false;
    out->resize(length);
    return true;
}

void WriteAll(const std::string& path, const Bytes& b) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // another process opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a Python snippet that maps the file "in" to the file "out".
bool Python(const TestSupport::TempDir& dir, const std::string& body, const Bytes& in, Bytes* out) {
    WriteAll(dir / "in", in);
    const std::string script = dir / "run.py";
    // The body reads the variable data and must leave its result in out, which the last line of
    // the script writes.
    std::ofstream(script) << "import sys, zlib, bz2, lzma\n"
                          << "data = open(sys.argv[1], 'rb').read()\n"
                          << body << "\nopen(sys.argv[2], 'wb').write(out)\n";
    const std::string command = "python3 '" + script + "' '" + (dir / "in") + "' '" + (dir / "out") + "'";
    if (std::system(command.c_str()) != 0) return false;
    *out = ReadAll(dir / "out");
    return true;
}

}  // namespace

TEST(Compression, EveryMethodRoundTrips) {
    const uint8_t methods[] = {kMethodDeflate, kMethodBzip2,         kMethodLzma,
                               kMethodSparse,  kMethodSparseDeflate, kMethodSparseBzip2};
    const Bytes inputs[] = {Random(4096, 1), Structured(16384), Bytes(70000, 0), Structured(300), Random(100, 2)};
    for (uint8_t m : methods) {
        for (const Bytes& in : inputs) {
            const Packed p = Pack(in, {MethodCode(m)});
            Bytes out;
            ASSERT_TRUE(Unpack(p.bytes, in.size(), &out)) << int(m) << " " << in.size();
            EXPECT_EQ(out, in) << int(m) << " " << in.size();
            EXPECT_LT(p.bytes.size(), in.size() + 1);
            // An incompressible input comes back as it went in, with no method byte, so the first
            // byte says something only when the block is shorter.
            if (p.bytes.size() < in.size()) {
                EXPECT_EQ(p.bytes[0], m);
            }
        }
        const Packed structured = Pack(Structured(16384), {MethodCode(m)});
        EXPECT_EQ(structured.bytes[0], m) << "structured data gains with method " << int(m);
        // Of these six methods, only the three with a sparse stage ask the caller for a checksum.
        EXPECT_EQ(structured.needsChecksum, m == kMethodSparse || m == kMethodSparseDeflate || m == kMethodSparseBzip2);
    }
    for (uint8_t parameter : {1, 2}) {
        const Packed p = Pack(Structured(5000), {MethodCode(kMethodDeflate, parameter)});
        Bytes out;
        ASSERT_TRUE(Unpack(p.bytes, 5000, &out));
        EXPECT_EQ(out, Structured(5000));
    }
}

TEST(Compression, ChoiceRules) {
    // The bytes are the method, the length 1000 as 00 00 03 E8, and run codes that stand for their
    // value plus 3: 0x7F is 130 zeros and 0x57 is 90, so 7 * 130 + 90 = 1000.
    const Packed zeros = Pack(Bytes(1000, 0), {MethodCode(kMethodSparse)});
    const Bytes expected = {32, 0, 0, 3, 0xE8, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x57};
    EXPECT_EQ(zeros.bytes, expected) << "seven runs of 130 zeros and one of 90";

    // The two inner zeros are too short for a run and stay in the literal of four bytes, 0x83. The
    // 100 zeros after it become 0x61, which is 97 + 3.
    Bytes literal = {1, 0, 0, 2};
    literal.resize(104, 0);
    const Bytes sparse = {32, 0, 0, 0, 104, 0x83, 1, 0, 0, 2, 0x61};
    EXPECT_EQ(Pack(literal, {MethodCode(kMethodSparse)}).bytes, sparse);

    const Bytes data = Structured(8000);
    const Packed implode = Pack(data, {MethodCode(kMethodImplode)});
    EXPECT_EQ(implode.bytes, data) << "implode never wins";
    EXPECT_TRUE(implode.needsChecksum);

    const Packed none = Pack(data, {});
    EXPECT_EQ(none.bytes, data);
    EXPECT_TRUE(none.needsChecksum);

    const Bytes noise = Random(8, 3);
    const Packed stored =
        Pack(noise, {MethodCode(kMethodDeflate), MethodCode(kMethodBzip2), MethodCode(kMethodSparse)});
    EXPECT_EQ(stored.bytes, noise) << "no method saves two bytes of 8";

    // Sparse coding must keep the 5400 text bytes of this input as they are, while deflate also
    // shortens the repeated sentence, so deflate wins from either place in the list.
    const Packed bestOfTwo = Pack(data, {MethodCode(kMethodSparse), MethodCode(kMethodDeflate)});
    EXPECT_EQ(bestOfTwo.bytes[0], kMethodDeflate) << "the shorter one";
    const Packed firstWins = Pack(data, {MethodCode(kMethodDeflate), MethodCode(kMethodSparse)});
    EXPECT_EQ(firstWins.bytes[0], kMethodDeflate) << "a longer later one does not replace it";

    Bytes out(data.size());
    uint32_t length = uint32_t(data.size());
    bool checksum;
    const uint16_t unknown = 7;
    EXPECT_FALSE(Compress(out.data(), &length, &checksum, data.data(), uint32_t(data.size()), 1, &unknown));
}

TEST(Compression, CompressesInPlace) {
    Bytes buffer = Structured(20000);
    uint32_t length = uint32_t(buffer.size());
    bool checksum;
    const uint16_t method = MethodCode(kMethodSparseDeflate);
    // Source and target are the same buffer here, so the compressor must not overwrite input it
    // has yet to read.
    ASSERT_TRUE(Compress(buffer.data(), &length, &checksum, buffer.data(), length, 1, &method));
    buffer.resize(length);
    Bytes out;
    ASSERT_TRUE(Unpack(buffer, 20000, &out));
    EXPECT_EQ(out, Structured(20000));
}

// Deflate alone from a separate buffer skips the staging copies; the bytes,
// length and checksum wish must be those of the staged (in-place) path.
TEST(Compression, DeflateFromSeparateBufferMatchesInPlace) {
    const Bytes inputs[] = {Bytes{}, Bytes{1, 2}, Bytes{5, 5, 5}, Structured(16384), Random(5000, 3), Structured(700)};
    for (uint8_t level : {0, 1, 2})
        for (const Bytes& in : inputs) {
            const uint16_t method = MethodCode(kMethodDeflate, level);
            const Packed apart = Pack(in, {method});
            Bytes buffer = in;
            // At least one byte is kept so that the pointer is valid for the empty input too. The
            // length passed on is still 0.
            buffer.resize(std::max<size_t>(in.size(), 1));
            uint32_t length = uint32_t(in.size());
            bool checksum = false;
            ASSERT_TRUE(Compress(buffer.data(), &length, &checksum, buffer.data(), length, 1, &method));
            buffer.resize(length);
            EXPECT_EQ(apart.bytes, buffer) << in.size() << " bytes, level " << int(level);
            EXPECT_EQ(apart.needsChecksum, checksum) << in.size() << " bytes, level " << int(level);
            Bytes out;
            // For the empty input only the two results are compared, as there is nothing to
            // unpack.
            if (!in.empty()) {
                EXPECT_TRUE(Unpack(apart.bytes, in.size(), &out) && out == in) << in.size();
            }
        }
}

TEST(Compression, DecompressRules) {
    // The first byte equals the deflate method code. Only the length, 4 bytes where 4 are
    // expected, marks the block as stored.
    const Bytes stored = {2, 1, 2, 3};
    Bytes out;
    ASSERT_TRUE(Unpack(stored, 4, &out));
    EXPECT_EQ(out, stored) << "a block of the expected length is copied whatever its first byte";
    EXPECT_FALSE(Unpack(stored, 3, &out)) << "expected length below the block";
    EXPECT_FALSE(Unpack(Bytes{}, 3, &out)) << "empty block";
    EXPECT_FALSE(Unpack(Bytes{7, 1, 2}, 10, &out)) << "unknown method";

    const Bytes data = Structured(16384);
    for (uint8_t m : {kMethodDeflate, kMethodBzip2, kMethodLzma, kMethodSparse}) {
        Bytes block = Pack(data, {MethodCode(m)}).bytes;
        EXPECT_FALSE(Unpack(block, data.size() - 1, &out)) << int(m) << " more data than the room";
        Bytes cut(block.begin(), block.begin() + block.size() / 2);
        // A decoder may accept the cut block and return what it got, but that must not equal the
        // full data.
        if (Unpack(cut, data.size(), &out)) {
            EXPECT_NE(out, data) << int(m) << " a cut block cannot decode whole";
        }
        // Starts at 1 to spare the method byte, so the damage reaches the decoder under test and
        // not the check for unknown methods.
        for (size_t i = 1; i < block.size(); i += 37) block[i] ^= 0x5A;
        Unpack(block, data.size(), &out);  // damaged: any answer, no fault
    }
    Bytes lzma = Pack(data, {MethodCode(kMethodLzma)}).bytes;
    lzma[1] = 1;
    EXPECT_FALSE(Unpack(lzma, data.size(), &out)) << "filter byte must be 0";
    // The filter byte is put right again, so that the next refusal can come only from the property
    // byte. LZMA packs it as (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224.
    lzma[1] = 0;
    lzma[2] = 225;
    EXPECT_FALSE(Unpack(lzma, data.size(), &out)) << "property byte above 224";
    // After the method byte come the filter byte and a 13-byte LZMA header, 14 in all. This block
    // has 13 there, one short.
    EXPECT_FALSE(Unpack(Bytes{kMethodLzma, 0, 93, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 100, &out)) << "13 bytes";
}

TEST(Compression, ImplodeDecodesTheLibraryExample) {
    const Bytes block = {kMethodImplode, 0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    Bytes out;
    // The stream unpacks to 13 letters, so 13 is the exact room and 12 is one too few.
    ASSERT_TRUE(Unpack(block, 13, &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "AIAIAIAIAIAIA");
    EXPECT_FALSE(Unpack(block, 12, &out)) << "a byte beyond the room is refused";
}

TEST(Compression, ForeignDecodersReadOursAndOursReadTheirs) {
    TestSupport::TempDir dir;
    const Bytes data = Structured(30000);
    const struct {
        uint8_t method;
        const char* decode;  // Python reading our block without its method byte
        const char* encode;  // Python writing a block of this method
    } cases[] = {
        {kMethodDeflate, "out = zlib.decompress(data[1:])", "out = bytes([2]) + zlib.compress(data, 9)"},
        {kMethodBzip2, "out = bz2.decompress(data[1:])", "out = bytes([16]) + bz2.compress(data, 9)"},
        {kMethodLzma, "out = lzma.decompress(data[2:], format=lzma.FORMAT_ALONE)",
         "out = bytes([18, 0]) + lzma.compress(data, format=lzma.FORMAT_ALONE)"},
    };
    for (const auto& c : cases) {
        const Packed p = Pack(data, {MethodCode(c.method)});
        // Must hold before the snippet runs, because the snippet cuts the method byte off unseen.
        // For LZMA it cuts two bytes, the filter byte being the second.
        ASSERT_EQ(p.bytes[0], c.method);
        Bytes theirs;
        ASSERT_TRUE(Python(dir, c.decode, p.bytes, &theirs)) << int(c.method);
        EXPECT_EQ(theirs, data) << int(c.method);
        Bytes block, ours;
        ASSERT_TRUE(Python(dir, c.encode, data, &block)) << int(c.method);
        ASSERT_TRUE(Unpack(block, data.size(), &ours)) << int(c.method);
        EXPECT_EQ(ours, data) << int(c.method);
    }
}
