/*
 * Decides whether a program may be started with root rights and, if so, passes the request to the
 * core launcher. LaunchProgram makes the ownership and mode check only when the effective user is
 * root and the request is not kElevateNever. The check goes from the program up to "/", and the
 * first item that fails it ends the launch.
 */
#include "Bootstrapper/Core/Launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Bootstrapper/Core/SetupLog.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"

namespace Bootstrapper {
namespace {

bool IsTrusted(const std::string& path, unsigned uid) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != uid) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

unsigned InvokingUser() {
    // Under sudo getuid() gives root, so the user who called it is taken from SUDO_UID.
    if (const char* sudo = std::getenv("SUDO_UID")) return unsigned(std::strtoul(sudo, nullptr, 10));
    return getuid();
}

}  // namespace

bool IsSafeToRunAsRoot(const char* path, unsigned uid) {
    if (!path || path[0] != '/') return false;
    std::string program = path;
    struct stat st;
    // For a folder the bundle's executable is checked in its place; a bundle that names none is
    // refused.
    if (stat(program.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string executable = Tarnwell::Platform::BundleExecutable(program);
        if (executable.empty()) return false;
        program = executable;
    }
    if (!IsTrusted(program, uid)) return false;
    // For "/a/b/c" this checks "/a/b" and "/a"; the loop ends at the leading slash, so "/" gets
    // its own check below.
    for (std::size_t at = program.rfind('/'); at != std::string::npos && at > 0; at = program.rfind('/', at - 1))
        if (!IsTrusted(program.substr(0, at), uid)) return false;
    return IsTrusted("/", uid);
}

bool LaunchProgram(const char* path, const Tarnwell::Process::LaunchRequest& request,
                   Tarnwell::Process::LaunchResult* result) {
    const bool asRoot = geteuid() == 0 && request.elevationMode != Tarnwell::Process::kElevateNever;
    if (asRoot && !IsSafeToRunAsRoot(path, InvokingUser())) {
        SetupLog::Get().Printf("Refusing to run '%s' as root: it or a folder above it may be changed by others.",
                               path ? path : "");
        if (result) result->code = Tarnwell::Process::kLaunchFailed;
        return false;
    }
    return Tarnwell::Process::Launch(path, &request, result);
}

}  // namespace Bootstrapper
