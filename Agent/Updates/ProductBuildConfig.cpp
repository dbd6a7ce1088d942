/*
 * Reads a product's configuration document with expat and answers questions about the build it
 * describes. LoadXml hands a ReaderState to the element callbacks, which pass what they find to
 * the Add methods; these complete addresses, keep the thresholds sorted and key the priority
 * files. File names and torrent addresses are then made from the build number, the digests and the
 * servers. Order within the document matters, because a priority file's address is built on the
 * mirror chosen at the moment it is read.
 */
#include "Agent/Updates/ProductBuildConfig.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Agent/Service/Http/AgentPorts.h"
#include "Agent/Service/Tree/UriKey.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace Agent {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Expat passes names and values in turn and ends the list with a null, hence the step of two; an
// absent attribute gives null.
const char* Attribute(const XML_Char** attributes, const char* name) {
    for (int i = 0; attributes[i]; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

// What the callbacks share during one parse. It lives on LoadXml's stack, which is enough because
// XML_Parse makes its callbacks before it returns.
struct ReaderState {
    ProductBuildConfig* config = nullptr;
    std::string productCode;
    // True between the start of the version element for productCode and the next version end tag;
    // servers, thresholds and settings outside it are ignored.
    bool inside = false;
    std::vector<std::string> stack;
};

void OnVersion(ReaderState& state, const XML_Char** attributes) {
    const char* product = Attribute(attributes, "product");
    if (product && state.productCode == product) state.inside = true;
}

void OnServer(ReaderState& state, const XML_Char** attributes) {
    if (!state.inside) return;
    std::string url, id;
    for (int i = 0; attributes[i]; i += 2) {
        if (std::strcmp(attributes[i], "url") == 0) url = attributes[i + 1];
        else if (std::strcmp(attributes[i], "id") == 0) id = attributes[i + 1];
        // Tested after each attribute, so url and id may come in either order; a server that lacks
        // one of them is not added.
        if (!url.empty() && !id.empty()) {
            state.config->AddServer(id, url);
            return;
        }
    }
}

void OnThreshold(ReaderState& state, const XML_Char** attributes) {
    if (!state.inside) return;
    const char* speed = Attribute(attributes, "speed");
    const char* red = Attribute(attributes, "red");
    const char* yellow = Attribute(attributes, "yellow");
    if (!speed || !red || !yellow) return;
    ProductBuildConfig::Threshold threshold;
    threshold.speed = std::strtoll(speed, nullptr, 10);
    threshold.red = std::atoi(red);
    threshold.yellow = std::atoi(yellow);
    // A value of -1 in one of the three fields drops the whole threshold.
    if (threshold.speed == -1 || threshold.red == -1 || threshold.yellow == -1) return;
    state.config->AddThreshold(threshold);
}

void OnSetting(ReaderState& state, const XML_Char** attributes) {
    if (!state.inside) return;
    const char* name = Attribute(attributes, "name");
    const char* value = Attribute(attributes, "value");
    if (!name || !*name) return;
    // A setting without a value is kept as an empty text, so GetSetting still finds it; a repeated
    // name replaces the earlier value.
    state.config->settings[name] = value ? value : "";
}

// Does not look at state.inside: the element names its own product, which becomes part of the key,
// so entries for other products are stored too. A missing url is passed on as an empty text, which
// AddPriorityFile turns down for having no dot.
void OnPriorityFile(ReaderState& state, const XML_Char** attributes) {
    const char* product = Attribute(attributes, "product");
    const char* type = Attribute(attributes, "type");
    const char* url = Attribute(attributes, "url");
    if (!product || !*product || !type || !*type) return;
    state.config->AddPriorityFile(product, type, url ? url : "");
}

void XMLCALL StartElement(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<ReaderState*>(user);
    static const std::pair<const char*, void (*)(ReaderState&, const XML_Char**)> kHandlers[] = {
        {"server", &OnServer},   {"version", &OnVersion},           {"threshold", &OnThreshold},
        {"setting", &OnSetting}, {"priorityfile", &OnPriorityFile},
    };
    for (const auto& handler : kHandlers)
        if (std::strcmp(name, handler.first) == 0) handler.second(state, attributes);
    state.stack.push_back(name);
}

void XMLCALL EndElement(void* user, const XML_Char* name) {
    auto& state = *static_cast<ReaderState*>(user);
    // Ends the product's section, so that the servers and settings of a following version element
    // are not mixed in.
    if (std::strcmp(name, "version") == 0) state.inside = false;
    if (!state.stack.empty()) state.stack.pop_back();
}

void XMLCALL IgnoreCharacters(void*, const XML_Char*, int) {}

void DocumentDigest(const std::string& text, uint8_t digest[16]) {
    Tarnwell::MD5::Compute(text.data(), static_cast<uint32_t>(text.size()), digest);
}

}  // namespace

std::string HashToHex(const uint8_t hash[16]) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0xA3 gives "A", then "3". HexToHash reads the
        // digits back in the same order.
        text += kDigits[hash[i] >> 4];
        text += kDigits[hash[i] & 15];
    }
    return text;
}

void HexToHash(const std::string& text, uint8_t hash[16]) {
    std::memset(hash, 0, 16);
    // Two characters fill one byte, the even one its upper half: "A3" gives 10 << 4 = 160, then
    // 160 | 3 = 163. The bytes must start at 0, since the halves are combined with OR.
    for (size_t i = 0; i < 32 && i < text.size(); ++i)
        hash[i / 2] = static_cast<uint8_t>(hash[i / 2] | (HexValue(text[i]) << ((i % 2) ? 0 : 4)));
}

// Does not clear the collections first: a second call on the same object adds its servers and
// thresholds to those already there. The document is stored even when parsing fails.
bool ProductBuildConfig::LoadXml(const std::string& document, const std::string& productCode) {
    configXml = document;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    ReaderState state;
    state.config = this;
    state.productCode = productCode;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &StartElement, &EndElement);
    XML_SetCharacterDataHandler(parser, &IgnoreCharacters);
    // The final 1 marks this as the whole document, so an element left open counts as an error.
    bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// Afterwards other holds this object's former collections, while its texts, digests and build are
// unchanged.
void ProductBuildConfig::TakeOver(ProductBuildConfig& other) {
    settings.swap(other.settings);
    servers.swap(other.servers);
    priorityFiles.swap(other.priorityFiles);
    thresholds.swap(other.thresholds);
    configUrl = other.configUrl;
    mirror = other.mirror;
    configXml = other.configXml;
    std::memcpy(torrentHash, other.torrentHash, 16);
    std::memcpy(mfilHash, other.mfilHash, 16);
    build = other.build;
    // Makes OnDemandUpdater::IsUpToDate answer false at once, whatever the installed build is.
    changed = true;
}

// Compares the source address, the build and the digests, then the documents by their MD5. The
// collections are left out because they are read from the document, and the mirror because it is a
// random choice.
bool ProductBuildConfig::Equals(const ProductBuildConfig& other) const {
    if (configUrl != other.configUrl || build != other.build) return false;
    if (std::memcmp(torrentHash, other.torrentHash, 16) || std::memcmp(mfilHash, other.mfilHash, 16)) return false;
    uint8_t mine[16], theirs[16];
    DocumentDigest(configXml, mine);
    DocumentDigest(other.configXml, theirs);
    return std::memcmp(mine, theirs, 16) == 0;
}

bool ProductBuildConfig::GetSetting(const std::string& name, std::string& value) const {
    auto found = settings.find(name);
    if (found == settings.end()) return false;
    value = found->second;
    return true;
}

std::string ProductBuildConfig::ChooseMirror() {
    // With neither a mirror nor servers the result is empty and nothing is fixed, so a later call
    // can still choose once servers have been added.
    if (!mirror.empty() || servers.empty()) return mirror;
    mirror = servers[static_cast<size_t>(std::rand()) % servers.size()].url;
    if (!mirror.empty() && mirror.back() != '/') mirror += '/';
    return mirror;
}

std::string ProductBuildConfig::GetBaseline(const std::string& platform) const {
    std::string value;
    GetSetting("baseline-" + platform, value);
    return value;
}

std::string ProductBuildConfig::GetManifestName(const std::string& productCode) const {
    // Product "ABC" at build 105 gives "abc-105-", the 32 digits of mfilHash and ".mfil".
    return Lower(productCode) + "-" + std::to_string(build) + "-" + HashToHex(mfilHash) + ".mfil";
}

std::vector<std::string> ProductBuildConfig::GetTorrentUrls(const std::string& productCode) const {
    std::vector<std::string> urls;
    // One address per server, in document order. No separator is added here because AddServer has
    // already ended the server's address with a slash.
    for (const Server& server : servers)
        urls.push_back(server.url + Lower(productCode) + "-" + std::to_string(build) + "-" + HashToHex(torrentHash) +
                       ".torrent");
    return urls;
}

ProductBuildConfig::PriorityFile& ProductBuildConfig::FindPriorityFile(const std::string& productCode,
                                                                       const std::string& type) {
    // The key must be formed exactly as in AddPriorityFile, from product and type joined without a
    // separator. The reference points into the map and stays valid while the entry exists.
    return priorityFiles[HashUri((productCode + type).c_str())];
}

std::pair<int, int> ProductBuildConfig::GetPortRange() const {
    std::string text;
    int low = GetSetting("PortRangeMin", text) ? std::atoi(text.c_str()) : 0;
    if (low == 0) low = kBitTorrentPortLowest;
    int high = kBitTorrentPortHighest;
    if (GetSetting("PortRangeMax", text)) high = std::atoi(text.c_str());
    if (high == 0) high = kBitTorrentPortLowest;
    // Keeps the range from running backwards: a minimum of 7000 with a maximum of 6000 gives 6000
    // to 6000.
    if (low >= high) low = high;
    return {low, high};
}

void ProductBuildConfig::AddServer(const std::string& id, const std::string& url) {
    Server server{id, url};
    if (!server.url.empty() && server.url.back() != '/') server.url += '/';
    servers.push_back(server);
}

void ProductBuildConfig::AddThreshold(const Threshold& threshold) {
    // Inserts before the first slower entry, which keeps the highest speed first: 75 added to 100,
    // 50 gives 100, 75, 50. An equal speed goes after the one already there.
    auto at = std::find_if(thresholds.begin(), thresholds.end(),
                           [&](const Threshold& existing) { return existing.speed < threshold.speed; });
    thresholds.insert(at, threshold);
}

void ProductBuildConfig::AddPriorityFile(const std::string& product, const std::string& type, const std::string& url) {
    size_t dot = url.rfind('.');
    // The 32 characters before the last dot are read as the file's digest, so an address without
    // room for them is ignored. In "files/", 32 digits and ".x" the dot is at 38 and the digest
    // starts at 6.
    if (dot == std::string::npos || dot < 32) return;
    PriorityFile entry;
    HexToHash(url.substr(dot - 32, 32), entry.digest);
    // The address in the document is relative. Without a mirror or a server read so far, it is
    // stored as it stands.
    entry.url = ChooseMirror() + url;
    priorityFiles[HashUri((product + type).c_str())] = entry;
}

}  // namespace Agent
