// The rules that keep a product record consistent as members change: the
// chosen locales and the data sets they need, the expansion level, the
// version record's binary path, a remote version answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Products/Product/ProductRecord.h"
#include "Shared/Json/Elements.h"

namespace Agent {

class ProductRules {
public:
    explicit ProductRules(ProductRecord& record) : m_record(record) {}

    void SetPlayable(bool value);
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
    // The remote and the installed build numbers of a tool's query.
    void ApplyRemoteVersion(int32_t remoteBuild, int32_t installedBuild);
    void SyncVersionPath();

private:
    ProductRecord& m_record;
};

}  // namespace Agent
