/*
 * Hashes file names for table look-ups and scrambles data with a running key. Both draw on one
 * table of 1280 words: four slices of 256 serve the four kinds of name hash, and the fifth, from
 * word 1024, serves the scrambler. Scrambling and descrambling share Walk, whose state is passed
 * by reference so that KvrScrambler can carry it from one piece to the next.
 */
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

#include <cryptopp/sha.h>

#include <cstring>

#include "Tarnwell/Sys/Hash/Hash.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kTableWords = 1280;
constexpr uint32_t kScramblerSlice = 1024;
constexpr uint32_t kHashStart = 0x243F6A88;
constexpr uint32_t kSecondStart = 0x85A308D3;
constexpr uint32_t kScrambleStart = 0x13198A2E;
constexpr uint32_t kKeyStep = 0x03707344;

struct Table {
    uint32_t words[kTableWords];
    Table() {
        static const char kLabel[] = "tarnwell-kvr-table";
        for (uint32_t i = 0; i < kTableWords; ++i) {
            // The label goes in without its terminating zero, followed by the 4 bytes of the
            // index.
            uint8_t input[sizeof kLabel - 1 + 4];
            std::memcpy(input, kLabel, sizeof kLabel - 1);
            for (int b = 0; b < 4; ++b) input[sizeof kLabel - 1 + b] = uint8_t(i >> (8 * b));
            uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
            CryptoPP::SHA256().CalculateDigest(digest, input, sizeof input);
            words[i] =
                uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
        }
    }
};

const Table& GetTable() {
    // Built on first use; the language makes this initialization run once even when several
    // threads arrive together.
    static const Table table;
    return table;
}

uint32_t Rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Works byte by byte, so data needs no alignment and the result does not depend on the machine's
// byte order.
uint32_t LoadWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

template <bool Scrambling>
void Walk(void* data, size_t length, uint32_t& key, uint32_t& acc) {
    const uint32_t* t = GetTable().words + kScramblerSlice;
    uint8_t* p = static_cast<uint8_t*>(data);
    for (size_t n = length / 4; n > 0; --n, p += 4) {
        acc += t[key & 0xFF];
        const uint32_t in = LoadWord(p);
        const uint32_t out = in ^ (key + acc);
        // The accumulator must be fed the plain word in both directions, which is the input when
        // scrambling and the output when descrambling; otherwise the two would diverge after the
        // first word.
        const uint32_t plain = Scrambling ? in : out;
        StoreWord(p, out);
        key = Rotr(key, 11) + kKeyStep;
        acc = plain + acc * 33 + 3;
    }
}

}  // namespace

uint32_t KvrNameHash(const char* name, uint32_t kind) {
    // The kinds differ only in their table slice. Characters are read as unsigned, so bytes from
    // 0x80 up stay inside its 256 words.
    const uint32_t* t = GetTable().words + (kind & 3) * 256;
    uint32_t hash = kHashStart;
    uint32_t s = kSecondStart;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : ""); *p; ++p) {
        uint32_t c = *p;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c == '/') c = '\\';
        hash = (hash + s) ^ t[c];
        s = c + hash + s * 33 + 3;
    }
    return hash;
}

KvrNameKey KvrNameKeyOf(const char* name) {
    return {KvrNameHash(name, kHashStartSlot), KvrNameHash(name, kHashCheckA), KvrNameHash(name, kHashCheckB)};
}

uint64_t KvrJenkinsNameHash(const char* name) {
    char copy[kMaxJenkinsNameLength];
    size_t n = 0;
    // Folds to lower case, the opposite of KvrNameHash, so the two cannot share a folded copy.
    // Names that agree in their first 259 characters get the same hash.
    for (const char* p = name ? name : ""; *p && n < kMaxJenkinsNameLength; ++p, ++n) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c == '/') c = '\\';
        copy[n] = c;
    }
    uint32_t primary = 1, secondary = 2;
    hashlittle2(copy, n, &primary, &secondary);
    return uint64_t(primary) << 32 | secondary;
}

void KvrScramble(void* data, size_t length, uint32_t key) { KvrScrambler(key).Scramble(data, length); }

void KvrDescramble(void* data, size_t length, uint32_t key) {
    uint32_t acc = kScrambleStart;
    Walk<false>(data, length, key, acc);
}

KvrScrambler::KvrScrambler(uint32_t key) : m_key(key), m_acc(kScrambleStart) {}

void KvrScrambler::Scramble(void* data, size_t length) { Walk<true>(data, length, m_key, m_acc); }

uint32_t KvrFileKey(const char* name, uint64_t dataOffset, uint64_t fileSize, bool adjusted) {
    const char* base = name ? name : "";
    // Only the part behind the last separator counts: "a/b\c.txt" and "c.txt" give the same key.
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    uint32_t key = KvrNameHash(base, kHashFileKey);
    // Ties the key to the file's place and size, so moving the data to another offset means
    // scrambling it again.
    if (adjusted) key = (key + uint32_t(dataOffset)) ^ uint32_t(fileSize);
    return key;
}

}  // namespace System_Kivra
