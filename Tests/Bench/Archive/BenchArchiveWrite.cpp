// Puts every file of a tree into a new archive, stored as they are or
// compressed, and writes the archive back; prints "<files> <seconds>" for the
// whole run.
//   bench_archive_write TREE ARCHIVE stored|compressed
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"

namespace fs = std::filesystem;

// The whole file in one read, as tar reads it: open, fstat, read, close.
bool ReadWhole(const char* path, std::vector<char>* bytes) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        bytes->resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
            ok = n > 0;
            if (ok) done += size_t(n);
        }
    }
    close(fd);
    return ok;
}

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[3] : "";
    if (mode != "stored" && mode != "compressed") {
        std::fprintf(stderr, "usage: bench_archive_write TREE ARCHIVE stored|compressed\n");
        return 2;
    }
    const uint32_t flags = mode == "compressed" ? kCreateCompressed : 0;
    const auto start = std::chrono::steady_clock::now();
    const fs::path tree = argv[1];
    std::string root = tree.string();
    if (root.back() != '/') root += '/';
    KvrCreateOptions options = KvrInstallerCreateOptions();
    HKArchive a = 0;
    if (!KFileCreateArchiveAtPath(argv[2], 0, 0, &a, &options)) return 1;
    size_t files = 0;
    std::vector<char> bytes;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file()) continue;
        if (!ReadWhole(entry.path().c_str(), &bytes)) return 1;
        const std::string name = entry.path().string().substr(root.size());
        HKFile f = nullptr;
        if (!KFileCreateFile(a, name.c_str(), uint32_t(bytes.size()), flags, &f)) return 1;
        const bool ok = bytes.empty() || KFileWriteFile(f, bytes.data(), uint32_t(bytes.size()));
        KFileCloseFile(f);
        if (!ok) return 1;
        ++files;
    }
    if (!KFileCloseArchive(a)) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %.3f\n", files, seconds);
    return 0;
}
