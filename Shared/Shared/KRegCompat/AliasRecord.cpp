/*
 * Packs a file's resolved path, device and inode into a byte string, and later gives the path back
 * only if stat still finds the same pair there. Both directions rely on one 28-byte header, so its
 * layout must change in both together. A moved file is not searched for.
 */
#include "Shared/Shared/KRegCompat/AliasRecord.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace KRegCompat {

namespace {

// "TWAL", version, device, inode, path length, path; numbers little-endian.
constexpr char kMagic[4] = {'T', 'W', 'A', 'L'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 4 + 4 + 8 + 8 + 4;

// Lowest byte first whatever the host's order: 300 in 4 bytes becomes 2C 01 00 00.
void PutNumber(std::string* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetNumber(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

bool MakeAliasRecord(const char* path, std::string* record) {
    char resolved[PATH_MAX];
    struct stat st;
    // realpath follows links, so the record names the target itself, independent of the working
    // directory.
    if (!path || !*path || !::realpath(path, resolved) || ::stat(resolved, &st) != 0) return false;
    record->assign(kMagic, sizeof kMagic);
    PutNumber(record, kVersion, 4);
    PutNumber(record, static_cast<std::uint64_t>(st.st_dev), 8);
    PutNumber(record, static_cast<std::uint64_t>(st.st_ino), 8);
    std::size_t length = std::strlen(resolved);
    PutNumber(record, length, 4);
    record->append(resolved, length);
    return true;
}

bool ResolveAliasRecord(const void* bytes, std::size_t length, std::string* path) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (!p || length < kHeaderSize || std::memcmp(p, kMagic, sizeof kMagic) != 0) return false;
    if (GetNumber(p + 4, 4) != kVersion) return false;
    std::uint64_t device = GetNumber(p + 8, 8);
    std::uint64_t inode = GetNumber(p + 16, 8);
    std::uint64_t pathLength = GetNumber(p + 24, 4);
    // The length check above keeps this subtraction from wrapping; a 40-byte record must state a
    // path of exactly 12.
    if (pathLength == 0 || pathLength != length - kHeaderSize) return false;
    std::string recorded(reinterpret_cast<const char*>(p + kHeaderSize), pathLength);
    struct stat st;
    // stat would stop at an embedded zero and check a shorter path than the one returned.
    if (recorded.find('\0') != std::string::npos || ::stat(recorded.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_dev) != device || static_cast<std::uint64_t>(st.st_ino) != inode) return false;
    *path = recorded;
    return true;
}

}  // namespace KRegCompat
