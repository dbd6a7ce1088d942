// The images loaded into the process (program, shared libraries), read from
// the dynamic loader's list: where each is mapped, its executable segment and
// its GNU build id.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Platform {

struct ModuleInfo {
    std::uint64_t loadAddress;  // where the ELF header is mapped
    std::uint64_t bias;         // added to the file's addresses
    std::uint64_t lowAddress;   // lowest and highest mapped address of the image
    std::uint64_t highAddress;
    std::uint64_t textSize;  // size of the executable segments
    char path[256];
    std::uint8_t buildId[16];  // first 16 bytes of the build id; zero when none
};

// Fills up to room records in the loader's order; answers the number stored.
int ListModules(ModuleInfo* modules, int room);

// The image whose mapped segments hold the address.
bool FindModule(std::uint64_t address, ModuleInfo* module);

}  // namespace Platform
}  // namespace Tarnwell
