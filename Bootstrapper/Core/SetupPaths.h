// The setup's one record of where things are: its own bundle, the media it
// came with, the service folder with its Setup, Agent and Client folders,
// the patch-service URL and the setup's locale.
#pragma once

#include <string>

namespace Bootstrapper {

class SetupPaths {
public:
    SetupPaths();

    // The process-wide record, made at first use from the running bundle.
    static SetupPaths& Get();

    // Takes the bundle's path, folder and name and the release channel.
    void SetBundlePath(const std::string& path);

    void SetServiceFolder(const std::string& folder);
    void SetSetupFolder(const std::string& folder);
    void SetAgentFolder(const std::string& folder);
    void SetProcessPath(const std::string& path);
    void ApplyDefaults();
    // The kind of installation, from the tome given or found (run at the end
    // of the command line).
    void DetectTome();

    std::string GetSourceFolder() const;
    std::string GetLauncherDbPath() const;
    std::string GetSetupArchivePath() const;
    const std::string& GetTomePath();
    std::string GetTomePathText();
    const std::string& GetAgentAppPath();
    const std::string& GetClientAppPath();
    int GetOwnBuild() const { return GetFileBuild(bundlePath); }
    static int GetFileBuild(const std::string& path);
    const std::string& GetLocale();
    const std::string& GetProductLocaleName();
    std::string GetLogFolder();
    std::string GetProcessBaseName() const;
    std::string GetResourcePath(const char* name) const;

    bool serviceFolderSet = false;
    bool setupFolderSet = false;
    bool agentFolderSet = false;
    bool clientFolderSet = false;
    bool patchUrlSet = false;
    int installSource = 0;  // 2 disk installation, 1 web installation
    int tomeKind = 0;       // 1 plain tome, 2 encrypted tome
    int setupAppBuild = 0;
    std::string bundlePath;
    std::string bundleFolder;
    std::string bundleName;
    std::string serviceFolder;
    std::string setupFolder;
    std::string agentFolder;
    std::string clientFolder;
    std::string processPath;
    std::string processName;
    std::string processFolder;
    std::string setupAppPath;
    std::string setupDownloadPath;
    std::string patchUrl;
    std::string tomePath;
    std::string migrationFolder;
    std::string legacyInstallFolder;
    std::string locale;
    std::string productLocaleName;

private:
    std::string m_agentAppPath;
    std::string m_clientAppPath;
    std::string m_foundTome;
};

// Joins with one separator: the name's leading separators dropped, every
// separator turned into the first kind found; an empty name gives folder.
std::string JoinPath(const std::string& folder, const std::string& name);

// Whether a text, without its trailing line ends and blanks, is one of the
// sixteen locale codes; then the code is stored in out.
bool ReadLocaleCode(const std::string& text, std::string* out);

// Fills crash settings from the own bundle's version and finds the fault
// reporter in the Agent folder; install false only re-targets the reporter.
void RegisterCrashReporting(bool install);
void InitCrashReporting();

}  // namespace Bootstrapper
