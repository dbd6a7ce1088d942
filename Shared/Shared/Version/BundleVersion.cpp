/*
 * Reads a bundle's version from its Info.plist as four numbers. The plist becomes a map of values,
 * in which the file version is tried before the bundle version. The GetBundleVersion forms share
 * that one reading and hand on its result only on success.
 */
#include "Shared/Shared/Version/BundleVersion.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "Tarnwell/Sys/Platform/InfoPlist.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Version {

namespace {

constexpr size_t kPathLimit = 1024;

// Gives the count of parts filled, left to right, or a negative EOF for empty text; parts not
// reached keep their value.
int ScanParts(const std::string& text, Quad& version) {
    return std::sscanf(text.c_str(), "%d.%d.%d.%d", &version.Part(0), &version.Part(1), &version.Part(2),
                       &version.Part(3));
}

}  // namespace

bool ReadBundleInfoVersion(const char* bundlePath, Quad& version) {
    version.SetAll(0);
    if (!bundlePath) return false;
    std::string path(bundlePath, strnlen(bundlePath, kPathLimit - 1));
    Tarnwell::String::ToForwardSlashes(path);
    std::map<std::string, std::string> values;
    if (path.empty() || !Tarnwell::Platform::ReadPlistValues(path + "/Contents/Info.plist", &values)) return false;
    return ReadPlistVersion(values, version);
}

bool ReadPlistVersion(const std::map<std::string, std::string>& values, Quad& version) {
    auto fileVersion = values.find("TarnwellFileVersion");
    if (fileVersion != values.end() && ScanParts(fileVersion->second, version) == 4) return true;
    auto bundleVersion = values.find("CFBundleVersion");
    if (bundleVersion == values.end()) return false;
    // With no file version, "1.2" fills two parts and the caller's zeros stay: 1.2.0.0.
    return ScanParts(bundleVersion->second, version) >= 1;
}

bool GetBundleVersion(const char* bundlePath, Quad& version) {
    // A local takes the reading, since ReadBundleInfoVersion zeroes its target before it can fail.
    Quad read;
    if (!ReadBundleInfoVersion(bundlePath, read)) return false;
    version = read;
    return true;
}

bool GetBundleVersion(const std::string& bundlePath, Quad& version) {
    return GetBundleVersion(bundlePath.c_str(), version);
}

bool GetBundleVersion(const char* bundlePath, Quad* version) {
    Quad read;
    if (!GetBundleVersion(bundlePath, read)) return false;
    read.CopyTo(version);
    return true;
}

}  // namespace Version
