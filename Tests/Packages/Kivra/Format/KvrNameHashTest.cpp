/*
 * Pins down the name hashes, the scrambler and the hash table lookup with fixed values and with
 * properties that must hold between calls. The scrambler tests start from the counting bytes of
 * Bytes, so changed bytes are easy to tell from plain ones. The lookup test builds 16-slot tables
 * by hand, placing entries at slots counted from the name's own start slot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Source/Packages/Kivra/Format/KvrTables.h"

using namespace System_Kivra;

namespace {

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

}  // namespace

// Values worked out by hand from the format's rule (SHA-256 derived table,
// start values and steps) with a separate script.
TEST(KvrNameHash, MatchesTheFormatsRule) {
    const struct {
        const char* name;
        uint32_t h[4];
    } cases[] = {
        {"(listfile)", {0xaa44f25e, 0xe5155229, 0xb06463fd, 0x40d985b1}},
        {"Data\\a.txt", {0xb833707e, 0x853ce3cc, 0x22fa9dd3, 0x1272e062}},
    };
    for (const auto& c : cases)
        for (uint32_t kind = 0; kind < 4; ++kind) EXPECT_EQ(KvrNameHash(c.name, kind), c.h[kind]) << c.name << kind;
    // Ten bytes are two whole 4-byte words and two left over, so the expected bytes end in 08 09,
    // just as Bytes made them.
    std::vector<uint8_t> data = Bytes(10);
    KvrScramble(data.data(), data.size(), kHashTableKey);
    const uint8_t expected[] = {0x91, 0x68, 0x9a, 0xa3, 0xf3, 0xfc, 0x1c, 0x58, 0x08, 0x09};
    EXPECT_EQ(0, std::memcmp(data.data(), expected, sizeof expected));
}

TEST(KvrNameHash, SpellingsOfOneNameAgree) {
    const char* spellings[] = {"data\\a.txt", "DATA/A.TXT", "Data/a.txt"};
    for (uint32_t kind = 0; kind < 4; ++kind)
        for (const char* s : spellings) EXPECT_EQ(KvrNameHash(s, kind), KvrNameHash(spellings[0], kind)) << s;
    for (const char* s : spellings) EXPECT_EQ(KvrJenkinsNameHash(s), KvrJenkinsNameHash(spellings[0])) << s;
    EXPECT_NE(KvrJenkinsNameHash("data\\a.txt"), KvrJenkinsNameHash("data\\b.txt"));
}

TEST(KvrNameHash, JenkinsHashReadsAtMost259Characters) {
    const std::string name300(300, 'x');
    EXPECT_EQ(KvrJenkinsNameHash(name300.c_str()), KvrJenkinsNameHash(name300.substr(0, 259).c_str()));
    // Together the two checks fix the limit at exactly 259: a limit of 258 would make these two
    // hashes equal, and one of 260 would break the equality above.
    EXPECT_NE(KvrJenkinsNameHash(name300.substr(0, 258).c_str()), KvrJenkinsNameHash(name300.c_str()));
}

TEST(KvrNameHash, ScramblerRoundTripsAndLeavesTrailingBytesPlain) {
    for (size_t n : {0u, 3u, 4u, 7u, 64u, 4097u}) {
        const std::vector<uint8_t> plain = Bytes(n);
        std::vector<uint8_t> data = plain;
        KvrScramble(data.data(), n, 0x12345678);
        if (n >= 4) {
            EXPECT_NE(data, plain) << n;
        }
        // n / 4 * 4 rounds down to whole words: for n = 7 the loop checks bytes 4 to 6.
        for (size_t i = n / 4 * 4; i < n; ++i) EXPECT_EQ(data[i], plain[i]) << "trailing byte " << i;
        KvrDescramble(data.data(), n, 0x12345678);
        EXPECT_EQ(data, plain) << n;
    }
}

TEST(KvrNameHash, ScramblingInPiecesMatchesOneCall) {
    const std::vector<uint8_t> plain = Bytes(4099);
    std::vector<uint8_t> whole = plain;
    KvrScramble(whole.data(), whole.size(), kBlockTableKey);
    // 4099 is a multiple of each piece size plus 3, so the last call gets just 3 trailing bytes
    // and the earlier ones whole words. The scrambler has to carry its state from call to call to
    // match the single pass.
    for (size_t piece : {4u, 16u, 1024u}) {
        std::vector<uint8_t> data = plain;
        KvrScrambler scrambler(kBlockTableKey);
        for (size_t at = 0; at < data.size(); at += piece)
            scrambler.Scramble(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(data, whole) << piece;
    }
}

TEST(KvrNameHash, FileKeyUsesTheBaseNameAndTheAdjustment) {
    const uint32_t key = KvrNameHash("a.txt", kHashFileKey);
    EXPECT_EQ(KvrFileKey("Data\\Sub/a.txt", 0, 0, false), key);
    // Only the low 32 bits of the second argument count, so 0x100000200 adds 0x200. The addition
    // comes before the XOR with 77; the other order would in general give another key.
    EXPECT_EQ(KvrFileKey("a.txt", 0x100000200ull, 77, true), (key + 0x200u) ^ 77u);
}

namespace {

// A hash table with entries placed at chosen slots.
std::vector<KvrHashEntry> TableWith(std::initializer_list<std::pair<size_t, KvrHashEntry>> at) {
    // A default-constructed entry has to count as empty, since the slots not named in the list are
    // left that way.
    std::vector<KvrHashEntry> t(16);
    for (const auto& p : at) t[p.first] = p.second;
    return t;
}

KvrHashEntry Entry(const char* name, uint16_t locale, uint8_t platform, uint32_t block) {
    KvrHashEntry e;
    e.checkA = KvrNameHash(name, kHashCheckA);
    e.checkB = KvrNameHash(name, kHashCheckB);
    e.locale = locale;
    e.platform = platform;
    e.blockIndex = block;
    return e;
}

KvrHashEntry Other(uint32_t block) { return Entry("other", 0, 0, block); }

}  // namespace

TEST(ClassicLookup, ProbeChainsLocalesAndPlatforms) {
    const char* n = "units\\human\\footman.mdx";
    // The mask 15 fits the 16 slots of TableWith, and at() wraps the same way: with s = 14, at(2)
    // is slot 0.
    const size_t s = KvrNameHash(n, kHashStartSlot) & 15;
    auto at = [&](size_t k) { return (s + k) & 15; };
    // Carries the matching hashes of the name, so only its block index can tell the lookup to pass
    // over it.
    KvrHashEntry deleted = Entry(n, 0, 0, kHashEntryDeleted);
    const struct {
        const char* what;
        std::vector<KvrHashEntry> table;
        uint16_t locale;
        bool neutral;
        int64_t expected;
    } cases[] = {
        {"empty start slot", TableWith({}), 0, true, -1},
        {"exact at start", TableWith({{at(0), Entry(n, 0, 0, 1)}}), 0, true, int64_t(at(0))},
        {"deleted slot continues the chain",
         TableWith({{at(0), deleted}, {at(1), Other(2)}, {at(2), Entry(n, 0, 0, 3)}}), 0, true, int64_t(at(2))},
        {"empty slot ends the chain", TableWith({{at(0), Other(1)}, {at(2), Entry(n, 0, 0, 3)}}), 0, true, -1},
        {"neutral stands in for 0x409", TableWith({{at(0), Entry(n, 0, 0, 1)}}), 0x409, true, int64_t(at(0))},
        {"neutral not allowed", TableWith({{at(0), Entry(n, 0, 0, 1)}}), 0x409, false, -1},
        {"exact locale preferred", TableWith({{at(0), Entry(n, 0, 0, 1)}, {at(1), Entry(n, 0x409, 0, 2)}}), 0x409, true,
         int64_t(at(1))},
        {"other locale never matches", TableWith({{at(0), Entry(n, 0x407, 0, 1)}}), 0x409, true, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(FindHashEntry(c.table, n, c.locale, 0, c.neutral), c.expected) << c.what;

    // No slot here is empty, so the probe has to stop by itself once it has gone round all 16.
    std::vector<KvrHashEntry> full(16, Other(1));
    EXPECT_EQ(FindHashEntry(full, n, 0, 0, true), -1) << "a full table without the name ends after one round";
}
