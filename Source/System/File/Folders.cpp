// The special folders on Linux, private temporary folders and temporary files.
#include "Tarnwell/Sys/File/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/Random.h"

namespace Tarnwell {
namespace File {
namespace {

constexpr int kTempDirectoryTries = 3;
constexpr int kTempFileTries = 100;

// A variable that is set but empty counts as unset, so callers need only test for an empty string.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : "";
}

std::string Home() {
    std::string home = Env("HOME");
    return home.empty() ? "/" : home;
}

std::string DataHome() {
    std::string data = Env("XDG_DATA_HOME");
    return data.empty() ? Home() + "/.local/share" : data;
}

// A private folder: made 0700 when missing; an existing one must be a real
// directory (not a link) owned by us, and is narrowed to 0700.
bool EnsurePrivateDirectory(const std::string& path) {
    // EEXIST is no failure yet: the checks below decide whether the existing entry will do.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat looks at the entry itself, so a link to a directory fails S_ISDIR instead of being
    // followed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // The mask 07777 includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 just
    // as 0755 is.
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// Only the last component has to be private. For "/tmp/tarnwell-1000" the parent "/tmp" goes
// through CreateDirectory, and ownership and mode are checked on "tarnwell-1000" alone.
bool EnsurePrivateTree(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !CreateDirectory(path.substr(0, slash).c_str(), true)) return false;
    return EnsurePrivateDirectory(path);
}

// The first variable that is set wins. TARNWELL_TMP_DIR is used as it stands, so that very folder
// is narrowed to 0700 by GetTempFolder; the fallback carries the user id to keep users apart in
// /tmp.
std::string TempFolderPath() {
    std::string explicitTemp = Env("TARNWELL_TMP_DIR");
    if (!explicitTemp.empty()) return explicitTemp;
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/tarnwell";
    return "/tmp/tarnwell-" + std::to_string(geteuid());
}

// Copies the whole path or nothing. The terminator counts, so 1023 characters just fit a size of
// 1024.
bool Deliver(const std::string& path, char* buffer, std::uint32_t size, std::uint32_t minimum) {
    if (!buffer || size < minimum || path.size() + 1 > size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

bool GetTempFolder(char* buffer, std::uint32_t size) {
    // Tested before any work, so that a buffer that is too small leaves no folder behind.
    if (!buffer || size < 1024) return false;
    std::string path = TempFolderPath();
    return EnsurePrivateTree(path) && Deliver(path, buffer, size, 1024);
}

// Unlike its neighbours this takes buffers under 1024 bytes, and it caps larger ones at 1024. The
// folder is created before the fit is known, so it can exist even when false is returned.
bool GetUserLibraryFolder(char* buffer, std::uint32_t size) {
    std::string path = DataHome() + "/Tarnwell";
    return buffer && size > 0 && CreateDirectory(path.c_str(), true) &&
           Deliver(path, buffer, size < 1024 ? size : 1024, 1);
}

bool GetSharedDataFolder(char* buffer, std::uint32_t size) {
    if (!buffer || size < 1024) return false;
    std::string users = Env("TARNWELL_USERS_DIR");
    std::string path = (users.empty() ? DataHome() : users) + "/Shared";
    return CreateDirectory(path.c_str(), true) && Deliver(path, buffer, size, 1024);
}

std::uint32_t TempRandom() {
    std::uint32_t value = 0;
    if (Platform::FillRandom(&value, sizeof value)) return value;
    // Without the kernel's generator: the classic two-step congruential mix.
    static std::uint32_t state = static_cast<std::uint32_t>(getpid()) ^ static_cast<std::uint32_t>(time(nullptr));
    std::uint32_t x1 = 1103515245u * state + 12345u;
    std::uint32_t x2 = 1103515245u * x1 + 12345u;
    state = x2;
    // Joins the upper halves of two steps, because the low bits of such a generator repeat
    // quickly: 0x12345678 and 0x9ABCDEF0 give 0x12349ABC.
    return (x1 & 0xFFFF0000u) | (x2 >> 16);
}

bool CreateTempDirectory(const char* name, char* out, std::uint32_t outSize) {
    char temp[1024];
    if (!GetTempFolder(temp, sizeof temp)) return false;
    std::string base = std::string(temp) + "/Tarnwell";
    if (!EnsurePrivateDirectory(base)) return false;
    for (int attempt = 0; attempt < kTempDirectoryTries; ++attempt) {
        char leaf[1024];
        // Eight hex digits with leading zeros: a null name and the value 0x2F give
        // "Temp_0000002F".
        std::snprintf(leaf, sizeof leaf, "%s_%08X", name ? name : "Temp", TempRandom());
        std::string path = base + "/" + leaf;
        // An existing name is someone else's: try the next one.
        if (mkdir(path.c_str(), 0700) != 0) {
            // Any mkdir failure uses up a try, and the error set here remains even if a later try
            // succeeds.
            SetLastError(kErrorFailed);
            continue;
        }
        if (out && outSize > 0) std::snprintf(out, outSize, "%s", path.c_str());
        return true;
    }
    return false;
}

bool CreateTempFile(const char* directory, const char* prefix, char* out) {
    if (!directory || !out) return false;
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += prefix ? prefix : "";
    // Keeps the finished name within 1022 characters. out comes without a size, so the caller must
    // provide room for up to 1023 bytes with the terminator.
    if (path.size() + 8 > 1022) return false;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kTempFileTries; ++attempt) {
        std::uint8_t random[8];
        if (!Platform::FillRandom(random, sizeof random)) return false;
        std::string candidate = path;
        // Each byte picks one of 62 characters: 200 % 62 is 14, which is 'O'.
        for (std::uint8_t byte : random) candidate += kAlphabet[byte % 62];
        // O_EXCL makes the test for an existing name and the creation one step, so no other
        // process can take the name in between.
        int fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a taken name is worth another try; a missing directory, for instance, would
            // fail all 100 times.
            if (errno == EEXIST) continue;
            return false;
        }
        // The empty file stays on disk to hold the name; the caller opens it again by path.
        close(fd);
        std::memcpy(out, candidate.c_str(), candidate.size() + 1);
        return true;
    }
    return false;
}

}  // namespace File
}  // namespace Tarnwell
