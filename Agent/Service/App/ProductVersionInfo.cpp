/*
 * Reads a product's version from its bundle and keeps it in the object for later calls.
 */
#include "Agent/Service/App/ProductVersionInfo.h"

#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/VersionedBundleFinder.h"

namespace Agent {

Quad ProductVersionInfo::GetVersion(bool reread, int bundleSelector) {
    std::string path = m_binaryPath;
    if (bundleSelector != 0) {
        if (Version::VersionedBundleFinder* finder = Version::VersionedBundleFinder::Create(bundleSelector)) {
            finder->Scan(path.c_str());
            // Without a find the original path stays in use. The best path is taken over before
            // the finder is destroyed.
            if (finder->Found()) path = finder->GetBestPath();
            Version::VersionedBundleFinder::Destroy(finder);
        }
    }
    // A valid version from an earlier call is returned unchanged unless `reread` is set.
    if (reread || !m_installedVersion.IsValid()) Version::GetBundleVersion(path, m_installedVersion);
    return m_installedVersion;
}

}  // namespace Agent
