// The version of an application bundle, read from its Info.plist:
// "TarnwellFileVersion" as four numbers, else "CFBundleVersion" as one to four.
#pragma once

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
