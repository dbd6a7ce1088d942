// The ports of the Agent's local HTTP interface, in the order the Agent
// tries them. Clients know these numbers.
#pragma once

#include <cstdint>

namespace Agent {

constexpr std::uint16_t kServerDefaultPort = 1119;  // never taken from "Agent.dat"
constexpr std::uint16_t kFallbackPort = 1120;
constexpr std::uint16_t kFallbackRangeLowest = 6881;
constexpr std::uint16_t kFallbackRangeHighest = 6999;

}  // namespace Agent
