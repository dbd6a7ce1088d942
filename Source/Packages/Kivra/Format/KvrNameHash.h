// The name hashes and the scrambler of the KVR format. Their constants are
// the format's own: the 1280-word table T is derived once from
// T[i] = first 4 bytes (little-endian) of SHA-256("tarnwell-kvr-table" || u32le(i)).
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_Kivra {

enum KvrHashKind : uint32_t {
    kHashStartSlot = 0,
    kHashCheckA = 1,
    kHashCheckB = 2,
    kHashFileKey = 3,
};

constexpr uint32_t kHashTableKey = 0xA4093822;   // classic hash table and HET
constexpr uint32_t kBlockTableKey = 0x299F31D0;  // classic block table and BET
constexpr size_t kMaxJenkinsNameLength = 259;

// 'a'-'z' count as 'A'-'Z' and '/' as '\'.
uint32_t KvrNameHash(const char* name, uint32_t kind);
// The three hashes by which the classic table finds a name, computed once
// for the look-up and the insertion of a new file.
struct KvrNameKey {
    uint32_t start;
    uint32_t checkA;
    uint32_t checkB;
};
KvrNameKey KvrNameKeyOf(const char* name);

// lookup3 hashlittle2 over at most 259 characters, 'A'-'Z' as 'a'-'z' and
// '/' as '\', started with 1 (primary) and 2 (secondary): primary << 32 | secondary.
uint64_t KvrJenkinsNameHash(const char* name);

// In place over the whole 32-bit words of data; trailing bytes stay plain.
void KvrScramble(void* data, size_t length, uint32_t key);
void KvrDescramble(void* data, size_t length, uint32_t key);

// The same scrambling over a table given in pieces of whole words (only
// the last may end in plain bytes): the pieces come out as one call over
// all of them would make them.
class KvrScrambler {
public:
    explicit KvrScrambler(uint32_t key);
    void Scramble(void* data, size_t length);

private:
    uint32_t m_key;
    uint32_t m_acc;
};

// The key of a scrambled file: kind 3 of its base name; with the adjusted
// key flag, (key + data offset) ^ file size (low 32 bits of both).
uint32_t KvrFileKey(const char* name, uint64_t dataOffset, uint64_t fileSize, bool adjusted);

}  // namespace System_Kivra
