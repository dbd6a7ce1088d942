// Fuzz target: any bytes as a partial file: its trailer and bit field.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"

// Puts the input on disk because the header reader works on an open file handle, then reopens it
// for reading and gives back any bit field that was read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace File = Tarnwell::File;
    using namespace Tarnwell::Storage;
    const char* base = std::getenv("TMPDIR");
    // Built on the first run and kept; the process id keeps fuzz processes running side by side
    // off each other's file.
    static const std::string path =
        std::string(base && *base ? base : "/tmp") + "/partial-fuzz-" + std::to_string(getpid());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    // Closing flushes the buffered bytes, which must happen before the path is opened again for
    // reading.
    std::fclose(out);
    File::FileHandle handle = nullptr;
    if (File::OpenFile(path.c_str(), File::kModeRead, &handle)) {
        Tarnwell::Util::Bitfield* field = nullptr;
        std::uint32_t chunk = 0;
        std::int64_t dataSize = 0;
        std::int32_t version = 0;
        if (ReadPartialFileHeader(handle, &field, &chunk, &dataSize, &version) && field)
            CurrentBitfieldFactory()->Release(field);
        (void)File::CloseFile(handle);  // the target looks for crashes, not for failed closes
    }
    std::remove(path.c_str());
    return 0;
}
