// Finds the newest side-by-side version folder of a bundle ("Agent.12",
// "Agent.beta.13", "Agent.ptr.14" next to "Agent.app", each holding its own
// "Agent.app") and deletes version folders that are no longer needed.
#pragma once

#include <map>
#include <string>

namespace Version {

// Release channels a finder accepts; several may be set.
enum ReleaseChannel : int {
    kChannelRetail = 1,
    kChannelBeta = 2,
    kChannelPtr = 4,
};

struct FoundVersions {
    int bestVersion = -1;
    std::string bestPath;                 // the bundle inside the best version folder
    std::map<int, std::string> versions;  // version number -> bundle path
};

class VersionedBundleFinder {
public:
    static VersionedBundleFinder* Create(int channels);
    static void Destroy(VersionedBundleFinder* finder);

    // Lists the folder that holds `bundlePath`; a null path does nothing.
    // Scanning again adds to the same result.
    void Scan(const char* bundlePath);
    bool Found() const { return m_found.bestVersion >= 0; }
    const std::string& GetBestPath() const { return m_found.bestPath; }
    const FoundVersions& Result() const { return m_found; }
    const std::string& Name() const { return m_name; }

    // Keeps the two highest versions; deletes every lower one whose bundle
    // is at least 14 days old. False when a deletion failed (which ends it).
    bool Prune();

    // The channel bit an entry name belongs to, 0 when it is no version
    // folder of `name` at all.
    static int ChannelOf(const std::string& entry, const std::string& name);
    bool MatchesChannel(const std::string& entry) const;
    static bool BundleInFolder(const std::string& bundlePath);
    // -1 when the name carries no version number.
    int VersionOfFolder(const std::string& entry) const;
    static bool IsOlderThanTwoWeeks(const std::string& bundlePath);

private:
    explicit VersionedBundleFinder(int channels) : m_channels(channels) {}
    void Consider(const std::string& folder, const std::string& entry);

    std::string m_name;
    int m_channels;
    FoundVersions m_found;
};

}  // namespace Version
