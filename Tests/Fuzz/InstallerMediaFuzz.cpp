// Fuzz target: the installer's own readers of outside bytes. The first byte
// picks one: a DDS texture whose red-mip tail of the size in the next two
// bytes is cut, an Ogg Vorbis sound decoded to WAV, or the lines of an
// installer patch list.
#include <cstdint>
#include <vector>

#include "Agent/Installer/Media/InstallerOgg.h"
#include "Agent/Installer/Media/RedMip.h"
#include "Agent/Installer/State/InstallerPatchList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t kind = data[0] % 3;
    const uint8_t* body = data + 3;
    const size_t length = size - 3;
    // Any answer will do: the target looks for crashes and leaks.
    if (kind == 0) {
        std::vector<uint8_t> tail(size_t(data[1]) | size_t(data[2]) << 8);
        Agent::Installer::ExtractDDSMipTail(body, length, tail.data(), tail.size());
    } else if (kind == 1) {
        Tarnwell::Util::Buffer wav;
        (void)Agent::Installer::InstallerDecompressOgg(body, length, wav);
    } else {
        Agent::Installer::InstallerPatchTable table;
        (void)table.AddLines(reinterpret_cast<const char*>(body), int(length));
    }
    return 0;
}
