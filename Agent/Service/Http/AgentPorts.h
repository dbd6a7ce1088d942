// The ports of the Agent's local HTTP interface, in the order the Agent
// tries them. Clients know these numbers.
#pragma once

#include <cstdint>

namespace Agent {

// The BitTorrent ports a download listens on unless its configuration
// says otherwise.
constexpr std::uint16_t kBitTorrentPortLowest = 6881;
constexpr std::uint16_t kBitTorrentPortHighest = 6999;

constexpr std::uint16_t kServerDefaultPort = 1119;  // never taken from "Agent.dat"
constexpr std::uint16_t kFallbackPort = 1120;
// Last, the server tries the BitTorrent range.
constexpr std::uint16_t kFallbackRangeLowest = kBitTorrentPortLowest;
constexpr std::uint16_t kFallbackRangeHighest = kBitTorrentPortHighest;

}  // namespace Agent
