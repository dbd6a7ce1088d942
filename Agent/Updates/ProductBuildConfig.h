// A streamed product's remote build configuration: where its configuration
// document came from, the digests of the build's torrent and partial
// manifest, the build number, the document itself and what was read from
// it (content servers, speed thresholds, named settings, priority files).
// It also makes the names that belong to the build.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Agent {

class ProductBuildConfig {
public:
    struct Server {
        std::string id;
        std::string url;
    };
    struct PriorityFile {
        uint8_t digest[16] = {};
        std::string url;
    };
    struct Threshold {
        int red = 0;
        int yellow = 0;
        int64_t speed = 0;
    };

    // Stores the document and reads it for the product code; false when it
    // is not well-formed XML (what was read before the fault stays).
    bool LoadXml(const std::string& document, const std::string& productCode);
    // Exchanges the collections with other's and copies the rest.
    void TakeOver(ProductBuildConfig& other);
    bool Equals(const ProductBuildConfig& other) const;

    bool GetSetting(const std::string& name, std::string& value) const;
    // The mirror once chosen stays for the record's life.
    std::string ChooseMirror();
    std::string GetBaseline(const std::string& platform) const;
    std::string GetManifestName(const std::string& productCode) const;
    std::vector<std::string> GetTorrentUrls(const std::string& productCode) const;
    // Adds an empty entry for a key that is not there.
    PriorityFile& FindPriorityFile(const std::string& productCode, const std::string& type);
    std::pair<int, int> GetPortRange() const;

    // Called by the XML reader.
    void AddServer(const std::string& id, const std::string& url);
    void AddThreshold(const Threshold& threshold);
    void AddPriorityFile(const std::string& product, const std::string& type, const std::string& url);

    std::string configUrl;
    uint8_t torrentHash[16] = {};
    uint8_t mfilHash[16] = {};
    int build = 0;
    bool changed = false;
    std::string mirror;
    std::string configXml;
    std::map<std::string, std::string> settings;
    std::vector<Server> servers;
    std::map<int64_t, PriorityFile> priorityFiles;
    std::vector<Threshold> thresholds;  // highest speed first
};

// 32 upper-case hexadecimal digits, first byte first.
std::string HashToHex(const uint8_t hash[16]);
// The first 32 characters; a character that is no digit counts as 0, a
// shorter text leaves the remaining bytes 0.
void HexToHash(const std::string& text, uint8_t hash[16]);

}  // namespace Agent
