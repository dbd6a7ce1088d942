/*
 * Turns a four-character folder type into a path taken from environment variables or the home
 * folder, and creates that folder on request. FindFolder picks the base through BaseFolder, which
 * falls back to HomeFolder, and an empty string carries "not found" through these helpers.
 * MakeFolders then builds the path from the top down and syncs the parent of a folder it has just
 * made.
 */
#include "Tarnwell/Sys/Platform/FindFolder.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tarnwell/Sys/Platform/FileIO.h"
#include "Tarnwell/Sys/Platform/Gestalt.h"

namespace Tarnwell {
namespace Platform {

namespace {

// A variable set to nothing counts as unset, so callers test for empty alone.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : std::string();
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (!home.empty()) return home;
    // The user database answers when HOME is missing, as it can be for a process started without a
    // login environment.
    passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : std::string();
}

// `variable`, else the home folder followed by `fallback`.
std::string BaseFolder(const char* variable, const char* fallback) {
    std::string base = Environment(variable);
    if (!base.empty()) return base;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + fallback;
}

// A new folder's name reaches the device with its parent's sync: what is
// stored in it later must not vanish with it in a power cut. A failed sync
// leaves nothing to undo.
void SyncParent(const std::string& path) {
    size_t slash = path.rfind('/');
    int fd = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)FullSync(fd);
    close(fd);
}

// For "/a/b" this makes "/a" and then "/a/b", since mkdir creates one level at a time. The search
// starts at index 1 so that the leading slash is not taken for a folder of its own.
bool MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty()) {
            // Mode 0700 keeps new folders private to the user; folders that exist keep their mode.
            if (mkdir(part.c_str(), 0700) == 0) {
                SyncParent(part);
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (slash == std::string::npos) break;
    }
    struct stat info;
    // EEXIST is also the answer when a plain file has the name, so the final path must prove to be
    // a folder.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// `path` is written on success alone. Without `create` the folder may not exist yet.
bool FindFolder(uint32_t folderType, bool create, std::string& path) {
    std::string found;
    if (folderType == FourCharCode("usrs")) {
        found = Environment("TARNWELL_USERS_DIR");
        if (found.empty()) found = BaseFolder("XDG_DATA_HOME", "/.local/share");
    } else if (folderType == FourCharCode("sdat")) {
        found = Environment("TARNWELL_USERS_DIR");
        if (found.empty()) found = BaseFolder("XDG_DATA_HOME", "/.local/share");
        // The suffix goes on after the empty test, or a missing base would yield "/Shared" at the
        // root. A base of "/srv/u" gives "/srv/u/Shared".
        if (!found.empty()) found += "/Shared";
    } else if (folderType == FourCharCode("asup")) {
        found = BaseFolder("XDG_DATA_HOME", "/.local/share");
    } else if (folderType == FourCharCode("pref")) {
        found = BaseFolder("XDG_CONFIG_HOME", "/.config");
        if (!found.empty()) found += "/Tarnwell";
    } else {
        return false;
    }
    if (found.empty() || (create && !MakeFolders(found))) return false;
    path = found;
    return true;
}

}  // namespace Platform
}  // namespace Tarnwell
