/*
 * Computes the lengths of a streamed archive's partial file and the progress share of an entry
 * made locally. The lengths build on one another, from bit field to whole file to preallocation;
 * the share weighs an entry's bytes by its cost class.
 */
#include "Agent/Installer/Archives/StreamedLayout.h"

#include <strings.h>

#include "Agent/Installer/Targets/RepackTarget.h"

namespace Agent {
namespace Installer {

namespace {

float CostFactor(std::int32_t costClass) {
    switch (costClass) {
        case kCostRawCopy: return 0.2f;
        case kCostRecompress: return 1.5f;
        case kCostZeroFill: return 0.001f;
        default: return 1.0f;
    }
}

}  // namespace

// Rounds up without adding first, so huge sizes cannot wrap: 200000 bytes make 13 chunks and 2
// bytes.
std::uint64_t StreamedBitfieldBytes(std::uint64_t dataSize) {
    const std::uint64_t chunks = dataSize / kStreamedChunkSize + (dataSize % kStreamedChunkSize != 0 ? 1 : 0);
    return chunks / 8 + (chunks % 8 != 0 ? 1 : 0);
}

std::uint64_t StreamedFileLength(std::uint64_t dataSize) {
    return dataSize + StreamedBitfieldBytes(dataSize) + kStreamedTrailerSize;
}

std::uint64_t StreamedPreallocationLength(std::uint64_t dataSize) {
    return dataSize == 0 ? 0 : StreamedFileLength(dataSize) - 1;
}

float ExpectedProgressFraction(std::uint32_t bytes, RepackTarget& target, std::int32_t costClass,
                               const StreamedProgressBasis& basis) {
    // Nothing planned (or no size) has no share to divide; 0 rather than a NaN in the progress bar.
    if (basis.size == 0 || basis.plannedStoredBytes == 0) return 0.0f;
    const float k = CostFactor(costClass);
    const float c = strcasecmp(basis.kvrCopy.c_str(), "true") == 0 && !basis.rebaseline ? 0.2f : 1.5f;
    const float size = static_cast<float>(basis.size);
    const float factor = static_cast<float>(target.GetDurationFactor());
    // The size cancels out: half the planned bytes, copied raw with c 0.2, factor 1 and duration
    // 60, give 5.
    return static_cast<float>(bytes) * k * factor / (size * c * 6.0f) * basis.installDuration *
           (size / static_cast<float>(basis.plannedStoredBytes));
}

}  // namespace Installer
}  // namespace Agent
