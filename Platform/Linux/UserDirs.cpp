/*
 * Resolves a user directory such as the desktop by trying the environment variable, then the
 * user-dirs.dirs file, then the fallback name under the home directory. The result is not checked
 * for existence, and the lookup fails only when HOME is unset or empty.
 */
#include "Tarnwell/Sys/Platform/UserDirs.h"

#include <cstdio>
#include <cstdlib>

namespace Tarnwell {
namespace Platform {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A line XDG_<NAME>_DIR="$HOME/Desktop" or ="/abs/path".
bool ReadUserDirsFile(const std::string& key, const std::string& home, std::string& path) {
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (!file) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        std::string text = line;
        if (text.compare(0, key.size() + 2, key + "=\"") != 0) continue;
        size_t close = text.find('"', key.size() + 2);
        if (close == std::string::npos) continue;
        // For XDG_DESKTOP_DIR="$HOME/Desktop" the key has 15 characters, the value starts at 17
        // and the closing quote is at 30, leaving 13 characters.
        std::string value = text.substr(key.size() + 2, close - key.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        // A relative or empty value is passed over and the search goes on to later lines.
        if (value.empty() || value[0] != '/') continue;
        path = value;
        found = true;
    }
    std::fclose(file);
    return found;
}

}  // namespace

bool FindUserDirectory(const char* name, const char* fallback, std::string& path) {
    std::string home = Environment("HOME");
    if (home.empty()) return false;
    std::string key = std::string("XDG_") + name + "_DIR";
    std::string value = Environment(key.c_str());
    if (!value.empty() && value[0] == '/') {
        path = value;
        return true;
    }
    if (ReadUserDirsFile(key, home, path)) return true;
    path = home + "/" + fallback;
    return true;
}

}  // namespace Platform
}  // namespace Tarnwell
