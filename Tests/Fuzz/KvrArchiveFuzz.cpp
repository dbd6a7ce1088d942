// Fuzz target: any bytes as an archive file, opened the ways the open flags
// allow (header first or found, the last of several, packed tables, tables
// loaded at once, raw patches), every listed file read whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

constexpr uint32_t kFlagSets[] = {0, 0x8, 0x20, 0x400, 0x800, 0x2000, 0x408 | 0x800};
constexpr int64_t kMaxRead = 1 << 20;
constexpr uint32_t kOpenRawPatchFile = 0x2000;

void ReadEveryFile(HKArchive archive) {
    HKEnumerator e = nullptr;
    if (!KFileOpenArchiveEnumerator(archive, "", kEnumRecursive | kEnumFiles, &e)) return;
    char name[1024];
    std::vector<uint8_t> buffer;
    for (int n = 0; n < 256 && KFileEnumeratorNext(e, name, sizeof name) == kEnumFile; ++n) {
        HKFile f = nullptr;
        if (!KFileOpenFileInArchive(archive, name, 0, &f)) continue;
        const int64_t size = KFileGetFileSize(f);
        if (size > 0 && size <= kMaxRead) {
            buffer.resize(size_t(size));
            uint32_t got = 0;
            (void)KFileReadFile(f, buffer.data(), uint32_t(size), &got);
        }
        KFileCloseUnwritten(f);
        // Raw, as the digest check opens patch files.
        if (KFileOpenFileEx(archive, name, nullptr, kOpenRawPatchFile, &f, nullptr, -1)) KFileCloseUnwritten(f);
    }
    (void)KFileCloseArchiveEnumerator(e);
}

std::string TempPath() {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/kvr-fuzz-" + std::to_string(getpid()) + ".kvr";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = TempPath();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    for (uint32_t flags : kFlagSets) {
        HKArchive archive = 0;
        if (!KFileOpenArchive(path.c_str(), 0, flags, &archive)) continue;
        ReadEveryFile(archive);
        (void)KFileCloseArchive(archive);
    }
    std::remove(path.c_str());
    return 0;
}
