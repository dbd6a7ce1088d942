// A second process for the partial-file tests.
//   fill PATH SIZE       writes chunks in a scattered order, flushing the bit
//                        field after each and printing its index, until killed
//   mark PATH SIZE N     with shared bit fields: reports whether chunk 0 is
//                        present ("saw=0|1"), writes chunk N, prints "written",
//                        and closes cleanly on SIGTERM
//   query PATH SIZE VERSION OFFSET LENGTH
//                        with shared bit fields: prints "available=0|1" for
//                        the range and exits
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"

using namespace Tarnwell::Storage;

namespace {

std::string Pattern(std::int64_t chunk, std::uint32_t length) {
    std::string bytes(length, '\0');
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = char((chunk * 131 + i * 7 + 1) & 0xFF);
    return bytes;
}

std::uint32_t ChunkLength(std::int64_t size, std::int64_t chunk) {
    const std::int64_t rest = size - chunk * kStreamingChunkSize;
    return std::uint32_t(rest < kStreamingChunkSize ? rest : kStreamingChunkSize);
}

int Fill(const char* path, std::int64_t size) {
    PartialFileSettings settings;
    settings.preallocation.spare = 1;
    PartialFile* file = OpenPartialFileOnDisk(path, size, 1, settings);
    if (!file) return 2;
    const std::int64_t chunks = file->ChunkCount();
    // A stride coprime to the count visits every chunk once, out of order.
    for (std::int64_t n = 0;; ++n) {
        const std::int64_t chunk = (n * 7) % chunks;
        const std::string bytes = Pattern(chunk, ChunkLength(size, chunk));
        file->Write(bytes.data(), chunk * kStreamingChunkSize, std::uint32_t(bytes.size()));
        file->FlushDirty();
        std::printf("%lld\n", static_cast<long long>(chunk));
        std::fflush(stdout);
        usleep(200);
    }
}

int Mark(const char* path, std::int64_t size, std::int64_t chunk) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    InstallSharedLocalityFactory();
    PartialFileSettings settings;
    settings.preallocation.spare = 1;
    PartialFile* file = OpenPartialFileOnDisk(path, size, 1, settings);
    if (!file) return 2;
    std::printf("saw=%d\n", file->IsAvailable(0, 1) ? 1 : 0);
    const std::string bytes = Pattern(chunk, ChunkLength(size, chunk));
    file->Write(bytes.data(), chunk * kStreamingChunkSize, std::uint32_t(bytes.size()));
    std::printf("written\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&term, &signal);
    delete file;
    RemoveBitfieldFactory();
    return 0;
}

int Query(const char* path, std::int64_t size, std::int32_t version, std::int64_t offset, std::int64_t length) {
    InstallSharedLocalityFactory();
    PartialFileSettings settings;
    settings.preallocation.spare = 1;
    PartialFile* file = OpenPartialFileOnDisk(path, size, version, settings);
    if (!file) return 2;
    std::printf("available=%d\n", file->IsAvailable(offset, length) ? 1 : 0);
    std::fflush(stdout);
    delete file;
    RemoveBitfieldFactory();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "fill") == 0) return Fill(argv[2], std::atoll(argv[3]));
    if (argc >= 5 && std::strcmp(argv[1], "mark") == 0) return Mark(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
    if (argc >= 7 && std::strcmp(argv[1], "query") == 0)
        return Query(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), std::atoll(argv[5]), std::atoll(argv[6]));
    return 64;
}
