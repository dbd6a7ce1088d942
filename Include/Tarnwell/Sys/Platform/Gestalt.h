// The system version as the core library asks for it: Gestalt-shaped
// selectors answered from the distribution's os-release file.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnwell {
namespace Platform {

constexpr int32_t kGestaltNoError = 0;
constexpr int32_t kGestaltUndefinedSelector = -5551;

constexpr uint32_t FourCharCode(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// 'sys1', 'sys2', 'sys3': major, minor and bugfix of VERSION_ID; 'sysv' the
// three packed as binary-coded decimal (major in the high byte, minor and
// bugfix one nibble each), or 0x9999 when a part does not fit. Other
// selectors, or a system without a VERSION_ID, answer
// kGestaltUndefinedSelector.
int32_t Gestalt(uint32_t selector, int32_t* response);

struct OsRelease {
    std::string name;       // NAME
    std::string versionId;  // VERSION_ID
    std::string buildId;    // BUILD_ID
    std::string codename;   // VERSION_CODENAME
};

// Reads an os-release file (KEY=value lines, values optionally quoted).
bool ReadOsRelease(const char* path, OsRelease& release);
// /etc/os-release, else /usr/lib/os-release.
bool ReadSystemRelease(OsRelease& release);

// "12" gives 12.0.0, "22.04" 22.4.0; false without a leading number.
bool ParseVersionId(const std::string& versionId, int32_t& major, int32_t& minor, int32_t& bugfix);

}  // namespace Platform
}  // namespace Tarnwell
