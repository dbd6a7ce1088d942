// A second process for the crash-recovery tests. It changes an archive
// (deletes "old1", adds "new1" and "new2") and releases it, which stores
// the tables.
//   update PATH K   killed with SIGKILL just before its K-th positioned
//                   write or flush (0: never); prints "writes=N closed=0|1"
//   create PATH K   makes a new archive holding "new1" and "new2", killed
//                   as above
//   limit PATH      the write-back meets a file-size limit at the archive's
//                   current size; prints "closed=0|1"
//   attributes PATH LIMIT
//                   adds "new2", gives every entry a CRC, a time, an MD5
//                   and a patch bit (noise, so nothing compresses), and
//                   releases the archive under a file-size limit of LIMIT
//                   bytes (0: none), logging into PATH's folder; prints
//                   "closed=0|1"
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "RecoveryContent.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Log/Log.h"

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
    KFileCloseUnwritten(f);
    return ok;
}

void LimitFileSize(uint64_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
}

void LimitToCurrentSize(const char* path) {
    struct stat st {};
    stat(path, &st);
    LimitFileSize(uint64_t(st.st_size));
}

void SetEveryAttribute(HKArchive handle) {
    ArchivePtrGuard guard(handle);
    KvrArchive* a = guard.Get();
    std::mt19937_64 noise(7);
    for (uint32_t i = 0; a && i < a->BlockCount(); ++i) {
        uint8_t md5[16];
        for (uint8_t& b : md5) b = uint8_t(noise());
        a->SetEntryCrc(i, uint32_t(noise()) | 1);
        a->SetEntryFileTime(i, noise() | 1);
        a->SetEntryMd5(i, md5);
        a->SetEntryPatchBit(i, noise() & 1);
    }
}

// Releases the archive with every attribute set, under a limit when given.
int ReleaseWithAttributes(const char* path, uint64_t limit) {
    const std::string folder = std::string(path).substr(0, std::string(path).rfind('/') + 1);
    Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, folder.c_str());
    HKArchive a = 0;
    if (!KFileOpenArchive(path, 0, kOpenWritable, &a) || !Put(a, "new2", RecoveryContent::New2())) return 4;
    SetEveryAttribute(a);
    if (limit) LimitFileSize(limit);
    const bool closed = KFileCloseArchive(a);
    Tarnwell::Log::CloseAll();
    std::printf("closed=%d\n", int(closed));
    return 0;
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
    if (mode == "attributes") return ReleaseWithAttributes(path, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0);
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
