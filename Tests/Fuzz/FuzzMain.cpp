// Replays a fuzz target over files and folders of inputs, for builds without
// libFuzzer: every CTest run feeds each target its seeds and reproducers, so
// a target that stops building or a reproducer that fails again is seen.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Inputs larger than this are no fuzz inputs.
constexpr size_t kMaxInput = 16u << 20;

int RunFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return 1;
    if (bytes.size() > kMaxInput) return 1;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int Run(const std::string& path, int* count) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 1;
    if (!S_ISDIR(st.st_mode)) {
        ++*count;
        return RunFile(path);
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) return 1;
    int failed = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") failed |= Run(path + "/" + name, count);
    }
    closedir(dir);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0, failed = 0;
    for (int i = 1; i < argc; ++i) failed |= Run(argv[i], &count);
    std::printf("%d inputs\n", count);
    return failed || count == 0 ? 1 : 0;
}
