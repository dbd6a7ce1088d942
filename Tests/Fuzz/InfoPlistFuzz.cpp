// Fuzz target: any bytes as a bundle's "Info.plist": its top-level values
// and the version read from them.
#include <cstdint>
#include <map>
#include <string>

#include "Shared/Shared/Version/BundleVersion.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, std::string> values;
    if (!Tarnwell::Platform::ParsePlistValues(reinterpret_cast<const char*>(data), size, &values)) return 0;
    Quad version;
    version.SetAll(0);
    Version::ReadPlistVersion(values, version);
    version.ToString();
    return 0;
}
