/*
 * Connects the product to its sessions, its version rules and its uninstall. RunUninstall tries
 * the product's own uninstaller first and falls back to deleting the folder.
 */
#include "Agent/Products/Product.h"

#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/ProductUninstall.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Updates/ToolRemoteVersioner.h"

namespace Agent {

Product::Product(const std::string& uid, bool installing) : m_uid(uid), m_sessions(*this, installing) {}

Product::~Product() = default;

Tarnwell::Lock::Ref<Operation> Product::BeginOperation(int32_t kind) { return m_sessions.BeginOperation(kind); }

void Product::ApplyRemoteVersion(const ToolRemoteVersioner& versioner) {
    // Only Part(3) of the local version is compared with the remote build number.
    ApplyRemoteVersion(versioner.latestBuild, versioner.LocalVersion().Part(3));
}

bool Product::RunUninstall() {
    // An installation that took its locale from the installed copy still
    // needs that copy: the uninstall does nothing and reports success.
    if (Installer::InstallerUsesInstalledLocale()) {
        AgentLog("Agent::Product::RunUninstall() - Skipping");
        return true;
    }
    AgentLog("Agent::Product::RunUninstall() - Begin Waiting");
    // Held until the uninstall is over, so session work that needs this mutex waits and cannot run
    // in a half-deleted folder.
    std::lock_guard<std::recursive_mutex> session(m_sessions.SessionMutex());
    AgentLog("Agent::Product::RunUninstall() - End Waiting");
    bool done = false;
    if (IsRegularFilePath(uninstallPath)) {
        if (IsTrustedUninstaller(uninstallPath, installDir)) done = RunUninstaller(uninstallPath, m_uid);
        else AgentErrorLog("Product: The uninstaller \"%s\" is not trusted; it is not run.\n", uninstallPath.c_str());
    }
    // Reached when there is no uninstaller, when it is not trusted and when it ran but failed.
    if (!done) {
        AgentLog("Product: Deleting directory manually.\n");
        done = DeleteProductFolder(installDir, GetLaunchPath());
    }
    AgentLog("Product: %s %s.\n", done ? "Successfully uninstalled" : "Failed to uninstall", m_uid.c_str());
    return done;
}

}  // namespace Agent
