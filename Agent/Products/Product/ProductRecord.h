// What the Agent knows of one product, as plain data: its description (kept
// with the game), its installation state, its version record and its remote
// build configuration. The rules that keep the members consistent live in
// ProductRules, the derived paths in ProductPaths, the JSON forms in
// ProductJson.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Products/ProductVersionInfo.h"
#include "Agent/Updates/ProductBuildConfig.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

// The platform's data-set tag and the key of its baseline.
constexpr char kPlatformWord[] = "OSX";

// One member of "archive_list"; the name is relative to install_dir.
struct ArchiveEntry {
    std::string name;
    int32_t priority = 0;
    bool cache = false;
    int32_t expansion = 0;
    std::vector<std::string> datasets;
};

// What the product knows of its installed build.
struct ProductVersionRecord {
    ProductVersionInfo info;  // its binary path is kept equal to GetBinaryVersionPath
    std::string baseline;
    bool downloadComplete = false;
    bool patchApplicationComplete = false;
    bool performOggToWav = false;
    std::vector<double> baseBytes;
    int64_t speed = 0;
};

struct ProductRecord {
    // Product description.
    std::string product, updaterProduct, updateMethod, updateRegex, updateIdentifier, priorityFileLayout, patchUrl,
        uninstallPath;
    std::string archiveOverrideSubpath, dataDir, baseUpdateFilesDir, torrentFilePath, manifestFilePath,
        priorityFilePath, binaryVersionPath, binaryLaunchPath, binaryLaunchPath64;
    bool ptr = false, beta = false, supportsMultibox = false, fullpathHash = false, switcher = false, useSparse = false,
         run64bit = false, alternate = false, baseUpdateFilesDirGiven = false;
    int32_t expansionLevel = 0;
    std::vector<std::string> launchArguments, displayLocales, supportedLocales;
    std::vector<ArchiveEntry> archiveList;
    // Installation state.
    std::string installDir, selectedLocale, selectedLocaleAudio;
    std::vector<std::string> installedLocales, activeDataSets;
    int32_t currentVersion = 0;
    bool playable = false, everPlayable = false;
    Tarnwell::Time::Value lastPlayed = 0;
    double updateProgress = 0;
    ProductVersionRecord version;
    ProductBuildConfig buildConfig;
};

}  // namespace Agent
