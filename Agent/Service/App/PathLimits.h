// The longest paths the Agent keeps, in bytes without the NUL; longer ones
// are cut. Joined paths (a folder and a bundle name, a database path) get the
// long limit.
#pragma once

#include <cstddef>

namespace Agent {

constexpr std::size_t kMaxPathLength = 1023;
constexpr std::size_t kMaxLongPathLength = 2047;

}  // namespace Agent
