// The versioner of the Agent itself and of the products the simple updater
// and the version task update: it asks for (Rpnt, Mac) and (program, Mac)
// and reads the answer for the program as
// "incremental URL;full URL;latest build;incremental base build;minimum build".
#pragma once

#include <string>

#include "Agent/Updates/RemoteVersioner.h"
#include "Shared/Shared/Version/Quad.h"

namespace Agent {

// The component name of the platform in version requests.
const char* GetPlatformName();

class ToolRemoteVersioner : public BaseRemoteVersioner {
public:
    ToolRemoteVersioner(const std::string& url, const std::string& programCode)
        : BaseRemoteVersioner(url, programCode, std::string()) {}

    // Called before each query.
    void SetLocalVersion(const Quad& version) { m_localVersion = version; }
    const Quad& LocalVersion() const { return m_localVersion; }
    bool HasLatestBuild(const Quad& version) const { return version.Part(3) >= latestBuild; }
    bool IsBelowMinimumBuild(const Quad& version) const { return version.Part(3) < minimumBuild; }

    void PrepareRecords(const std::string& input) override;
    bool AfterParse() override { return ParseProductSpec(); }
    bool ParseProductSpec();

    // The last answer; -1 and empty before any.
    std::string incrementalUrl;
    std::string incrementalFileName;
    std::string fullUrl;
    std::string fullFileName;
    int latestBuild = -1;
    int incrementalBaseBuild = -1;
    int minimumBuild = -1;

private:
    Quad m_localVersion;
};

}  // namespace Agent
