// The reference tool, written apart from this library, must agree with it on
// every name hash and on the scrambler.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Support/TestSupport.h"

using namespace System_Kivra;

namespace {

// KVRREF, when set, is the full path of the tool. Otherwise the path is built from a source
// folder, taken from the environment first and from the compile-time macro if that is not set.
std::string ToolPath() {
    if (const char* k = std::getenv("KVRREF")) return k;
    const char* source = std::getenv("TARNWELL_SOURCE_DIR");
    return std::string(source ? source : TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref";
}

// Runs the tool with input on stdin; its stdout, or empty on failure.
std::string RunTool(const TestSupport::TempDir& dir, const std::string& args, const std::string& input) {
    const std::string in = dir / "stdin", out = dir / "stdout";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = "python3 '" + ToolPath() + "' " + args + " < '" + in + "' > '" + out + "'";
    // The empty string cannot pass for a good result, as the callers compare against text or ask
    // for a first line.
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream f(out, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Folders, mixed case, both separators, digits, spaces and bytes above 127.
std::vector<std::string> Names(size_t n) {
    // A fixed seed makes the names the same on each run, so a mismatch can be reproduced.
    std::mt19937 g(20261219);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-. ()";
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) {
        std::string s;
        const size_t parts = 1 + g() % 4;
        for (size_t p = 0; p < parts; ++p) {
            if (p) s += g() % 2 ? '\\' : '/';
            // Every fiftieth name has parts of up to 120 characters. Four of them with separators
            // can reach 483, well past the 259 that KvrJenkinsNameHash reads.
            const size_t length = 1 + g() % (i % 50 == 0 ? 120 : 16);
            for (size_t k = 0; k < length; ++k) s += alphabet[g() % alphabet.size()];
        }
        // Bytes above 127 show whether both sides widen a char to the same unsigned value.
        if (i % 97 == 0) s += "\xC3\xA9t\xC3\xA9";
        names.push_back(s);
    }
    return names;
}

std::string Hex(const std::vector<uint8_t>& b) {
    std::string s;
    char two[3];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

}  // namespace

TEST(KvrrefCrossCheck, NameHashesAgreeOnTenThousandNames) {
    TestSupport::TempDir dir;
    const std::vector<std::string> names = Names(10000);
    std::string input;
    // No generated name holds a line break, so output line k belongs to name k.
    for (const std::string& n : names) input += n + "\n";
    std::istringstream lines(RunTool(dir, "hashes", input));
    size_t checked = 0;
    for (const std::string& n : names) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "the tool stopped at " << checked;
        char ours[64];
        // Four 8-digit hashes, four spaces and 16 more digits make 52 characters, which fit in 64
        // with the terminator.
        std::snprintf(ours, sizeof ours, "%08x %08x %08x %08x %016" PRIx64, KvrNameHash(n.c_str(), 0),
                      KvrNameHash(n.c_str(), 1), KvrNameHash(n.c_str(), 2), KvrNameHash(n.c_str(), 3),
                      KvrJenkinsNameHash(n.c_str()));
        ASSERT_EQ(line, ours) << n;
        ++checked;
    }
    EXPECT_EQ(checked, 10000u);
}

TEST(KvrrefCrossCheck, ScramblerAgreesOnRandomBlocks) {
    TestSupport::TempDir dir;
    std::mt19937 g(7);
    const uint32_t keys[] = {kHashTableKey, kBlockTableKey, 0, 0xFFFFFFFF, uint32_t(g()), uint32_t(g()),
                             uint32_t(g()), uint32_t(g())};
    // Grows about sevenfold per key, up to 1235314 bytes for the eighth.
    size_t length = 1;
    for (uint32_t key : keys) {
        std::vector<uint8_t> plain(length);
        for (auto& c : plain) c = uint8_t(g());
        length = length * 7 + 3;  // 1, 10, 73, ... lengths with and without trailing bytes
        std::vector<uint8_t> scrambled = plain;
        KvrScramble(scrambled.data(), scrambled.size(), key);
        char keyHex[9];
        std::snprintf(keyHex, sizeof keyHex, "%08x", key);
        EXPECT_EQ(RunTool(dir, std::string("scramble ") + keyHex, Hex(plain)), Hex(scrambled) + "\n") << keyHex;
        std::vector<uint8_t> back = scrambled;
        KvrDescramble(back.data(), back.size(), key);
        // Both descramblers get the same scrambled bytes. The tool ends its hex output with a line
        // break, hence the one added here.
        EXPECT_EQ(RunTool(dir, std::string("descramble ") + keyHex, Hex(scrambled)), Hex(back) + "\n") << keyHex;
    }
}
