/*
 * Finds a hardware address for the machine and the total size of the volume that holds a path.
 * PrimaryEthernetAddress prefers the interface that carries the default route and falls back to
 * device-backed interfaces in name order. VolumeTotalBytes resolves the path and asks the file
 * system. Both read the system's current state on each call.
 */
#include "Tarnwell/Sys/Platform/MachineFacts.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Tarnwell {
namespace Platform {

namespace {

const char* const kNetFolder = "/sys/class/net/";

// A file that cannot be read gives an empty line, which the callers' checks then refuse.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The interface of the first default route (destination 0) in the kernel's
// routing table, empty when there is none.
std::string DefaultRouteInterface() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column names
    for (int rows = 0; rows < 4096 && std::getline(in, line); ++rows) {
        std::istringstream fields(line);
        std::string name, destination;
        // The kernel prints the destination as eight hex digits, so the default route can be
        // matched as text.
        if (fields >> name >> destination && destination == "00000000") return name;
    }
    return std::string();
}

// "aa:bb:cc:dd:ee:ff" of an Ethernet interface (type 1) with a non-zero address.
bool InterfaceAddress(const std::string& name, uint8_t address[6]) {
    // The name becomes part of a path, so one with a slash is refused; it could lead out of the
    // folder. An empty name is what DefaultRouteInterface gives when there is no route.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    if (ReadLine(kNetFolder + name + "/type") != "1") return false;
    unsigned int b[6];
    const std::string text = ReadLine(kNetFolder + name + "/address");
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    unsigned int any = 0;
    for (int i = 0; i < 6; ++i) any |= b[i];
    if (any == 0) return false;
    // Copied after the checks, so a failed try leaves the caller's array untouched for the next
    // interface.
    for (int i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// Interfaces backed by a device (not loopback, bridges or tunnels), by name.
std::vector<std::string> PhysicalInterfaces() {
    std::vector<std::string> names;
    DIR* folder = opendir(kNetFolder);
    if (!folder) return names;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        struct stat info;
        if (stat((kNetFolder + name + "/device").c_str(), &info) == 0) names.push_back(name);
        if (names.size() >= 256) break;
    }
    closedir(folder);
    // readdir gives no fixed order. Sorting makes the fallback pick the same interface as long as
    // the set stays the same.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool PrimaryEthernetAddress(uint8_t address[6]) {
    if (InterfaceAddress(DefaultRouteInterface(), address)) return true;
    for (const std::string& name : PhysicalInterfaces())
        if (InterfaceAddress(name, address)) return true;
    return false;
}

// Zero stands for failure: a null path, one that does not resolve, or a file system that gives no
// answer.
int64_t VolumeTotalBytes(const char* path) {
    if (!path) return 0;
    char* resolved = realpath(path, nullptr);
    if (!resolved) return 0;
    std::string current = resolved;
    std::free(resolved);
    for (;;) {
        struct statvfs info;
        if (statvfs(current.c_str(), &info) == 0)
            return static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
        // The path can vanish after realpath has resolved it. The parent is then asked instead,
        // "/a/b" leading to "/a" and then "/"; other errors end the search.
        if (errno != ENOENT && errno != ENOTDIR) return 0;
        const size_t slash = current.find_last_of('/');
        if (slash == std::string::npos || current == "/") return 0;
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
}

}  // namespace Platform
}  // namespace Tarnwell
