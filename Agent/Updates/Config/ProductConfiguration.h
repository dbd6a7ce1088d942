// The installer's view of a streamed product's current build, prepared
// without the Agent's product record: the patch service's answers for the
// product's components, the configuration document they name (servers,
// thresholds, settings and priority files) and the streaming manifest
// request made from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/ComponentRecord.h"
#include "Shared/Shared/Version/ProductCode.h"

namespace Agent {

struct ProductConfigurationData {
    struct Threshold {
        int64_t red = 0, yellow = 0, speed = 0, trialRed = 0;
    };
    struct Server {
        std::string id, url;
    };

    Version::ProductCode productCode;
    std::vector<Threshold> thresholds;
    std::map<std::string, std::string> priorityFileUrls;
    std::map<std::string, std::string> priorityFileDigests;
    std::map<std::string, std::string> settings;
    std::vector<Server> servers;
    std::string build;
    std::string configUrl;
    std::string manifestDigest;
    std::string torrentDigest;
    int serverIndex = -1;

    // Reads a configuration document for the product code; false when it
    // is not well-formed XML (what was read before stays).
    bool Read(const std::string& document);

    std::string Prefix() const;
    std::string ManifestName() const;
};

class ProductConfiguration {
public:
    static constexpr unsigned int kFetchTimeoutMs = 60000;
    static constexpr int kFetchAttempts = 5;

    static ProductConfiguration* Create(Version::BlueprintRegistry& registry, const Version::ProductCode& code);
    static void Destroy(ProductConfiguration* holder);

    bool QueryValues(const Version::ComponentRecordList& records, const std::string& serviceUrl);
    // Configuration documents are then read only from the origin (scheme,
    // host and port) of the service last queried; others read as absent.
    void KeepDocumentsAtService() { m_documentsAtService = true; }
    bool Load(const Version::ProductCode& program, const Version::ProductCode& component, const std::string& version);
    bool BuildManifestRequest(const Version::ProductCode& program, const Version::ProductCode& component,
                              const std::string& version, std::string& text);

    ProductConfigurationData& Data() { return m_data; }
    bool Loaded() const { return m_loaded; }
    const std::map<Version::ComponentRecord, std::vector<std::string>>& Values() const { return m_values; }

private:
    ProductConfiguration(Version::BlueprintRegistry& registry, const Version::ProductCode& code);
    std::string FetchDocument() const;

    Version::BlueprintRegistry& m_registry;
    ProductConfigurationData m_data;
    bool m_loaded = false;
    bool m_documentsAtService = false;
    std::string m_serviceUrl;
    std::map<Version::ComponentRecord, std::vector<std::string>> m_values;
};

// The pieces of an answer split at ';', each without its leading blanks.
std::vector<std::string> SplitAnswer(const std::string& answer);
// "scheme://host:port" of a URL, in lower case; empty without a scheme.
std::string UrlOrigin(const std::string& url);

}  // namespace Agent
