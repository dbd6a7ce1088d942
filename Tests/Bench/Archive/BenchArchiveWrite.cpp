// Puts every file of a tree into a new archive, stored as they are or
// compressed, and writes the archive back; prints "<files> <seconds>" for the
// whole run. The files go in the order the tree lists them, as tar walks it,
// read and digested ahead by the archive filler's workers.
//   bench_archive_write TREE ARCHIVE stored|compressed
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/ArchiveFiller.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using System_Kivra::ArchiveFiller;

// Readers beside the writing thread: three keep it busy (six take about a
// tenth off the wall time at 200,000 files, for more threads).
constexpr uint32_t kWorkers = 3;

// For a filesystem whose listing gives no types.
int TypeOf(int folder, const char* name) {
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Every regular file below the folder (which the call takes over), in the
// order the folder lists them, as tar walks it; names relative to the tree.
bool AddFolder(ArchiveFiller* filler, int folder, const std::string& tree, const std::string& prefix) {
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
            ok = sub >= 0 && AddFolder(filler, sub, tree, prefix + name + "/");
        } else if (type == DT_REG) {
            ok = filler->Add(tree + prefix + name, prefix + name);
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
    HKArchive archive = 0;
    if (!KFileCreateArchiveAtPath(argv[2], 0, 0, &archive, &options)) return 1;
    size_t files = 0;
    {
        ArchiveFiller filler(archive, flags, kWorkers);
        const int tree = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tree < 0 || !AddFolder(&filler, tree, std::string(argv[1]) + "/", "") || !filler.Finish()) return 1;
        files = filler.Appended();
    }
    if (!KFileCloseArchive(archive)) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %.3f\n", files, seconds);
    return 0;
}
