// "/option": the two download options, answered, changed by POST and kept in
// "agent.db". Downloader configurations read the same record.
#pragma once

#include "Agent/P2P/Config/DownloadOptions.h"
#include "Agent/Service/Tree/BaseRootResource.h"

namespace Agent {

class OptionRootResource : public BaseRootResource {
public:
    explicit OptionRootResource(const UriKey& key = UriKey("option", true));
    static constexpr const char* kTypeName = "optionroot";
    const char* TypeName() const override { return kTypeName; }

    void WriteFields(json::Object& out) override;
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    void SerializeLink(json::Object& parent, int depth, const std::string& name) override;
    void LoadFromJson(const json::UnknownElement& value) override;

    // False (nothing changed) when a member holds neither a boolean nor {}.
    bool ApplyOptions(const json::Object& body);
    void ResetOptions();
    OptionsRef Record() const { return m_options; }

private:
    void WriteOptions(json::Object& out) const;
    OptionsRef m_options;
};

// The record of the database's "/option" node, or null; the hook that
// GetOptions asks.
OptionsRef CurrentOptionRecord();

}  // namespace Agent
