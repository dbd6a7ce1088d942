// The setup's update of itself: the patch service names the newest setup
// and its streaming manifest, the new setup archive is streamed into the
// setup folder from the manifest's servers, authenticated, and unpacked.
#pragma once

#include <string>

#include "Tarnwell/Sys/File/File.h"

namespace Bootstrapper {

class ServerList;
class UiController;

class SelfUpdateContext {
public:
    SelfUpdateContext(std::string manifestUrl, int latestVersion, UiController* progress);
    // Closes the download and stops streaming when it runs.
    ~SelfUpdateContext();
    SelfUpdateContext(const SelfUpdateContext&) = delete;
    SelfUpdateContext& operator=(const SelfUpdateContext&) = delete;

    void QueryPatchService();
    void StartStreaming();
    void DownloadReplacementSetup();
    void ExtractSetupUpdate();

    bool IsUpdateNeeded() const;
    bool IsNewerSetupKnown() const;

    const std::string& ManifestUrl() const { return m_manifestUrl; }
    int LatestVersion() const { return m_latestVersion; }

    bool isSetupName = false;
    int ownBuild = 0;
    int installedBuild = 0;

private:
    std::string m_manifestUrl;
    int m_latestVersion;
    UiController* m_progress;
    Tarnwell::File::FileHandle m_download = nullptr;
    bool m_streaming = false;
};

// The locations of the running setup download's manifest, in trial order.
ServerList& SetupServerList();

}  // namespace Bootstrapper
