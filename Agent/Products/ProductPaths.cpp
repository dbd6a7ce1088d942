// The product's derived paths, its locale and data-set rules and the two
// ways a remote version answer is taken in.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Agent/Products/Product.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/PathLimits.h"
#include "Agent/Updates/ToolRemoteVersioner.h"

namespace Agent {

namespace {

// One word with three uses: a required data-set tag, the key for the baseline in NeedsRebase and a
// filter for archives. Changing it changes all three.
constexpr char kPlatformWord[] = "OSX";

bool Holds(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Leading separators of name are skipped, so a name that starts with a slash still lands under
// folder, and backslashes become slashes throughout: /Games/Abc with \Data\x gives
// /Games/Abc/Data/x. An empty name gives the folder with a closing slash. A result longer than
// limit is cut, not refused.
std::string Join(const std::string& folder, const std::string& name, size_t limit) {
    size_t skip = name.find_first_not_of("/\\");
    std::string joined = folder;
    if (joined.empty() || (joined.back() != '/' && joined.back() != '\\')) joined += '/';
    if (skip != std::string::npos) joined += name.substr(skip);
    joined = joined.substr(0, limit);
    for (char& c : joined)
        if (c == '\\') c = '/';
    return joined;
}

std::vector<std::string> Strings(const json::Array& array) {
    std::vector<std::string> out;
    for (const json::UnknownElement& element : array) out.push_back(element.CastTo<json::String>().Value());
    return out;
}

}  // namespace

std::string Product::JoinInstallPath(const std::string& relative) const { return Join(installDir, relative, kMaxPathLength); }

// With run64bit set, binaryLaunchPath64 wins if it is filled in; otherwise product roeb maps two
// binary names to fixed -64 ones, ignoring case. In other cases binaryLaunchPath is used, so
// setting run64bit does not guarantee a different path.
std::string Product::GetLaunchPath() const {
    std::string name = binaryLaunchPath;
    if (run64bit && !binaryLaunchPath64.empty()) name = binaryLaunchPath64;
    else if (run64bit && EqualNoCase(product, "roeb")) {
        if (EqualNoCase(binaryLaunchPath, "roe.exe")) name = "roe-64.exe";
        else if (EqualNoCase(binaryLaunchPath, "realm of embers.app")) name = "realm of embers-64.app";
    }
    return JoinInstallPath(name);
}

// Without a version path of its own the product falls back to the launch path, so the answer then
// also depends on run64bit.
std::string Product::GetBinaryVersionPath() const {
    return binaryVersionPath.empty() ? GetLaunchPath() : JoinInstallPath(binaryVersionPath);
}

std::string Product::GetDataDir() const { return JoinInstallPath(dataDir); }
std::string Product::GetPriorityFilePath() const { return JoinInstallPath(priorityFilePath); }
std::string Product::GetManifestFilePath() const { return JoinInstallPath(manifestFilePath); }
std::string Product::GetTorrentFilePath() const { return JoinInstallPath(torrentFilePath); }

std::string Product::GetPlaceholderArchivePath(std::string& out) const {
    out = Join(GetDataDir(), "placeholderArchive.temp", kMaxPathLength + 1);
    return out;
}

// The result of unlink is ignored, so a missing file is no error.
void Product::DeletePlaceholderArchive() const {
    std::string path;
    ::unlink(GetPlaceholderArchivePath(path).c_str());
}

// stat follows symbolic links, so a link to a directory counts as an install folder.
bool Product::HasInstallDir() const {
    struct stat info;
    return !installDir.empty() && ::stat(installDir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void Product::SetInstallDir(const std::string& path) {
    installDir = StoredPath(path);
    SyncVersionPath();
}

// Code that changes a member GetBinaryVersionPath depends on has to call this afterwards, as
// SetInstallDir does, or the version record keeps the old path.
void Product::SyncVersionPath() { version.info.SetBinaryPath(GetBinaryVersionPath()); }

bool Product::NeedsRebase() const {
    std::string wanted = buildConfig.GetBaseline(kPlatformWord);
    return !wanted.empty() && wanted != version.baseline;
}

std::string Product::GetOnDemandProductSpec() const {
    int variant = beta ? 3 : ptr ? 2 : 1;
    char text[1024];
    std::snprintf(text, sizeof text, "product=%s;region=%s;productvariant=%d", product.c_str(), selectedLocale.c_str(),
                  variant);
    return text;
}

// Locale enUS, audio deDE, level 2 and alternate give base, enUS, deDE, EXP1, EXP2, OSX, ALT.
// Audio that differs from the text locale only in letter case adds nothing, and a level of 0 adds
// no EXP tag.
std::vector<std::string> Product::GetRequiredTags() const {
    std::vector<std::string> tags{"base"};
    if (!selectedLocale.empty()) tags.push_back(selectedLocale);
    if (!selectedLocaleAudio.empty() && !EqualNoCase(selectedLocaleAudio, selectedLocale))
        tags.push_back(selectedLocaleAudio);
    for (int32_t level = 1; level <= expansionLevel; ++level) tags.push_back("EXP" + std::to_string(level));
    tags.push_back(kPlatformWord);
    if (alternate) tags.push_back("ALT");
    return tags;
}

// An empty supportedLocales accepts every locale; otherwise a locale outside it is refused before
// any change. After a switch the former locale stays in installedLocales and activeDataSets.
bool Product::SetSelectedLocale(const std::string& locale) {
    if (!supportedLocales.empty() && !Holds(supportedLocales, locale)) return false;
    if (!selectedLocale.empty() && selectedLocale != locale) {
        playable = version.patchApplicationComplete = version.downloadComplete = false;
        version.baseBytes.clear();
    }
    if (!Holds(installedLocales, locale)) installedLocales.push_back(locale);
    if (!Holds(activeDataSets, locale)) activeDataSets.push_back(locale);
    selectedLocale = locale;
    SyncVersionPath();
    return true;
}

// The audio locale is a data set of its own; installed_locales lists the
// text locales the player chose, so it is not recorded there.
bool Product::SetSelectedLocaleAudio(const std::string& locale) {
    if (!supportedLocales.empty() && !Holds(supportedLocales, locale)) return false;
    if (!selectedLocaleAudio.empty() && selectedLocaleAudio != locale) {
        playable = version.patchApplicationComplete = version.downloadComplete = false;
        version.baseBytes.clear();
    }
    if (!Holds(activeDataSets, locale)) activeDataSets.push_back(locale);
    selectedLocaleAudio = locale;
    SyncVersionPath();
    return true;
}

void Product::SetInstalledLocales(const json::Array& locales) {
    installedLocales = Strings(locales);
    if (selectedLocale.empty() && !installedLocales.empty()) SetSelectedLocale(installedLocales.front());
    if (selectedLocaleAudio.empty() && !selectedLocale.empty()) SetSelectedLocaleAudio(selectedLocale);
}

bool Product::SetActiveDataSets(const json::Array& tags) {
    std::vector<std::string> wanted = Strings(tags);
    for (const std::string& tag : GetRequiredTags()) {
        if (Holds(wanted, tag)) continue;
        AgentErrorLog("SetActiveDataSets: missing required tag %s\n", tag.c_str());
        return false;
    }
    activeDataSets = wanted;
    return true;
}

void Product::SetExpansionLevel(int32_t level) {
    activeDataSets.erase(std::remove_if(activeDataSets.begin(), activeDataSets.end(),
                                        [](const std::string& tag) { return strncasecmp(tag.c_str(), "EXP", 3) == 0; }),
                         activeDataSets.end());
    expansionLevel = level;
    for (int32_t n = 1; n <= level; ++n) activeDataSets.push_back("EXP" + std::to_string(n));
}

void Product::SetAlternate(bool flag) {
    // Every ALT is removed first, so repeated calls leave at most one.
    activeDataSets.erase(std::remove_if(activeDataSets.begin(), activeDataSets.end(),
                                        [](const std::string& tag) { return EqualNoCase(tag, "ALT"); }),
                         activeDataSets.end());
    alternate = flag;
    if (flag) activeDataSets.push_back("ALT");
}

// An archive needs an expansion no higher than the product's and at least one data set that is
// base, the text locale or OSX; one without data sets is left out. activeDataSets and the audio
// locale are not consulted here.
std::vector<ArchiveEntry> Product::GetActiveDataSetPaths() const {
    std::vector<ArchiveEntry> paths;
    for (const ArchiveEntry& entry : archiveList) {
        if (expansionLevel < entry.expansion) continue;
        bool wanted = false;
        for (const std::string& tag : entry.datasets)
            wanted = wanted || EqualNoCase(tag, "base") || EqualNoCase(tag, selectedLocale) || EqualNoCase(tag, kPlatformWord);
        if (!wanted) continue;
        ArchiveEntry copy = entry;
        // Only the copy gets the full path; the names in archiveList stay as they were.
        copy.name = Join(installDir, entry.name, kMaxPathLength);
        paths.push_back(copy);
    }
    return paths;
}

void Product::ApplyRemoteConfig(ProductBuildConfig& remote, int32_t remoteBuild) {
    if (remote.Equals(buildConfig)) {
        buildConfig.changed = false;
    } else {
        buildConfig.TakeOver(remote);
        std::string overrides;
        // Read after TakeOver, so the overrides come from the new configuration.
        if (buildConfig.GetSetting("json_blob_overrides", overrides)) ApplyConfigText(overrides);
        // Cleared last, so these flags end up false whatever the override text sets.
        version.patchApplicationComplete = version.downloadComplete = playable = false;
    }
    currentVersion = remoteBuild;
}

// An installed build newer than the remote one leaves playable as it is; everPlayable is never
// cleared here.
void Product::ApplyRemoteVersion(int32_t remoteBuild, int32_t installedBuild) {
    currentVersion = remoteBuild;
    if (installedBuild < remoteBuild) playable = false;
    else if (installedBuild == remoteBuild) playable = everPlayable = true;
}

// The rule is the one above, fed with the latest build and, as the installed build, part 3 of the
// local version.
void Product::ApplyRemoteVersion(const ToolRemoteVersioner& versioner) {
    ApplyRemoteVersion(versioner.latestBuild, versioner.LocalVersion().Part(3));
}

}  // namespace Agent
