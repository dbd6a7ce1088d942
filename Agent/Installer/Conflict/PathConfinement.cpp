/*
 * Resolves paths by their text alone and tests them against the folders a run may change.
 * InstallerConfinePath gathers the roots anew on each call, adds the caller's extra root, resolves
 * the path and compares the two. Paths and roots go through the same resolver, which lets the
 * comparison work on plain characters. The desktop folder is the one cached root, shared between
 * threads under a mutex until InstallerForgetAllowedRoots drops it.
 */
#include "Agent/Installer/Conflict/PathConfinement.h"

#include <cstring>
#include <mutex>

#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

bool InstallerResolvePath(const std::string& path, std::string& resolved) {
    resolved.clear();
    if (path.empty() || (path[0] != '\\' && path[0] != '/')) return false;
    std::vector<std::string> parts;
    std::string piece;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // The round past the last character acts as a closing separator, so the final piece is
        // handled like the others. "/games/x/../y" collects games and x, drops x at "..", adds y
        // and ends as "\games\y".
        char c = i < path.size() ? path[i] : '\\';
        if (c != '\\' && c != '/') {
            piece += c;
            continue;
        }
        if (piece == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        piece.clear();
    }
    for (const std::string& p : parts) resolved += "\\" + p;
    if (resolved.empty()) resolved = "\\";
    return true;
}

namespace {

// Every confined path asks for the roots; the desktop comes from a file the
// run does not change, so it is read once and kept until the run is reset.
std::mutex g_desktopMutex;
// Kept apart from the string, so that an empty answer is remembered too and not asked for again.
bool g_desktopRead = false;
std::string g_desktop;

std::string DesktopFolder() {
    std::lock_guard<std::mutex> hold(g_desktopMutex);
    if (!g_desktopRead) {
        g_desktop = InstallerGetDesktopFolder();
        g_desktopRead = true;
    }
    return g_desktop;
}

}  // namespace

void InstallerForgetAllowedRoots() {
    std::lock_guard<std::mutex> hold(g_desktopMutex);
    g_desktopRead = false;
    g_desktop.clear();
}

std::vector<std::string> InstallerAllowedRoots() {
    InstallerState& state = GetInstallerState();
    std::vector<std::string> roots;
    for (const std::string& r :
         {state.installLocation, state.uninstallFolder, DesktopFolder(), InstallerGetMyDocumentsFolder(),
          InstallerGetCommonAppDataFolder(), GetInstallerEngine().installFolder}) {
        std::string resolved;
        // The top folder itself is never a root: it would allow everything.
        if (!r.empty() && InstallerResolvePath(r, resolved) && resolved != "\\") roots.push_back(resolved);
    }
    return roots;
}

// Both sides must already be in InstallerResolvePath's form. The comparison is case-sensitive, and
// a root with a trailing "\" would match nothing below it, because the separator is looked for
// just after the root's last character.
bool InstallerIsUnderRoots(const std::string& resolved, const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        if (resolved.size() < root.size() || std::strncmp(resolved.c_str(), root.c_str(), root.size()) != 0) continue;
        // Component-wise: "\games\x" is under "\games", "\gamesx" is not.
        if (resolved.size() == root.size() || resolved[root.size()] == '\\') return true;
    }
    return false;
}

InstallerStatus InstallerConfinePath(const std::string& path, std::string& resolved, const std::string& extraRoot) {
    std::vector<std::string> roots = InstallerAllowedRoots();
    std::string extra;
    // An extra root that does not resolve, or that is the top folder, is ignored; the path is then
    // judged by the usual roots.
    if (!extraRoot.empty() && InstallerResolvePath(extraRoot, extra) && extra != "\\") roots.push_back(extra);
    if (InstallerResolvePath(path, resolved) && InstallerIsUnderRoots(resolved, roots)) return InstallerStatus();
    std::string shown = InstallerToSlashes(path);
    // Cleared because the path may have resolved well and still lie outside; a caller that
    // overlooks the status gets no usable path.
    resolved.clear();
    // Only picks the error text. A path such as "/../x" starts with a separator, so it is reported
    // as outside the installation although it failed to resolve.
    if (path.empty() || (path[0] != '\\' && path[0] != '/')) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{File%sNotFound} {ContactTechSupport} (IsAbsolutePath/path is not absolute)", shown.c_str()));
    }
    return InstallerStatus::Error(InstallerFormatLocalized(
        "{File%sNotFound} {ContactTechSupport} (IsConfinedPath/path is outside the installation)", shown.c_str()));
}

}  // namespace Installer
}  // namespace Agent
