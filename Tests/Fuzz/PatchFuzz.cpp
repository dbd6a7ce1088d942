// Fuzz target: any bytes as a binary patch, applied to a fixed base.
#include <cstdint>
#include <vector>

#include "Source/Packages/Util/Patch/Patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> base = [] {
        std::vector<uint8_t> b(4096);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 13);
        return b;
    }();
    for (size_t target : {size_t(0), size_t(1), size_t(4096), size_t(65536)}) {
        std::vector<uint8_t> out(target);
        Tarnwell::Patch::ApplyPatchFromMemory(data, size, out.data(), out.size(), base.data(), base.size());
    }
    if (auto patch = Tarnwell::Patch::OpenPatchFromMemory(data, size)) (void)patch;
    return 0;
}
