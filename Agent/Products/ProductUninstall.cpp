/*
 * Decides by path checks whether an uninstaller may run as administrator and whether an install
 * folder may be deleted, then carries out either step. The checks resolve paths first and compare
 * plain text afterwards, so a link cannot make a path seem to lie in a folder it leaves. Deleting
 * a folder and asking whether it is protected share the same system and home folder rules.
 * RunUninstaller checks no path itself, so IsTrustedUninstaller has to be asked before it, while
 * DeleteProductFolder makes its own check first.
 */
#include "Agent/Products/ProductUninstall.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "Agent/Service/Admin/AdminAgent.h"
#include "Agent/Service/Admin/RootFileSafety.h"
#include "Agent/Service/App/AgentLog.h"

namespace Agent {

namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A folder that may not exist yet: its nearest existing ancestor resolved,
// the rest of the path added as given ("" when a step of the rest is "..").
std::string ResolvedFolder(const std::string& path) {
    // realpath fails for a path that does not exist, so the recursion drops one last step at a
    // time until something resolves. With only "/data" present, "/data/a/b" goes up to "/data" and
    // comes back as "/data/a" and then "/data/a/b".
    std::string real = RealPath(path);
    if (!real.empty() || path.empty() || path[0] != '/') return real;
    std::size_t cut = path.find_last_of('/');
    const std::string rest = path.substr(cut + 1);
    if (rest == "..") return std::string();
    std::string parent = ResolvedFolder(cut == 0 ? "/" : path.substr(0, cut));
    // A trailing slash leaves an empty last step, which like "." adds nothing to the parent.
    if (parent.empty() || rest.empty() || rest == ".") return parent;
    return parent == "/" ? "/" + rest : parent + "/" + rest;
}

// Compares text only, so both paths must be resolved already. The slash after the prefix keeps
// "/data/game2" out of "/data/game", and a folder is not inside itself.
bool IsInside(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder.back() == '/' || path[folder.size()] == '/');
}

// Owned by root or by this process's user, and writable by nobody else.
bool IsGuarded(const std::string& path) {
    // lstat judges the path itself and not a link's target. Mode 0755 passes, 0775 fails for its
    // group write bit.
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// A non-empty HOME wins over the user's password entry; either is resolved so that it can equal a
// resolved folder.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return RealPath(home);
    struct passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? RealPath(entry->pw_dir) : std::string();
}

bool IsSystemFolder(const std::string& real) {
    static const char* const kSystem[] = {"/usr",   "/etc",  "/var", "/opt",  "/bin",   "/sbin", "/lib",
                                          "/lib64", "/boot", "/dev", "/proc", "/sys",   "/run",  "/srv",
                                          "/root",  "/home", "/tmp", "/mnt",  "/media", "/snap"};
    // "/games" has no second slash and is refused, "/data/games" goes on to the lists.
    if (real == "/" || real.find('/', 1) == std::string::npos) return true;  // "/" or one level below it
    for (const char* folder : kSystem)
        if (real == folder) return true;
    // "/usr/share" is refused here because no slash follows its second step, while
    // "/usr/share/game" is not.
    for (const char* folder : {"/usr", "/etc", "/boot", "/dev", "/proc", "/sys"})
        if (IsInside(real, folder) && real.find('/', std::string(folder).size() + 1) == std::string::npos)
            return true;  // a folder directly below one of the system's own
    return false;
}

}  // namespace

// stat follows links, so a link to a regular file counts too.
bool IsRegularFilePath(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsTrustedUninstaller(const std::string& uninstaller, const std::string& installDir) {
    std::string real = RealPath(uninstaller);
    if (real.empty() || !IsGuarded(real)) return false;
    std::string folder = RealPath(installDir);
    if (folder.empty() || !IsInside(real, folder)) return false;
    // Whoever can write to a folder can replace what it holds, so each folder on the way up must
    // be guarded as well. For "/data/game/bin/un" these are "/data/game/bin" and then the install
    // folder "/data/game", which is tested before the match ends the walk.
    for (std::string step = ParentOf(real); step.size() >= folder.size(); step = ParentOf(step)) {
        if (!IsGuarded(step)) return false;
        if (step == folder) return true;
    }
    return false;
}

bool RunUninstaller(const std::string& uninstaller, const std::string& uid) {
    // The uid serves only the log; the outcome alone decides, and every one but kAdminDone gives
    // false.
    int outcome = Admin::ExecuteBinary(uninstaller.c_str(), {"--noui=1"}, true, false);
    switch (outcome) {
        case Admin::kAdminDone: return true;
        case Admin::kAdminFailed:
            AgentLog("Product: AgentAsAdmin present, however failed to launch uninstaller through AgentAsAdmin.\n");
            AgentLog("Product: Uninstaller failed to launch through Agent Admin.\n");
            break;
        case Admin::kAdminNone: AgentLog("Product: Failed to launch Agent Selector.\n"); break;
        case Admin::kAdminDeclined:
            AgentLog("Product: User pressed cancel when attempting to uninstall '%s'.\n", uid.c_str());
            break;
        default: break;
    }
    return false;
}

bool IsDeletableProductFolder(const std::string& installDir, const std::string& launchPath) {
    struct stat info;
    if (installDir.empty() || ::lstat(installDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    std::string real = RealPath(installDir);
    if (real.empty() || IsSystemFolder(real)) return false;
    std::string home = HomeFolder();
    if (!home.empty() && real == home) return false;
    struct stat launch;
    // The launch file must exist and, once resolved, lie below the folder, so a link inside that
    // points elsewhere does not count.
    if (launchPath.empty() || ::lstat(launchPath.c_str(), &launch) != 0) return false;
    return IsInside(RealPath(launchPath), real);
}

bool IsProtectedFolder(const std::string& folder) {
    const std::string real = ResolvedFolder(folder);
    // A path that cannot be resolved counts as protected, so doubt ends in a refusal.
    if (real.empty() || IsSystemFolder(real)) return true;
    const std::string home = HomeFolder();
    return !home.empty() && real == home;
}

bool DeleteProductFolder(const std::string& installDir, const std::string& launchPath) {
    if (!IsDeletableProductFolder(installDir, launchPath)) {
        AgentErrorLog("Product: \"%s\" is no product folder that may be deleted.\n", installDir.c_str());
        return false;
    }
    std::string real = RealPath(installDir);
    // Cleared so that an old permission error cannot be taken for the cause of a failure below.
    errno = 0;
    if (Admin::DeleteTreeSafely(real)) return true;
    // Only missing rights lead on to the administrator's deletion; after any other error the
    // folder is left as it is.
    if (errno != EACCES && errno != EPERM) return false;
    Admin::AddProductFolder(real);
    return Admin::DeleteFolder(real.c_str()) == Admin::kAdminDone;
}

}  // namespace Agent
