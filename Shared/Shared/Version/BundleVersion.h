// The version of an application bundle, read from its Info.plist:
// "TarnwellFileVersion" as four numbers, else "CFBundleVersion" as one to four.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "Shared/Shared/Version/Quad.h"

namespace Version {

// Sets all four parts to 0, then reads what the bundle gives.
bool ReadBundleInfoVersion(const char* bundlePath, Quad& version);
// The same from the values of an Info.plist already read (into a version
// whose parts are 0).
bool ReadPlistVersion(const std::map<std::string, std::string>& values, Quad& version);
// On failure the number keeps its old value.
bool GetBundleVersion(const char* bundlePath, Quad& version);
bool GetBundleVersion(const std::string& bundlePath, Quad& version);
// Reads into an invalid number; on success copies it to the target when there is one.
bool GetBundleVersion(const char* bundlePath, Quad* version);

}  // namespace Version

// False for a null or empty path.
bool VersionGetBundleQuad(const char* bundlePath, Quad* version);
// "%d.%d.%d.%d" is written whether or not the read succeeded (zeros when
// nothing was read); the buffer needs more than 23 bytes.
bool VersionGetBundleVersionText(const char* bundlePath, char* buffer, size_t size);
// Written only on success; the buffer needs more than 22 bytes.
bool VersionFormatBundleVersion(const char* bundlePath, char* buffer, size_t size);
// The fourth part, written only on success; the buffer needs more than 5 bytes.
bool VersionGetBundleBuildText(const char* bundlePath, char* buffer, size_t size);
