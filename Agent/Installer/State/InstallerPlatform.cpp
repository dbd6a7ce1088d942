/*
 * Answers the installer's questions about folders, install paths and shortcuts from the platform's
 * folder lookup, the file system and the installer state. Folders found by lookup are handed out
 * in backslash form, while file system calls and most system folder tests work on slash form, so
 * paths are converted on the way in and out. Several locations are simply the state's
 * installLocation, which therefore has to be set before they are asked for.
 * InstallerCanInstallToPath combines the system folder test with the search for the deepest
 * existing folder.
 */
#include "Agent/Installer/State/InstallerPlatform.h"

#include <strings.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include <vector>

#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/FindFolder.h"
#include "Tarnwell/Sys/Platform/Gestalt.h"
#include "Tarnwell/Sys/Platform/Links.h"
#include "Tarnwell/Sys/Platform/Random.h"
#include "Tarnwell/Sys/Platform/UserDirs.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {
namespace Installer {

namespace {

std::string InstallLocation() { return GetInstallerState().installLocation; }

std::string AsFolder(const std::string& path) {
    return InstallerEnsureTrailingChar(InstallerToBackslashes(path), '\\');
}

// Both a failed lookup and an empty result fall back to the install location. The fallback skips
// AsFolder, so installLocation must already be in backslash form with its trailing backslash.
std::string FolderOrInstallLocation(std::uint32_t type) {
    std::string found;
    if (!Tarnwell::Platform::FindFolder(type, false, found) || found.empty()) {
        return InstallLocation();
    }
    return AsFolder(found);
}

// "." and ".." resolved and repeated separators folded, in slash form, so a
// path cannot step into a system folder through "..".
std::string LexicalSlashPath(const std::string& path) {
    std::string slashed = InstallerToSlashes(path);
    std::vector<std::string> parts;
    std::string piece;
    // The loop runs one step past the last character so that a final piece without a separator is
    // handled too. For example, "/opt/../usr//lib" pushes "opt", drops it at "..", skips the empty
    // piece and ends as "/usr/lib/".
    for (std::size_t i = 0; i <= slashed.size(); ++i) {
        if (i == slashed.size() || slashed[i] == '/') {
            if (piece == "..") {
                // With nothing left to drop, ".." is ignored, so "/../etc" becomes "/etc/".
                if (!parts.empty()) parts.pop_back();
            } else if (!piece.empty() && piece != ".") {
                parts.push_back(piece);
            }
            piece.clear();
        } else {
            piece += slashed[i];
        }
    }
    std::string out = slashed.empty() || slashed[0] != '/' ? "" : "/";
    // The separator after each part lets a prefix such as "/usr/" match the folder "/usr" itself
    // but not "/usrlocal".
    for (const std::string& p : parts) out += p + "/";
    return out;
}

}  // namespace

// Unlike the documents and common data folders, a desktop that cannot be found gives an empty
// string, not the install location.
std::string InstallerGetDesktopFolder() {
    std::string found;
    if (!Tarnwell::Platform::FindUserDirectory("DESKTOP", "Desktop", found) || found.empty()) return std::string();
    return AsFolder(found);
}

std::string InstallerGetMyDocumentsFolder() {
    return FolderOrInstallLocation(Tarnwell::Platform::FourCharCode("asup"));
}

std::string InstallerGetCommonAppDataFolder() {
    return FolderOrInstallLocation(Tarnwell::Platform::FourCharCode("sdat"));
}

std::string InstallerGetStartMenuFolder() { return InstallLocation(); }

std::string InstallerGetUserStartMenuFolder() { return InstallLocation(); }

std::string InstallerGetUserStartMenuRootFolder() { return InstallLocation(); }

std::string InstallerGetUserAppDataFolder() { return InstallLocation(); }

std::string InstallerGetSystemFolder() { return "\\System\\"; }

// The result tells only whether the number is known. The root location succeeds with an empty
// folder, and so does a desktop that was not found, so callers must not take an empty folder for
// failure. An unknown number leaves the caller's string untouched.
bool InstallerGetLocationFolder(int location, std::string& folder) {
    switch (location) {
        case kLocationRoot: folder.clear(); return true;
        case kLocationUser: folder = InstallLocation(); return true;
        case kLocationUninstall: folder = GetInstallerState().uninstallFolder; return true;
        case kLocationDesktop: folder = InstallerGetDesktopFolder(); return true;
        case kLocationStartMenu: folder = InstallerGetStartMenuFolder(); return true;
        case kLocationStartMenuUser: folder = InstallerGetUserStartMenuFolder(); return true;
        case kLocationStartMenuUserRoot: folder = InstallerGetUserStartMenuRootFolder(); return true;
        case kLocationMyDocumentsUser: folder = InstallerGetMyDocumentsFolder(); return true;
        case kLocationAppDataUser: folder = InstallerGetUserAppDataFolder(); return true;
        case kLocationAppDataCommon: folder = InstallerGetCommonAppDataFolder(); return true;
        default: return false;
    }
}

bool InstallerIsInSystemFolder(const std::string& path) {
    std::string back = InstallerEnsureTrailingChar(InstallerToBackslashes(path), '\\');
    std::string system = InstallerGetSystemFolder();
    // The trailing backslash added above lets the folder itself match, so "/system" is compared as
    // "\system\". This test ignores case, while the prefix tests below are case-sensitive.
    if (back.size() >= system.size() && strncasecmp(back.c_str(), system.c_str(), system.size()) == 0) return true;
    std::string p = LexicalSlashPath(path);
    for (const char* prefix : {"/usr/", "/etc/", "/bin/", "/sbin/", "/boot/", "/proc/", "/sys/", "/dev/"}) {
        if (p.compare(0, std::strlen(prefix), prefix) == 0) return true;
    }
    for (const char* prefix : {"/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
        if (p.compare(0, std::strlen(prefix), prefix) == 0) return true;
    }
    return false;
}

std::string InstallerDeepestExistingFolder(const std::string& path) {
    std::string slashed = InstallerToSlashes(path);
    // Shortens the path one separator at a time from the end. For "\opt\app\data" with only "/opt"
    // present, it tries "/opt/app/", then "/opt/", and returns "\opt\". A last name without a
    // trailing separator is not tested itself. The loop stops at a leading slash, which the root
    // handling below covers.
    for (std::size_t cut = slashed.rfind('/'); cut != std::string::npos && cut > 0; cut = slashed.rfind('/', cut - 1)) {
        std::string prefix = slashed.substr(0, cut + 1);
        if (Tarnwell::File::IsDirectory(prefix.c_str())) return InstallerToBackslashes(prefix);
        if (cut == 0) break;
    }
    std::int64_t root = Tarnwell::File::GetRootLength(slashed.c_str());
    return InstallerToBackslashes(slashed.substr(0, root > 0 ? static_cast<std::size_t>(root) : 0));
}

InstallerStatus InstallerCanInstallToPath(const std::string& path) {
    // An empty path is accepted without any check, so a caller that needs a folder has to test for
    // that itself.
    if (path.empty()) return InstallerStatus();
    if (InstallerIsInSystemFolder(path)) {
        return InstallerStatus(kError, InstallerFormatLocalized("{CannotInstallInSystemDirectory}"));
    }
    // The install folder may not exist yet, so the nearest existing folder above it is examined in
    // its place.
    std::string folder = InstallerToSlashes(InstallerDeepestExistingFolder(path));
    struct stat info;
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0) {
        return InstallerStatus(
            kError, InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (InstallerCanInstallToPath/stat)",
                                             errno, folder.c_str()));
    }
    return InstallerStatus();
}

// The tooltip and application id are accepted but not used. A shortcut that cannot be made gives a
// warning and not an error, and success gives a message carrying the link's path.
InstallerStatus InstallerCreateShortcut(const char* source, const char* shortcut, const char*, const char*) {
    std::string target = InstallerToSlashes(source ? source : "");
    std::string link = InstallerToSlashes(shortcut ? shortcut : "");
    std::string name = Tarnwell::String::GetFileName(target.c_str());
    if (Tarnwell::File::IsDirectory(link.c_str())) {
        return InstallerStatus(kWarning, InstallerFormatLocalized("{CouldntCreateShortcut%s} ", name.c_str()) +
                                             InstallerFormatLocalized("{Folder%sAlreadyExists}", link.c_str()));
    }
    // A desktop entry shows the shortcut's own name.
    std::string title = Tarnwell::String::GetFileName(link.c_str());
    const std::string suffix = ".desktop";
    // "Game.desktop" has 12 characters and loses the last 8, leaving "Game". A name that is
    // nothing but the suffix is kept, since the title would otherwise be empty. Only the title is
    // shortened; the link keeps its full name.
    if (title.size() > suffix.size() && title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0)
        title.resize(title.size() - suffix.size());
    if (!Tarnwell::Platform::CreateLink(target, link, title)) {
        return InstallerStatus(
            kWarning, InstallerFormatLocalized("{CouldntCreateShortcut%s} (InstallerCreateShortcut)", name.c_str()));
    }
    return InstallerStatus(kMessage, InstallerFormatLocalized("{CreatedShortcut%s}", link.c_str()));
}

bool InstallerIsAdmin() { return true; }

// The argument takes precedence over the installer's own folder. Without it, the engine's
// installerPath must already be set for the parent folder to be found. An empty result is returned
// as it is, so callers can tell that neither source gave a folder.
std::string InstallerGetDataFolder() {
    std::string folder = InstallerGetArgument(ArgDataFolder);
    if (folder.empty()) folder = InstallerGetParentPath(GetInstallerEngine().installerPath);
    return folder.empty() ? folder : AsFolder(folder);
}

std::string InstallerGetBundleDirectory() { return GetInstallerState().bundleDirectory; }

// Zero is a possible random value, so it cannot serve as a sign of failure.
std::uint32_t InstallerRandom() {
    std::uint32_t value = 0;
    Tarnwell::Platform::FillRandom(&value, sizeof value);
    return value;
}

}  // namespace Installer
}  // namespace Agent
