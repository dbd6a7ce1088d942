/*
 * Cuts the smallest mip levels out of a DDS texture, for one face or all six of a cube map. The
 * source header gives the size of each level, and the destination size alone decides how many
 * levels are kept. A rewritten header goes first, then the end of each face's mip chain. All
 * checks come before the first write, so a refusal leaves the destination untouched.
 */
#include "Agent/Installer/Media/RedMip.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::size_t kHeaderSize = 128;
// Also keeps the shift in WriteHeader at 31 or less, since at least one level is kept.
constexpr std::uint32_t kMaxMips = 32;
constexpr std::uint32_t kFlagPitch = 0x8;
constexpr std::uint32_t kFlagLinearSize = 0x80000;
constexpr std::uint32_t kCubeMap = 0x200;
constexpr std::uint32_t kFourCCOnly = 4;

using Wide = unsigned __int128;  // level sizes of hostile headers never wrap

std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void Write32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Zero passes too, but its levels then have size 0 and FindTail finds no match.
bool IsPowerOfTwo(std::uint32_t x) { return (x & (x - 1)) == 0; }

// Bytes of one w x h level; 0 with `ok` false for a format it cannot size.
struct LevelRule {
    bool compressed = false;
    std::uint32_t unit = 0;  // bytes per 4x4 block, or per pixel

    bool Read(const std::uint8_t* header) {
        if (Read32(header + 80) == kFourCCOnly) {
            compressed = true;
            const std::uint8_t* code = header + 84;
            if (std::memcmp(code, "DXT1", 4) == 0) unit = 8;
            else if (std::memcmp(code, "DXT3", 4) == 0 || std::memcmp(code, "DXT5", 4) == 0) unit = 16;
            return unit != 0;
        }
        // 32 bits per pixel give 4 bytes; a count below 8 gives 0 and the format is refused.
        unit = Read32(header + 88) / 8;
        return unit != 0;
    }
    Wide Size(std::uint32_t w, std::uint32_t h) const {
        if (!compressed) return Wide(w) * h * unit;
        // Rounds both sides up to whole 4x4 blocks: a 5x3 DXT1 level counts as 8x4, so 32 * 8 / 16
        // = 16 bytes.
        return Wide((std::uint64_t(w) + 3) & ~std::uint64_t(3)) * ((std::uint64_t(h) + 3) & ~std::uint64_t(3)) * unit /
               16;
    }
};

// The k smallest levels of each face whose sizes, with the header, make the
// wanted size; 0 when no count does.
std::uint32_t FindTail(const std::vector<Wide>& levels, std::uint32_t faces, std::size_t wanted) {
    // Walks from the smallest level up. A 4x4 DXT1 texture with 3 levels of 8 bytes gives 136, 144
    // and 152, so 144 returns 2, while 140 is passed over and returns 0.
    Wide sum = kHeaderSize;
    for (std::size_t i = levels.size(); i-- > 0;) {
        sum += Wide(faces) * levels[i];
        if (sum == wanted) return std::uint32_t(levels.size() - i);
        if (sum > wanted) return 0;
    }
    return 0;
}

void WriteHeader(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t mips, std::uint32_t k) {
    std::memcpy(destination, source, kHeaderSize);
    std::memcpy(destination, "DDS ", 4);
    Write32(destination + 4, 124);
    // Number of large levels dropped: 9 levels with 7 kept shift by 2, so a width of 256 becomes
    // 64.
    const std::uint32_t shift = mips - k;
    const std::uint32_t flags = Read32(source + 8);
    std::uint32_t height = Read32(source + 12) >> shift;
    std::uint32_t width = Read32(source + 16) >> shift;
    Write32(destination + 12, height);
    Write32(destination + 16, width);
    if (flags & kFlagLinearSize) Write32(destination + 20, width * height);
    else if (flags & kFlagPitch) Write32(destination + 20, Read32(source + 20) >> shift);
    Write32(destination + 28, k);
    // The shorter side of a long texture can shift down to 0, but a level is at least 1 pixel wide
    // and high.
    if (height == 0) Write32(destination + 12, 1);
    if (width == 0) Write32(destination + 16, 1);
}

}  // namespace

bool ExtractDDSMipTail(const std::uint8_t* source, std::size_t sourceSize, std::uint8_t* destination,
                       std::size_t destinationSize) {
    if (source == nullptr || destination == nullptr || destinationSize <= kHeaderSize || sourceSize < kHeaderSize) {
        return false;
    }
    if (std::memcmp(source, "DDS ", 4) != 0 || Read32(source + 4) != 124) return false;
    const std::uint32_t faces = (Read32(source + 112) & kCubeMap) ? 6 : 1;
    LevelRule rule;
    if (!rule.Read(source)) return false;
    std::uint32_t height = Read32(source + 12), width = Read32(source + 16);
    const std::uint32_t mips = Read32(source + 28);
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height) || mips == 0 || mips > kMaxMips) return false;
    std::vector<Wide> levels;
    Wide total = 0;
    for (std::uint32_t i = 0; i < mips; ++i) {
        levels.push_back(rule.Size(width, height));
        total += levels.back();
        if (width > 1) width /= 2;
        if (height > 1) height /= 2;
    }
    // Requires the full chain of every face, which keeps the copies below inside the source.
    if (Wide(sourceSize) < kHeaderSize + Wide(faces) * total) return false;
    const std::uint32_t k = FindTail(levels, faces, destinationSize);
    if (k == 0) return false;
    WriteHeader(source, destination, mips, k);
    // Divides evenly, because FindTail matched the header plus a whole number of bytes per face.
    const std::size_t length = (destinationSize - kHeaderSize) / faces;
    const std::size_t chain = static_cast<std::size_t>(total);
    for (std::uint32_t f = 0; f < faces; ++f) {
        // The tail is the end of each face's chain: with a chain of 24 bytes and a length of 16,
        // face 0 is copied from offset 136 and face 1 from 160.
        std::memcpy(destination + kHeaderSize + f * length, source + kHeaderSize + f * chain + chain - length, length);
    }
    return true;
}

}  // namespace Installer
}  // namespace Agent
