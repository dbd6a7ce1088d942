/*
 * Chooses between the recorded binary and a versioned bundle found for it, then reads that version
 * if needed.
 */
#include "Agent/Products/ProductVersionInfo.h"

#include <memory>

#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/VersionedBundleFinder.h"

namespace Agent {

Quad ProductVersionInfo::GetVersion(bool reread, int bundleSelector) {
    std::string path = m_binaryPath;
    if (bundleSelector != 0) {
        using Finder = Version::VersionedBundleFinder;
        // Create may give null, which leaves the recorded path in use; Destroy frees the finder on
        // every way out.
        std::unique_ptr<Finder, decltype(&Finder::Destroy)> finder(Finder::Create(bundleSelector), &Finder::Destroy);
        if (finder) {
            finder->Scan(path.c_str());
            if (finder->Found()) path = finder->GetBestPath();
        }
    }
    if (reread || !m_installedVersion.IsValid()) Version::GetBundleVersion(path, m_installedVersion);
    return m_installedVersion;
}

}  // namespace Agent
