/*
 * Asks the version service about components, reads the configuration XML that an answer points to,
 * and writes the manifest request text from it. QueryValues has to come first, as it fills the
 * answers; BuildManifestRequest then calls Load, which picks one component's answer and fetches
 * and parses its document. Reader collects servers, thresholds and settings inside the "version"
 * element of the holder's own product, but priority files anywhere in the document.
 */
#include "Agent/Updates/Config/ProductConfiguration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Agent/Updates/Fetch/ServiceAddress.h"
#include "Agent/Updates/Fetch/TextFetcher.h"
#include "Shared/Shared/Version/RemoteVersions.h"
#include "Shared/Shared/Version/XmlParse.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

constexpr size_t kMaxKeyLength = 63;
constexpr size_t kDigestLength = 32;
// The smallest dot position that leaves 32 digest characters and at least one character before
// them.
constexpr size_t kDigestDotIndex = 33;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Joins both parts without a separator and cuts the result at 63 characters: "ABC" and "Main" give
// "abcmain". A lookup has to build its key in the same way.
std::string PriorityKey(const std::string& product, const std::string& type) {
    return Lower(product + type).substr(0, kMaxKeyLength);
}

// The array alternates names and values and ends with a null. Names must match in case; an absent
// one gives null.
const char* Attribute(const char** attributes, const char* name) {
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

// False means that the attribute is absent. Text that is no number still succeeds, as strtoll
// makes 0 of "abc" and 12 of "12x".
bool ReadInt64(const char* text, int64_t& value) {
    if (!text) return false;
    value = std::strtoll(text, nullptr, 10);
    return true;
}

// Turns the parser's element events into fields of data. The flag inside is set by the "version"
// element of the wanted product and cleared by the next "version" end tag.
struct Reader {
    ProductConfigurationData& data;
    bool inside = false;

    void Start(const char* name, const char** attributes) {
        if (std::strcmp(name, "version") == 0) {
            const char* product = Attribute(attributes, "product");
            if (product && data.productCode.ToString() == product) inside = true;
        } else if (std::strcmp(name, "priorityfile") == 0) {
            PriorityFile(attributes);
        } else if (inside && std::strcmp(name, "server") == 0) {
            Server(attributes);
        } else if (inside && std::strcmp(name, "threshold") == 0) {
            Threshold(attributes);
        } else if (inside && std::strcmp(name, "setting") == 0) {
            const char* key = Attribute(attributes, "name");
            const char* value = Attribute(attributes, "value");
            // A repeated name overwrites the earlier value, and a missing value is stored as "".
            if (key && *key) data.settings[key] = value ? value : "";
        }
    }
    void End(const char* name) {
        if (std::strcmp(name, "version") == 0) inside = false;
    }
    void Server(const char** attributes) {
        std::string url, id;
        for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
            if (std::strcmp(attributes[i], "url") == 0) url = attributes[i + 1];
            else if (std::strcmp(attributes[i], "id") == 0) id = attributes[i + 1];
            // Tested after each attribute, so "url" and "id" may come in either order; a server
            // that lacks one of them is dropped. The URL always ends in "/" when stored.
            if (!url.empty() && !id.empty()) {
                if (url.back() != '/') url += '/';
                data.servers.push_back({id, url});
                return;
            }
        }
    }
    void Threshold(const char** attributes) {
        ProductConfigurationData::Threshold threshold;
        if (!ReadInt64(Attribute(attributes, "speed"), threshold.speed) ||
            !ReadInt64(Attribute(attributes, "red"), threshold.red) ||
            !ReadInt64(Attribute(attributes, "yellow"), threshold.yellow))
            return;
        // -1 in one of the three required values drops the whole threshold; other negative numbers
        // pass.
        if (threshold.speed == -1 || threshold.red == -1 || threshold.yellow == -1) return;
        // An absent or negative "trial_red" falls back to "red": red 40 alone gives trialRed 40.
        if (!ReadInt64(Attribute(attributes, "trial_red"), threshold.trialRed) || threshold.trialRed < 0)
            threshold.trialRed = threshold.red;
        data.thresholds.push_back(threshold);
    }
    void PriorityFile(const char** attributes) {
        const char* product = Attribute(attributes, "product");
        const char* type = Attribute(attributes, "type");
        if (!product || !*product || !type || !*type) return;
        const std::string url = Attribute(attributes, "url") ? Attribute(attributes, "url") : "";
        const std::string key = PriorityKey(product, type);
        // An entry without a URL is still recorded, with an empty text.
        data.priorityFileUrls[key] = url;
        // The digest is the 32 characters before the last dot. With "x/", 32 digits and ".txt",
        // the dot is at 34 and the digest starts at 2. The characters themselves are not checked.
        const size_t dot = url.find_last_of('.');
        if (dot != std::string::npos && dot >= kDigestDotIndex)
            data.priorityFileDigests[key] = url.substr(dot - kDigestLength, kDigestLength);
    }
};

}  // namespace

std::string UrlOrigin(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return std::string();
    const size_t end = url.find_first_of("/?#", scheme + 3);
    std::string origin = Lower(url.substr(0, end));
    // A user part would let "http://service@elsewhere" pass for the service.
    if (origin.find('@') != std::string::npos) return std::string();
    // Searches behind "://", or the scheme's own colon would pass for a port. Schemes other than
    // https get port 80.
    const size_t colon = origin.find(':', scheme + 3);
    if (colon == std::string::npos) origin += Lower(url.substr(0, scheme)) == "https" ? ":443" : ":80";
    return origin;
}

// Keeps empty pieces, because Load counts them: "a; b;" gives "a", "b" and "", and an empty answer
// gives one empty piece.
std::vector<std::string> SplitAnswer(const std::string& answer) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = answer.find(';', start);
        std::string piece = answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // For a piece of blanks alone the search gives npos, and the erase empties it. Trailing
        // blanks stay.
        piece.erase(0, piece.find_first_not_of(" \t"));
        pieces.push_back(piece);
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

bool ProductConfigurationData::Read(const std::string& document) {
    Reader reader{*this};
    return Version::ParseXml(document,
                             {[&](const char* name, const char** attributes) { reader.Start(name, attributes); },
                              [&](const char* name) { reader.End(name); }, [](const std::string&) {}});
}

std::string ProductConfigurationData::Prefix() const { return Lower(productCode.ToString()).substr(0, 4); }

// Prefix "abcd", build "100" and digest "ef" give "abcd-100-ef.mfil". Build and digest are empty
// until Load has found an answer.
std::string ProductConfigurationData::ManifestName() const {
    return Prefix() + "-" + build + "-" + manifestDigest + ".mfil";
}

ProductConfiguration::ProductConfiguration(Version::BlueprintRegistry& registry, const Version::ProductCode& code)
    : m_registry(registry) {
    m_data.productCode = code;
}

// The caller owns the result and ends it with Destroy.
ProductConfiguration* ProductConfiguration::Create(Version::BlueprintRegistry& registry,
                                                   const Version::ProductCode& code) {
    return new ProductConfiguration(registry, code);
}

void ProductConfiguration::Destroy(ProductConfiguration* holder) { delete holder; }

bool ProductConfiguration::QueryValues(const Version::ComponentRecordList& records, const std::string& serviceUrl) {
    // Cleared before the URL check, so a refused or failed query leaves no older answers for Load
    // to find.
    m_values.clear();
    m_serviceUrl = serviceUrl;
    if (!IsPermittedServiceUrl(serviceUrl)) return false;
    Version::VersionReply reply;
    if (!Version::QueryRemoteVersions(m_registry, serviceUrl, records, reply)) return false;
    for (const auto& answer : reply) m_values[answer.first] = SplitAnswer(answer.second);
    return true;
}

std::string ProductConfiguration::FetchDocument() const {
    static const int kPausesMs[] = {100, 200, 400, 800};  // milliseconds, not an Agent code
    std::string text;
    // With m_documentsAtService set, the document must share the origin of the queried service, or
    // no request is made. The empty case needs its own test, since two URLs without an origin
    // would compare equal.
    if (m_documentsAtService &&
        (UrlOrigin(m_data.configUrl).empty() || UrlOrigin(m_data.configUrl) != UrlOrigin(m_serviceUrl)))
        return text;
    Zedaz::TextFetcher fetcher(m_data.configUrl, nullptr, kFetchTimeoutMs, text);
    for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
        // The first attempt starts at once, the second waits 100 ms and the fifth 800 ms. Four
        // pauses serve at most five attempts; a larger kFetchAttempts would read past the array.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPausesMs[attempt - 1]));
        if (fetcher.Fetch() && fetcher.CompletionCode() == 0) break;
        fetcher.Reset();
    }
    return text;
}

bool ProductConfiguration::Load(const Version::ProductCode& program, const Version::ProductCode& component,
                                const std::string& version) {
    // Once a document is loaded the arguments no longer matter, so one holder serves one
    // component.
    if (m_loaded) return true;
    auto found = m_values.find(Version::ComponentRecord(program, component, "", version));
    // The answer must have exactly four pieces: configuration URL, torrent digest, manifest digest
    // and build.
    if (found == m_values.end() || found->second.size() != 4) return false;
    m_data.configUrl = found->second[0];
    m_data.torrentDigest = found->second[1];
    m_data.manifestDigest = found->second[2];
    m_data.build = found->second[3];
    // The return value tells that an answer was found, not that its document was read. After a
    // failed read m_loaded stays false, and the next call fetches again.
    m_loaded = m_data.Read(FetchDocument());
    return true;
}

bool ProductConfiguration::BuildManifestRequest(const Version::ProductCode& program,
                                                const Version::ProductCode& component, const std::string& version,
                                                std::string& text) {
    if (!Load(program, component, version)) return false;
    text = "version=2\r\n";
    for (const ProductConfigurationData::Server& server : m_data.servers)
        text += "server=" + server.id + "\r\n\tlocation=" + server.url + "\r\n";
    text += "manifest_partial=" + m_data.ManifestName();
    return true;
}

}  // namespace Agent
