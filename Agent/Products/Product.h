// The Agent's model of one installed (or installing) game: its record
// (Product/ProductRecord.h) with the rules, paths and JSON forms that work
// on it, and the operations and game processes that run on it
// (Product/ProductSessions.h). One product belongs to the game resource
// "/game/<uid>"; everything that holds a product holds a counted reference.
// The calls below are the product's interface to the Agent; each hands over
// to the part that does the work.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Agent/Products/Product/ProductJson.h"
#include "Agent/Products/Product/ProductPaths.h"
#include "Agent/Products/Product/ProductRecord.h"
#include "Agent/Products/Product/ProductRules.h"
#include "Agent/Products/Product/ProductSessions.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class ToolRemoteVersioner;

class Product : public Tarnwell::Lock::RefCounted, public ProductRecord {
public:
    // installing: made for a new installation (its install operation runs).
    Product(const std::string& uid, bool installing);
    ~Product() override;

    const std::string& Uid() const { return m_uid; }

    ProductJson Json() { return ProductJson(m_uid, *this, m_sessions); }
    ProductPaths Paths() const { return ProductPaths(*this); }
    ProductRules Rules() { return ProductRules(*this); }
    ProductSessions& Sessions() { return m_sessions; }

    // ---- JSON forms ----
    void ReadFields(const json::Object& fields, bool all) { Json().ReadFields(fields, all); }
    bool ApplyConfigText(const std::string& text) { return Json().ApplyConfigText(text); }
    void Restore(const json::UnknownElement& element) { Json().Restore(element); }
    void WriteConfig(json::Object& out) { Json().WriteConfig(out); }
    void WriteState(json::Object& out) { Json().WriteState(out); }
    void WriteGameFields(json::Object& out) { Json().WriteGameFields(out); }
    bool WriteGameFolderFile(const std::string& uid) { return Json().WriteGameFolderFile(uid); }
    bool ReadGameFolderFile(const std::string& uid) { return Json().ReadGameFolderFile(uid); }

    // ---- paths ----
    std::string JoinInstallPath(const std::string& relative) const { return Paths().JoinInstallPath(relative); }
    std::string GetLaunchPath() const { return Paths().GetLaunchPath(); }
    std::string GetBinaryVersionPath() const { return Paths().GetBinaryVersionPath(); }
    std::string GetDataDir() const { return Paths().GetDataDir(); }
    std::string GetPriorityFilePath() const { return Paths().GetPriorityFilePath(); }
    std::string GetManifestFilePath() const { return Paths().GetManifestFilePath(); }
    std::string GetTorrentFilePath() const { return Paths().GetTorrentFilePath(); }
    std::string GetPlaceholderArchivePath(std::string& out) const { return Paths().GetPlaceholderArchivePath(out); }
    void DeletePlaceholderArchive() const { Paths().DeletePlaceholderArchive(); }
    bool HasInstallDir() const { return Paths().HasInstallDir(); }
    std::vector<ArchiveEntry> GetActiveDataSetPaths() const { return Paths().GetActiveDataSetPaths(); }

    // ---- locales, data sets, remote configuration ----
    void SetPlayable(bool value) { Rules().SetPlayable(value); }
    void SetInstallDir(const std::string& path) { Rules().SetInstallDir(path); }
    bool NeedsRebase() { return Rules().NeedsRebase(); }
    std::string GetOnDemandProductSpec() { return Rules().GetOnDemandProductSpec(); }
    std::vector<std::string> GetRequiredTags() { return Rules().GetRequiredTags(); }
    bool SetSelectedLocale(const std::string& locale) { return Rules().SetSelectedLocale(locale); }
    bool SetSelectedLocaleAudio(const std::string& locale) { return Rules().SetSelectedLocaleAudio(locale); }
    void SetInstalledLocales(const json::Array& locales) { Rules().SetInstalledLocales(locales); }
    bool SetActiveDataSets(const json::Array& tags) { return Rules().SetActiveDataSets(tags); }
    void SetExpansionLevel(int32_t level) { Rules().SetExpansionLevel(level); }
    void SetAlternate(bool flag) { Rules().SetAlternate(flag); }
    void ApplyRemoteConfig(ProductBuildConfig& remote, int32_t remoteBuild) {
        Json().ApplyRemoteConfig(remote, remoteBuild);
    }
    void ApplyRemoteVersion(int32_t remoteBuild, int32_t installedBuild) {
        Rules().ApplyRemoteVersion(remoteBuild, installedBuild);
    }
    // The same from a tool versioner's last answer and the installed version
    // it was given.
    void ApplyRemoteVersion(const ToolRemoteVersioner& versioner);

    // ---- operations and game sessions ----
    // Never fails; the caller reads the outcome from the operation.
    Tarnwell::Lock::Ref<Operation> BeginOperation(int32_t kind);
    void EndOperation(int32_t kind) { m_sessions.EndOperation(kind); }
    void WriteOperations(json::Object& out) { m_sessions.WriteOperations(out); }
    bool StartSession(Operation* operation, bool run64bitFlag, std::vector<std::string> arguments, int32_t& sessionId) {
        return m_sessions.StartSession(operation, run64bitFlag, std::move(arguments), sessionId);
    }
    void PruneSessions() { m_sessions.PruneSessions(); }
    void PublishSessions(GameSessionRootResource& root) { m_sessions.PublishSessions(root); }
    void RemoveSession(int32_t id, bool kill) { m_sessions.RemoveSession(id, kill); }
    void WriteSessionFields(int32_t id, json::Object& out) { m_sessions.WriteSessionFields(id, out); }
    std::vector<int32_t> SessionIds() { return m_sessions.SessionIds(); }
    void AddSession(int32_t id, GameSession* session) { m_sessions.AddSession(id, session); }
    void ForgetSessions() { m_sessions.ForgetSessions(); }
    // The folder deletion and the uninstaller run with the safeguards of
    // the product's uninstall.
    bool RunUninstall();

private:
    const std::string m_uid;
    ProductSessions m_sessions;
};

using ProductRef = Tarnwell::Lock::Ref<Product>;

}  // namespace Agent
