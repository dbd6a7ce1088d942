// The process's own command line and the launch-arguments property list
// by which a launching program may leave arguments for the one it starts.
#include "Tarnwell/Sys/Process/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/Platform/FileIO.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"

namespace Tarnwell {
namespace Process {

namespace {

constexpr char kArgumentsFileFormat[] = "%s/com.tarnwell.core.arguments-%08X%08X.plist";
constexpr char kFinderSerialPrefix[] = "-psn_";

}  // namespace

void ArgumentList::Add(const char* text) {
    offsets.push_back(buffer.size());
    buffer.insert(buffer.end(), text, text + std::strlen(text) + 1);
}

bool GetCommandLine(ArgumentList* out) {
    if (!out) return false;
    FILE* file = std::fopen("/proc/self/cmdline", "re");
    if (!file) return false;
    std::string all;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) all.append(chunk, n);
    std::fclose(file);
    for (std::size_t begin = 0; begin < all.size();) {
        std::size_t end = all.find('\0', begin);
        if (end == std::string::npos) end = all.size();
        std::string argument = all.substr(begin, end - begin);
        if (argument.compare(0, sizeof kFinderSerialPrefix - 1, kFinderSerialPrefix) != 0) out->Add(argument.c_str());
        begin = end + 1;
    }
    // Launched programs get their arguments straight through posix_spawn, so
    // the launch arguments are not added here.
    return true;
}

}  // namespace Process
}  // namespace Tarnwell
