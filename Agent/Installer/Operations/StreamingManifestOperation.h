// "create_streaming_manifest": writes the small text file that names the
// servers the streaming layer fetches game data from and the partial
// manifest to use with them. The text comes from the patch service (through
// the source the program sets, which owns the network side), is made once
// per run and reused by later elements and by the start-up.
#pragma once

#include <functional>
#include <string>

#include "Agent/Installer/Conflict/ConflictTypes.h"
#include "Agent/Installer/State/FileOperation.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/ComponentRecord.h"
#include "Shared/Shared/Version/ProductCode.h"

namespace Agent {
namespace Installer {

// What the patch service is asked for a streaming manifest.
struct StreamingManifestQuery {
    Version::BlueprintRegistry* blueprint = nullptr;
    Version::ProductCode product;          // the configuration's product
    Version::ComponentRecordList records;  // the launcher's record, then the product's
    std::string serviceUrl;
    Version::ProductCode program;  // the record the manifest is made from
    Version::ProductCode component;
    std::string variant;
};

// Fills the manifest text for a query; false when the service gave no
// usable answer. Unset: every query fails.
using StreamingManifestSource = std::function<bool(const StreamingManifestQuery&, std::string& text)>;
void SetStreamingManifestSource(StreamingManifestSource source);

class CreateStreamingManifest : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CreateStreamingManifest"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override;

    // The run's manifest text (asked of the patch service the first time).
    static InstallerStatus GetStreamingManifestContents(std::string& text);
    static InstallerStatus WriteManifestFile(const std::string& path, const std::string& text, bool createFirst);

    std::string path;
    bool optional = false;
    ConflictResolution conflict;

private:
    std::string FullPath() const;
    UninstallInfo m_uninstall;
};

}  // namespace Installer
}  // namespace Agent
