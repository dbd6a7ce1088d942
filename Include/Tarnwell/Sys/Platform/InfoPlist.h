// Reads the top-level keys of a bundle's XML Info.plist.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace Tarnwell {
namespace Platform {

struct BundleInfo {
    std::string executable;   // CFBundleExecutable
    std::string identifier;   // CFBundleIdentifier
    std::string version;      // CFBundleVersion
    std::string fileVersion;  // TarnwellFileVersion
};

// The values of the top-level dictionary: strings, numbers, and booleans as
// "true" / "false". Nested dictionaries and arrays are skipped. False when the
// file is missing, too large or not a well-formed property list.
bool ReadPlistValues(const std::string& path, std::map<std::string, std::string>* values);
// The same over the bytes of a property list.
bool ParsePlistValues(const char* bytes, std::size_t size, std::map<std::string, std::string>* values);
bool ReadBundleInfo(const std::string& bundlePath, BundleInfo* info);
// bundle/Contents/MacOS/<CFBundleExecutable>; "" when the plist names none.
std::string BundleExecutable(const std::string& bundlePath);

}  // namespace Platform
}  // namespace Tarnwell
