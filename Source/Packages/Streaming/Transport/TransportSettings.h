// The process-wide settings of the range transport: the time-out a range
// download starts with, whether downloads run on the caller's thread, and a
// cookie sent with every range request.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnwell::Streaming {

struct TransportSettings {
    std::uint32_t timeoutMs = 10000;
    std::uint8_t synchronous = 0;
    std::string cookieName;
    std::string cookieValue;
};

// Made on first use; lives until exit. No program here changes the
// settings, so range downloads run with the defaults.
TransportSettings& GetTransportSettings();
void SetTransportTimeout(std::uint32_t milliseconds);
// Each text that is given replaces the stored one; null keeps it.
void SetTransportCookie(const char* name, const char* value);

}  // namespace Tarnwell::Streaming
