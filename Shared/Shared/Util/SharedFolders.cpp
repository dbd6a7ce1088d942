/*
 * Finds the preferences folder and tells what this process may do with a path, where a refused
 * write gets a second test that makes and removes a folder, so the question can touch the disk.
 */
#include "Shared/Shared/Util/SharedFolders.h"

#include <string>

#include <unistd.h>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/FindFolder.h"
#include "Tarnwell/Sys/Platform/Gestalt.h"

namespace Shared {

namespace {

constexpr const char* kProbeSuffix = ".temp_827236_";

}  // namespace

std::string GetPreferencesFolder() {
    std::string path;
    if (!Tarnwell::Platform::FindFolder(Tarnwell::Platform::FourCharCode("pref"), true, path)) return std::string();
    return path;
}

bool CheckAccess(const char* path, uint32_t flags) {
    if (!path) return flags == 0;
    if ((flags & kAccessRead) && access(path, R_OK) != 0) return false;
    if ((flags & kAccessWrite) && access(path, W_OK) != 0) {
        // The suffix joins the path's own last name: "/a/b" is probed as "/a/b.temp_827236_", in
        // "/a".
        std::string probe = std::string(path) + kProbeSuffix;
        if (!Tarnwell::File::CreateDirectory(probe.c_str(), false, true)) return false;
        // The probe said what it had to; an empty folder left behind harms nothing.
        (void)Tarnwell::File::RemoveDirectory(probe.c_str());
    }
    if (flags & kAccessExecute) return access(path, X_OK) == 0;
    return true;
}

bool IsRunningAsRoot() { return geteuid() == 0; }

}  // namespace Shared
