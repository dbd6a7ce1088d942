// The Agent's model of one installed (or installing) game: its description
// (kept with the game), its installation state, its version record and its
// remote build configuration, the operations that run on it and the game
// processes it started. One product belongs to the game resource
// "/game/<uid>"; everything that holds a product holds a counted reference.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Products/ProductVersionInfo.h"
#include "Agent/Updates/ProductBuildConfig.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

class GameSession;
class GameSessionRootResource;
class Operation;
class ToolRemoteVersioner;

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

class Product : public Tarnwell::Lock::RefCounted {
public:
    // installing: made for a new installation (its install operation runs).
    Product(const std::string& uid, bool installing);
    ~Product() override;

    const std::string& Uid() const { return m_uid; }

    // ---- JSON forms ----
    // Configuration members always, state members only with all.
    void ReadFields(const json::Object& fields, bool all);
    // Overrides sent with a remote configuration: configuration members,
    // except paths, addresses and the install form.
    bool ApplyConfigText(const std::string& text);
    void Restore(const json::UnknownElement& element);
    void WriteConfig(json::Object& out);
    void WriteState(json::Object& out);
    void WriteGameFields(json::Object& out);
    bool WriteGameFolderFile(const std::string& uid);
    bool ReadGameFolderFile(const std::string& uid);
    bool GetGameFolderFilePath(std::string& path, size_t size) const;
    void SetPlayable(bool value);

    // ---- paths, locales, data sets, remote configuration ----
    std::string JoinInstallPath(const std::string& relative) const;
    std::string GetLaunchPath() const;
    std::string GetBinaryVersionPath() const;
    std::string GetDataDir() const;
    std::string GetPriorityFilePath() const;
    std::string GetManifestFilePath() const;
    std::string GetTorrentFilePath() const;
    std::string GetPlaceholderArchivePath(std::string& out) const;
    void DeletePlaceholderArchive() const;
    void PrepareSparseFiles() const {}
    bool HasInstallDir() const;
    void SetInstallDir(const std::string& path);
    bool NeedsRebase() const;
    std::string GetOnDemandProductSpec() const;
    std::vector<std::string> GetRequiredTags() const;
    bool SetSelectedLocale(const std::string& locale);
    bool SetSelectedLocaleAudio(const std::string& locale);
    // A non-string element throws json::Exception and changes nothing.
    void SetInstalledLocales(const json::Array& locales);
    bool SetActiveDataSets(const json::Array& tags);
    void SetExpansionLevel(int32_t level);
    void SetAlternate(bool flag);
    std::vector<ArchiveEntry> GetActiveDataSetPaths() const;
    // The configuration of a remote version query and its build number.
    void ApplyRemoteConfig(ProductBuildConfig& remote, int32_t remoteBuild);
    // The remote and the installed build numbers of a tool's query.
    void ApplyRemoteVersion(int32_t remoteBuild, int32_t installedBuild);
    // The same from a tool versioner's last answer and the installed version
    // it was given.
    void ApplyRemoteVersion(const ToolRemoteVersioner& versioner);

    // ---- operations and game sessions ----
    // Never fails; the caller reads the outcome from the operation.
    Tarnwell::Lock::Ref<Operation> BeginOperation(int32_t kind);
    void EndOperation(int32_t kind);
    std::vector<int32_t> RunningKinds();
    void WriteOperations(json::Object& out);
    bool StartSession(Operation* operation, bool run64bitFlag, std::vector<std::string> arguments,
                      int32_t& sessionId);
    void PruneSessions();
    void PublishSessions(GameSessionRootResource& root);
    void RemoveSession(int32_t id, bool kill);
    void WriteSessionFields(int32_t id, json::Object& out);
    std::vector<int32_t> SessionIds();
    // Stores a session under an id (restores and tests).
    void AddSession(int32_t id, GameSession* session);
    // Drops every session without ending its process (the game resource
    // goes away).
    void ForgetSessions();
    // The folder deletion and the uninstaller run with the safeguards of
    // the product's uninstall.
    bool RunUninstall();

    // ---- the record ----
    // Product description.
    std::string product, updaterProduct, updateMethod, updateRegex, updateIdentifier, priorityFileLayout, patchUrl,
        uninstallPath;
    std::string archiveOverrideSubpath, dataDir, baseUpdateFilesDir, torrentFilePath, manifestFilePath,
        priorityFilePath, binaryVersionPath, binaryLaunchPath, binaryLaunchPath64;
    bool ptr = false, beta = false, supportsMultibox = false, fullpathHash = false, switcher = false,
         useSparse = false, run64bit = false, alternate = false, baseUpdateFilesDirGiven = false;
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

private:
    enum class Scope { kConfig, kAll, kRemote };
    void ReadMembers(const json::Object& fields, Scope scope);
    bool ReadString(const std::string& name, const std::string& value, Scope scope);
    bool ReadNumber(const std::string& name, double value, Scope scope);
    bool ReadBoolean(const std::string& name, bool value, Scope scope);
    void ReadOther(const std::string& name, const json::UnknownElement& value, Scope scope);
    void ReadArchiveList(const json::Object& list, Scope scope);
    void ReadForm(const json::Object& form);
    void ReadSessions(const json::Object& sessions);
    void FinishRead();
    void ResetConfig();
    void CheckBetaProduct();
    void HoldRestoredSessions();
    void WriteArchiveList(json::Object& out) const;
    void WriteSessions(json::Object& out);
    void SyncVersionPath();
    bool UninstallerIsTrusted() const;
    bool DeleteInstallDir();

    const std::string m_uid;
    std::vector<int32_t> m_runningKinds;
    std::map<int32_t, Tarnwell::Lock::Ref<GameSession>> m_sessions;
    std::recursive_mutex m_sessionMutex;  // held for a whole game start or uninstall
    std::recursive_mutex m_stateMutex;    // the running kinds, the sessions, run64bit
};

using ProductRef = Tarnwell::Lock::Ref<Product>;

// Paths read from JSON: '\' becomes '/', at most 1023 characters.
std::string StoredPath(const std::string& path);

}  // namespace Agent
