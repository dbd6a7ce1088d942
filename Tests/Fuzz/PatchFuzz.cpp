// Fuzz target: any bytes as a binary patch: read in every form, its base
// checked and its digests read, and applied to a fixed base for a few result
// sizes and the one the patch names.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Source/Packages/Util/Patch/Patch.h"
#include "Source/Packages/Util/Patch/PatchChunks.h"

namespace {

// The largest result size taken from a patch: the seeds' results are a few KiB.
constexpr uint32_t kMaxResult = 1u << 20;

const std::vector<uint8_t>& Base() {
    static const std::vector<uint8_t> base = [] {
        std::vector<uint8_t> b(4096);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 13);
        return b;
    }();
    return base;
}

void ReadDigests(const uint8_t* data, size_t size) {
    uint32_t baseSize = 0, resultSize = 0;
    Tarnwell::Patch::ReadPatchSizes(data, size, &baseSize, &resultSize);
    Tarnwell::Patch::PatchDigests digests{};
    Tarnwell::Patch::ReadPatchDigests(data, size, &digests);
    auto source = [data, size](uint64_t offset, void* destination, uint32_t count) {
        if (offset > size || size - offset < count) return false;
        std::memcpy(destination, data + offset, count);
        return true;
    };
    Tarnwell::Patch::PatchDigests probed{};
    Tarnwell::Patch::ProbePatchDigests(source, &probed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& base = Base();
    ReadDigests(data, size);
    auto patch = Tarnwell::Patch::OpenPatchFromMemory(data, size);
    if (!patch) return 0;
    std::string error;
    patch->VerifyBase(base.data(), base.size(), &error);
    size_t transformLength = 0;
    patch->GetTransformData(&transformLength);
    patch->GetBaseSize();
    patch->GetTransformType();
    patch->GetHeaderSize();
    const size_t named = std::min(patch->GetResultSize(), kMaxResult);
    for (size_t target : {size_t(0), size_t(1), size_t(4096), named}) {
        std::vector<uint8_t> out(target);
        patch->Apply(base.data(), base.size(), out.data(), out.size());
    }
    return 0;
}
