// A second process for the crash-recovery tests. It changes an archive
// (deletes "old1", adds "new1" and "new2") and releases it, which stores
// the tables.
//   update PATH K   killed with SIGKILL just before its K-th positioned
//                   write or flush (0: never); prints "writes=N closed=0|1"
//   create PATH K   makes a new archive holding "new1" and "new2", killed
//                   as above
//   limit PATH      the write-back meets a file-size limit at the archive's
//                   current size; prints "closed=0|1"
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RecoveryContent.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

long gWrites = 0;
long gKillAt = 0;

void CountStep() {
    if (++gWrites == gKillAt) raise(SIGKILL);
}

ssize_t CountedWrite(int fd, const void* buffer, size_t count, off_t offset) {
    CountStep();
    return ssize_t(syscall(SYS_pwrite64, fd, buffer, count, offset));
}

bool Put(HKArchive a, const char* name, const std::vector<uint8_t>& b) {
    HKFile f = nullptr;
    if (!KFileCreateFile(a, name, uint32_t(b.size()), kCreateCompressed, &f)) return false;
    bool ok = true;
    for (size_t at = 0; at < b.size() && ok; at += 25000)
        ok = KFileWriteFile(f, b.data() + at, uint32_t(std::min<size_t>(25000, b.size() - at)));
    KFileCloseFile(f);
    return ok;
}

void LimitToCurrentSize(const char* path) {
    struct stat st {};
    stat(path, &st);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{rlim_t(st.st_size), rlim_t(st.st_size)};
    setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace

// Positioned writes of this process (the library's included) come here.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return CountedWrite(fd, buffer, count, offset);
}
extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    return CountedWrite(fd, buffer, count, offset);
}
// A flush is a step too, so that a kill can fall after the header's write.
extern "C" int fsync(int fd) {
    CountStep();
    return int(syscall(SYS_fsync, fd));
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const char* path = argv[2];
    if (mode != "limit" && argc > 3) gKillAt = std::atol(argv[3]);
    HKArchive a = 0;
    if (mode == "create") {
        if (!KFileCreateArchiveAtPath(path, 0, 0, &a, nullptr)) return 3;
    } else if (!KFileOpenArchive(path, 0, kOpenWritable, &a) || KFileDeleteFile(a, "old1", 0) != 1) {
        return 4;
    }
    if (!Put(a, "new1", RecoveryContent::New1()) || !Put(a, "new2", RecoveryContent::New2())) return 5;
    if (mode == "limit") LimitToCurrentSize(path);
    const bool closed = KFileCloseArchive(a);
    std::printf("writes=%ld closed=%d\n", gWrites, int(closed));
    return 0;
}
