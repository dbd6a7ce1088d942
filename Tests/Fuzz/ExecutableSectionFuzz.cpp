// libFuzzer target: any bytes as an executable whose component section is
// looked up. Built and run by Tests/Fuzz/run.sh.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Shared/Shared/Version/MachOSection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    std::string text;
    Version::ReadMachOSection(text, file, "__TEXT", "TARNWELLCOMPONENT");
    std::fclose(file);
    return 0;
}
