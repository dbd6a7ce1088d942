// Applies an archive delta to a base file the way bspatch does (read both,
// apply, write the result) and prints the seconds spent in ApplyBsdiff.
//     bench_patch_apply BASE DELTA RESULT
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "Source/Packages/Util/Patch/Bsdiff.h"
#include "Source/Packages/Util/Patch/PatchFormat.h"

namespace {

// Both inputs are loaded whole into memory, the output buffer is sized from the delta's header,
// and the clock runs around the ApplyBsdiff call alone, so reading and writing files stay out of
// the printed seconds. The exit status is 2 for wrong usage, 1 for a failed read, apply or write,
// and 0 once a time is printed.
bool ReadAll(const char* path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    out->resize(size_t(in.tellg()));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(out->data()), std::streamsize(out->size())));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BASE DELTA RESULT\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> base, delta;
    if (!ReadAll(argv[1], &base) || !ReadAll(argv[2], &delta) || delta.size() < 32) {
        std::fprintf(stderr, "cannot read the base or the delta\n");
        return 1;
    }
    // The new file's size stands at offset 24, in the last eight bytes of the 32-byte bsdiff
    // header. The length check above keeps this read inside the buffer.
    std::vector<uint8_t> result(size_t(Tarnwell::Patch::ReadSignMagnitude32(delta.data() + 24)));
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Tarnwell::Patch::ApplyBsdiff(delta.data(), delta.size(), result.data(), result.size(), base.data(),
                                                 base.size());
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (!ok) {
        std::fprintf(stderr, "the delta does not apply\n");
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.data()), std::streamsize(result.size()));
    // A failed open, write or flush ends here with status 1, so no time is printed for a result
    // that was not written.
    if (!out.flush()) return 1;
    std::printf("%.3f\n", spent.count());
    return 0;
}
