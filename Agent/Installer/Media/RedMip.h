// Cutting the smallest mip levels of a DDS texture into a file of its own
// (a "red mip" file): the levels whose sizes add up to exactly the wanted
// size, behind a header that describes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Agent {
namespace Installer {

// True when the destination was filled with a DDS file of exactly its size.
bool ExtractDDSMipTail(const std::uint8_t* source, std::size_t sourceSize, std::uint8_t* destination,
                       std::size_t destinationSize);

}  // namespace Installer
}  // namespace Agent
