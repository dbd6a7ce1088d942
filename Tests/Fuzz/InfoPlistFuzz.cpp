// Fuzz target: any bytes as a bundle's "Info.plist", its keys and the
// version read from it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Shared/Shared/Version/BundleVersion.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"

namespace {

const std::string& Bundle() {
    static const std::string bundle = [] {
        char pattern[] = "/tmp/info-plist-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        const std::string app = std::string(made) + "/Game.app";
        if (mkdir(app.c_str(), 0700) != 0 || mkdir((app + "/Contents").c_str(), 0700) != 0) std::abort();
        return app;
    }();
    return bundle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen((Bundle() + "/Contents/Info.plist").c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::map<std::string, std::string> values;
    Tarnwell::Platform::ReadPlistValues(Bundle() + "/Contents/Info.plist", &values);
    Tarnwell::Platform::BundleInfo info;
    Tarnwell::Platform::ReadBundleInfo(Bundle(), &info);
    Quad version;
    Version::ReadBundleInfoVersion(Bundle().c_str(), version);
    char text[32];
    VersionGetBundleVersionText(Bundle().c_str(), text, sizeof text);
    VersionGetBundleBuildText(Bundle().c_str(), text, sizeof text);
    return 0;
}
