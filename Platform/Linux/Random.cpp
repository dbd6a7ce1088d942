/*
 * Fills a buffer from the kernel's random source; on false it may be partly filled.
 */
#include "Tarnwell/Sys/Platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace Tarnwell {
namespace Platform {

bool FillRandom(void* out, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        ssize_t got = getrandom(bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        // getrandom may give fewer bytes than asked, so the next round continues after them.
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace Platform
}  // namespace Tarnwell
