/*
 * Works out where the running program's bundle lies and reads single strings from its property
 * list, to name its defaults domain and to find a bundle's executable. Paths and file contents
 * stay in fixed stack buffers, and results go to the caller's buffer. The path of the running
 * program comes from /proc/self/exe, so that file system must be mounted.
 */
#include "Source/System/Debug/CrashBundle.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Tarnwell {
namespace Debug {
namespace {

// The text of the <string> that follows <key>name</key>, without entities.
bool PlistString(const char* xml, const char* name, char* out, std::size_t size) {
    char key[128];
    std::snprintf(key, sizeof key, "<key>%s</key>", name);
    const char* at = std::strstr(xml, key);
    if (!at) return false;
    at += std::strlen(key);
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
    if (std::strncmp(at, "<string>", 8) != 0) return false;
    at += 8;
    const char* end = std::strstr(at, "</string>");
    // An empty value, or one that does not fit with its terminator, is refused rather than cut.
    if (!end || end == at || static_cast<std::size_t>(end - at) >= size) return false;
    std::memcpy(out, at, static_cast<std::size_t>(end - at));
    out[end - at] = '\0';
    // A slash would let the value reach outside the folder it is joined to, and entities are not
    // decoded, so "A&amp;B" is refused.
    return std::strchr(out, '/') == nullptr && std::strchr(out, '&') == nullptr;
}


}  // namespace

bool JoinPath(char* out, std::size_t size, const char* folder, const char* name) {
    std::size_t n = std::strlen(folder);
    const char* separator = n > 0 && folder[n - 1] == '/' ? "" : "/";
    int written = std::snprintf(out, size, "%s%s%s", folder, separator, name);
    // snprintf returns the length it needed, so a result equal to size already means a cut path.
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

bool MainBundlePath(char* path, std::size_t size) {
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    // readlink writes no terminator, which is why one byte was held back.
    exe[n] = '\0';
    char* slash = std::strrchr(exe, '/');
    if (!slash) return false;
    *slash = '\0';  // the executable's folder
    const char* tail = "/Contents/MacOS";
    std::size_t length = std::strlen(exe), tailLength = std::strlen(tail);
    if (length > tailLength && std::strcmp(exe + length - tailLength, tail) == 0) {
        exe[length - tailLength] = '\0';
        std::size_t bundle = std::strlen(exe);
        // "/x/Foo.app/Contents/MacOS" becomes "/x/Foo.app". Without the ".app" ending, the slash
        // goes back and the executable's folder is the result.
        if (bundle < 4 || std::strcmp(exe + bundle - 4, ".app") != 0) exe[length - tailLength] = '/';
    }
    if (std::strlen(exe) >= size) return false;
    std::strcpy(path, exe);
    return true;
}

static bool BundleString(const char* bundle, const char* key, char* out, std::size_t size) {
    char plist[1100];
    if (!JoinPath(plist, sizeof plist, bundle, "Contents/Info.plist")) return false;
    int fd = open(plist, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char xml[16384];
    // One read, so only keys within the first 16383 bytes are found.
    ssize_t got = read(fd, xml, sizeof xml - 1);
    close(fd);
    if (got <= 0) return false;
    xml[got] = '\0';
    return PlistString(xml, key, out, size);
}

bool DefaultsDomain(char* domain, std::size_t size) {
    char bundle[1024];
    if (MainBundlePath(bundle, sizeof bundle) && BundleString(bundle, "CFBundleIdentifier", domain, size))
        return true;
    // Without a usable bundle identifier, the executable's file name serves as the domain.
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    const char* name = std::strrchr(exe, '/');
    return std::snprintf(domain, size, "%s", name ? name + 1 : exe) > 0;
}

bool BundleExecutablePath(const char* bundle, char* path, std::size_t size) {
    char name[256];
    if (!BundleString(bundle, "CFBundleExecutable", name, sizeof name)) return false;
    char folder[1100];
    return JoinPath(folder, sizeof folder, bundle, "Contents/MacOS") && JoinPath(path, size, folder, name);
}

}  // namespace Debug
}  // namespace Tarnwell
