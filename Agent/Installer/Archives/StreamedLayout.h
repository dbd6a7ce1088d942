// The arithmetic of a streamed archive target: how long its partial file is
// (data, one bit per 16 KiB chunk, the 24-byte trailer), the cost classes
// of making an entry locally, and what share of the operation's progress
// one planned entry is worth.
#pragma once

#include <cstdint>
#include <string>

namespace Agent {
namespace Installer {

class RepackTarget;

constexpr std::uint64_t kStreamedChunkSize = 16384;
constexpr std::uint64_t kStreamedTrailerSize = 24;

// Bytes of the availability bit field for `dataSize` bytes of data.
std::uint64_t StreamedBitfieldBytes(std::uint64_t dataSize);
// The partial file's whole length: data, bit field and trailer.
std::uint64_t StreamedFileLength(std::uint64_t dataSize);
// What is preallocated before the trailer is written: one byte short of the
// whole length (the trailer's write adds it); 0 for no data.
std::uint64_t StreamedPreallocationLength(std::uint64_t dataSize);

// How expensive it is to make an entry locally.
enum CostClass : std::int32_t {
    kCostRawCopy = 1,
    kCostRecompress = 2,
    kCostZeroFill = 3,
    kCostPatchOnly = 4,
    kCostMarkPresent = 5,
    kCostRedMip = 7,
};

// The operation's figures the progress share is taken from.
struct StreamedProgressBasis {
    std::string kvrCopy;  // "true" (any case): blocks are copied raw
    bool rebaseline = false;
    std::uint64_t size = 0;  // the operation's data size
    std::uint64_t plannedStoredBytes = 0;
    float installDuration = 0.0f;  // the operation's progress weight
};

// The share of the operation's progress weight that `bytes` of one planned
// entry of `costClass` are worth when written into `target`.
float ExpectedProgressFraction(std::uint32_t bytes, RepackTarget& target, std::int32_t costClass,
                               const StreamedProgressBasis& basis);

}  // namespace Installer
}  // namespace Agent
