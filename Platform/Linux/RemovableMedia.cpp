#include "Tarnwell/Sys/Platform/RemovableMedia.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Tarnwell {
namespace Platform {

namespace {

// 1 or 0 from <folder>/removable, -1 when the folder has no such file.
int ReadRemovableFlag(const std::string& folder) {
    FILE* file = std::fopen((folder + "/removable").c_str(), "re");
    if (!file) return -1;
    int flag = 0;
    int read = std::fscanf(file, "%d", &flag);
    std::fclose(file);
    return read == 1 && flag == 1 ? 1 : 0;
}

}  // namespace

bool IsOnRemovableMedia(const char* path) {
    struct stat info;
    if (!path || ::stat(path, &info) != 0) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(info.st_dev), minor(info.st_dev));
    char resolved[PATH_MAX];
    if (!::realpath(link, resolved)) return false;
    // A partition has no flag of its own: the whole disk above it carries it.
    std::string folder = resolved;
    while (folder.size() > 12 && folder.compare(0, 12, "/sys/devices") == 0) {
        int flag = ReadRemovableFlag(folder);
        if (flag >= 0) return flag == 1;
        folder.erase(folder.rfind('/'));
    }
    return false;
}

}  // namespace Platform
}  // namespace Tarnwell
