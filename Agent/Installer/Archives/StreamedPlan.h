// The records a streamed archive target is laid out with: every entry of the
// new archive by its data offset (kept, planned, streamed later, or a
// boundary marker), the plan of how each plannable entry is made from local
// data, and the entries of an old file that may stay where they are.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Agent/Installer/Pipeline/CopyChains.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

using EntryDigest = std::array<std::uint8_t, 16>;

enum LayoutEntryKind : std::int32_t {
    LayoutPlanned = 1,    // made by a plan record, or already present
    LayoutBoundary = 3,   // zero-length: the end of the last entry or of the header
    LayoutKept = 5,       // kept in place from the old file
    LayoutUnplanned = 6,  // no local source; streamed later
};

struct LayoutEntry {
    std::uint64_t layoutLength = 0;
    std::int32_t layoutKind = LayoutUnplanned;
};

struct PlanRecord {
    EntryDigest planMD5{};
    std::string planName;
    std::uint64_t planOffset = 0;
    std::uint64_t planFileSize = 0;
    std::uint64_t planStoredSize = 0;
    std::uint64_t planGap = 0;
    ChainBuilder planBuilder = nullptr;
    HKArchive planSourceArchive = 0;
    std::int32_t planCostClass = 0;
    std::vector<std::string> planInputs;
    std::vector<std::uint16_t> planChannels;
    std::vector<EntryDigest> planInputMD5s;
    std::vector<std::uint32_t> planBlockHints;
};

struct KeptCandidate {
    EntryDigest keptMD5{};
    std::uint64_t keptStoredSize = 0;
    bool matched = false;
};

using StreamedLayoutMap = std::map<std::uint64_t, LayoutEntry>;
using StreamedPlanMap = std::map<std::uint64_t, PlanRecord>;
using KeptCandidateMap = std::map<std::uint64_t, KeptCandidate>;

}  // namespace Installer
}  // namespace Agent
