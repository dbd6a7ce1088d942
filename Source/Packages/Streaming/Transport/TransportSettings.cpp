/*
 * Keeps one settings object in a function static, whose construction is thread-safe, while later
 * reads and writes of its fields take no lock.
 */
#include "Source/Packages/Streaming/Transport/TransportSettings.h"

namespace Tarnwell::Streaming {

TransportSettings& GetTransportSettings() {
    static TransportSettings settings;
    return settings;
}

void SetTransportTimeout(std::uint32_t milliseconds) { GetTransportSettings().timeoutMs = milliseconds; }

void SetTransportCookie(const char* name, const char* value) {
    TransportSettings& settings = GetTransportSettings();
    if (name) settings.cookieName = name;
    if (value) settings.cookieValue = value;
}

}  // namespace Tarnwell::Streaming
