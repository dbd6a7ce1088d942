/*
 * Answers system version queries from the os-release file. Gestalt reads the file anew on each
 * call that has a response pointer, splits VERSION_ID into three numbers with ParseVersionId and
 * returns the part, or the packed form, that the selector asks for. No result is cached, and a
 * file or version that cannot be read gives the same error as an unknown selector.
 */
#include "Tarnwell/Sys/Platform/Gestalt.h"

#include <cstdlib>
#include <fstream>

namespace Tarnwell {
namespace Platform {

namespace {

// Quotes are removed when the same mark stands at both ends; the size test keeps a lone quote from
// being taken as a pair. Backslash escapes inside are kept as they are.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Versions that binary-coded decimal cannot hold exactly answer 0x9999,
// which tells callers to ask for the three parts one by one.
int32_t PackedVersion(int32_t major, int32_t minor, int32_t bugfix) {
    if (major > 99 || minor > 9 || bugfix > 9) return 0x9999;
    // Each decimal digit takes four bits, the major version two of them: 22.4.0 becomes 0x2240.
    return ((major / 10) << 12) | ((major % 10) << 8) | (minor << 4) | bugfix;
}

}  // namespace

bool ReadOsRelease(const char* path, OsRelease& release) {
    std::ifstream file(path);
    if (!file) return false;
    // Values from an earlier read must not survive for keys this file lacks. If the file cannot be
    // opened, `release` stays untouched.
    release = OsRelease();
    std::string line;
    while (std::getline(file, line)) {
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string value = Unquote(line.substr(equals + 1));
        if (key == "NAME") release.name = value;
        else if (key == "VERSION_ID") release.versionId = value;
        else if (key == "BUILD_ID") release.buildId = value;
        else if (key == "VERSION_CODENAME") release.codename = value;
    }
    return true;
}

// The second path is tried when the first cannot be opened, not when it lacks a key.
bool ReadSystemRelease(OsRelease& release) {
    return ReadOsRelease("/etc/os-release", release) || ReadOsRelease("/usr/lib/os-release", release);
}

// Missing parts count as 0: "12" gives 12, 0, 0 and "3.18.4" gives 3, 18, 4. Text after the
// numbers is ignored, but a version that does not start with a digit fails and leaves the outputs
// alone.
bool ParseVersionId(const std::string& versionId, int32_t& major, int32_t& minor, int32_t& bugfix) {
    int32_t parts[3] = {0, 0, 0};
    const char* cursor = versionId.c_str();
    for (int i = 0; i < 3; ++i) {
        if (*cursor < '0' || *cursor > '9') {
            if (i == 0) return false;
            break;
        }
        char* end = nullptr;
        long part = std::strtol(cursor, &end, 10);
        // strtol saturates at the largest long, so a huge number ends up as the largest int32_t.
        parts[i] = part > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(part);
        cursor = end;
        if (*cursor != '.') break;
        ++cursor;
    }
    major = parts[0];
    minor = parts[1];
    bugfix = parts[2];
    return true;
}

// *response is written on success alone.
int32_t Gestalt(uint32_t selector, int32_t* response) {
    if (!response) return kGestaltUndefinedSelector;
    OsRelease release;
    int32_t major = 0, minor = 0, bugfix = 0;
    if (!ReadSystemRelease(release) || !ParseVersionId(release.versionId, major, minor, bugfix))
        return kGestaltUndefinedSelector;

    if (selector == FourCharCode("sys1")) *response = major;
    else if (selector == FourCharCode("sys2")) *response = minor;
    else if (selector == FourCharCode("sys3")) *response = bugfix;
    else if (selector == FourCharCode("sysv")) *response = PackedVersion(major, minor, bugfix);
    else return kGestaltUndefinedSelector;
    return kGestaltNoError;
}

}  // namespace Platform
}  // namespace Tarnwell
