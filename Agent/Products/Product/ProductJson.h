// A product record's JSON forms: the saved state, the configuration a game
// folder's file and a remote configuration carry, and the game resource's
// answer. The session set is read and written with the record.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Products/Product/ProductRecord.h"
#include "Shared/Json/Elements.h"

namespace Agent {

class ProductSessions;

class ProductJson {
public:
    ProductJson(const std::string& uid, ProductRecord& record, ProductSessions& sessions)
        : m_uid(uid), m_record(record), m_sessions(sessions) {}

    // Configuration members always, state members only with all.
    void ReadFields(const json::Object& fields, bool all);
    // Overrides sent with a remote configuration: configuration members,
    // except paths, addresses and the install form.
    bool ApplyConfigText(const std::string& text);
    // The configuration of a remote version query and its build number.
    void ApplyRemoteConfig(ProductBuildConfig& remote, int32_t remoteBuild);
    void Restore(const json::UnknownElement& element);
    void WriteConfig(json::Object& out);
    void WriteState(json::Object& out);
    void WriteGameFields(json::Object& out);
    bool WriteGameFolderFile(const std::string& uid);
    bool ReadGameFolderFile(const std::string& uid);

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
    void WriteArchiveList(json::Object& out) const;

    const std::string& m_uid;
    ProductRecord& m_record;
    ProductSessions& m_sessions;
};

}  // namespace Agent
