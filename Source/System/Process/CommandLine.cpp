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

// A process's serial number is its pid (high word 0).
std::string ArgumentsFileFor(pid_t pid) {
    char folder[1024];
    if (!File::GetTempFolder(folder, sizeof folder)) return std::string();
    char path[1200];
    std::snprintf(path, sizeof path, kArgumentsFileFormat, folder, 0u, static_cast<unsigned>(pid));
    return path;
}

void AppendXmlText(std::string* out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '<': *out += "&lt;"; break;
            case '>': *out += "&gt;"; break;
            case '&': *out += "&amp;"; break;
            default: *out += c;
        }
    }
}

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

bool WriteLaunchArguments(const LaunchArguments& dictionary) {
    std::string path = ArgumentsFileFor(::getpid());
    if (path.empty()) return false;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& entry : dictionary) {
        xml += "\t<key>";
        AppendXmlText(&xml, entry.first);
        xml += "</key>\n\t<string>";
        AppendXmlText(&xml, entry.second);
        xml += "</string>\n";
    }
    xml += "</dict>\n</plist>\n";

    // Written beside its final name and renamed, so a reader never sees half.
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = Platform::WriteAll(fd, xml.data(), xml.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

std::string ReadLaunchArguments() {
    std::string path = ArgumentsFileFor(::getppid());
    std::map<std::string, std::string> values;
    if (path.empty() || !Platform::ReadPlistValues(path, &values)) return std::string();
    std::string bundle = Platform::MainBundlePath();
    auto found = values.find(bundle);
    if (found != values.end()) return found->second;
    char resolved[PATH_MAX];
    if (::realpath(bundle.c_str(), resolved)) {
        found = values.find(resolved);
        if (found != values.end()) return found->second;
    }
    return std::string();
}

}  // namespace Process
}  // namespace Tarnwell
