// Puts every file of a tree into a new archive, stored as they are or
// compressed, and writes the archive back; prints "<files> <seconds>" for the
// whole run.
//   bench_archive_write TREE ARCHIVE stored|compressed
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

// The whole file in one read, as tar reads it: opened relative to its
// folder (no walk of the whole path per file), fstat, read, close.
bool ReadWhole(int folder, const char* name, std::vector<char>* bytes) {
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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

struct Run {
    HKArchive archive;
    uint32_t flags;
    std::vector<char> bytes;
    size_t files = 0;
};

bool AddFile(Run* run, int folder, const char* name, const std::string& path) {
    if (!ReadWhole(folder, name, &run->bytes)) return false;
    HKFile f = nullptr;
    const uint32_t size = uint32_t(run->bytes.size());
    if (!KFileCreateFile(run->archive, path.c_str(), size, run->flags, &f)) return false;
    const bool ok = size == 0 || KFileWriteFile(f, run->bytes.data(), size);
    KFileCloseFile(f);
    run->files += ok;
    return ok;
}

// For a filesystem whose listing gives no types.
int TypeOf(int folder, const char* name) {
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Every regular file below the folder (which the call takes over), in the
// order the folder lists them, as tar walks it; names relative to the tree.
bool AddFolder(Run* run, int folder, const std::string& prefix) {
    DIR* listing = fdopendir(folder);
    if (!listing) {
        close(folder);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ok ? readdir(listing) : nullptr) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const int type = e->d_type != DT_UNKNOWN ? e->d_type : TypeOf(folder, e->d_name);
        if (type == DT_DIR) {
            const int sub = openat(folder, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            ok = sub >= 0 && AddFolder(run, sub, prefix + name + "/");
        } else if (type == DT_REG) {
            ok = AddFile(run, folder, e->d_name, prefix + name);
        }
    }
    closedir(listing);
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
    KvrCreateOptions options = KvrInstallerCreateOptions();
    Run run{0, flags, {}};
    if (!KFileCreateArchiveAtPath(argv[2], 0, 0, &run.archive, &options)) return 1;
    const int tree = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tree < 0 || !AddFolder(&run, tree, "")) return 1;
    if (!KFileCloseArchive(run.archive)) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %.3f\n", run.files, seconds);
    return 0;
}
