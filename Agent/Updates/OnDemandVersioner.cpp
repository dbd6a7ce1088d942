/*
 * Finds a streamed product's current build. PrepareRecords asks for two records, and only the
 * second one's answer is read. AfterParse first has ReadAnswerLine fill buildConfig, because
 * FetchConfiguration downloads from the configUrl found there. A failure midway leaves the fields
 * already read in place.
 */
#include "Agent/Updates/OnDemandVersioner.h"

#include <cstdlib>

#include "Agent/Updates/Fetch/TextFetcher.h"
#include "Agent/Updates/ToolRemoteVersioner.h"

namespace Agent {

namespace {

constexpr size_t kDigestLength = 32;

// The next field up to ';' (or the end); the rest follows the ';'.
std::string NextField(std::string& rest, bool& ended) {
    const size_t end = rest.find(';');
    std::string field = rest.substr(0, end);
    ended = end == std::string::npos;
    rest = ended ? std::string() : rest.substr(end + 1);
    return field;
}

}  // namespace

std::string IdentifierValue(const std::string& identifier, const std::string& key) {
    const size_t at = identifier.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size();
    // For "product=ab;region=us" and the key "region=", start is 18 and the result "us". With no
    // further ';' the count is larger than what remains, and substr stops at the end.
    return identifier.substr(start, identifier.find(';', start) - start);
}

void OnDemandVersioner::PrepareRecords(const std::string& identifier) {
    m_records.assign(2, Versioning::VersionRecord());
    m_records[0].fields = {"Rpnt", GetPlatformName(), "", "1"};
    m_records[1].fields = {IdentifierValue(identifier, "product="), IdentifierValue(identifier, "region="), "",
                           IdentifierValue(identifier, "productvariant=")};
}

bool OnDemandVersioner::ReadAnswerLine() {
    if (m_records.size() < 2) return false;
    std::string rest = m_records[1].value;
    if (rest.empty() || rest.find(';') == std::string::npos) return false;
    bool ended = false;
    buildConfig.configUrl = NextField(rest, ended);
    for (uint8_t* digest : {buildConfig.torrentHash, buildConfig.mfilHash}) {
        // ended means the previous field had no ';' after it, so the next one is missing.
        if (ended) return false;
        const std::string field = NextField(rest, ended);
        // A longer field passes, but only its first 32 characters are converted.
        if (field.size() < kDigestLength) return false;
        HexToHash(field.substr(0, kDigestLength), digest);
    }
    if (ended) return false;
    buildConfig.build = std::atoi(NextField(rest, ended).c_str());
    return true;
}

bool OnDemandVersioner::FetchConfiguration() {
    Zedaz::TextFetcher fetcher(buildConfig.configUrl, nullptr, kConfigTimeoutMs);
    if (!fetcher.Fetch() || fetcher.CompletionCode() != 0) return false;
    // The HTTP status is checked apart from the completion code, and an empty body is refused
    // before LoadXml sees it.
    if (fetcher.HttpStatus() < 200 || fetcher.HttpStatus() > 299 || fetcher.Text().empty()) return false;
    return buildConfig.LoadXml(fetcher.Text(), m_productCode);
}

bool OnDemandVersioner::AfterParse() { return ReadAnswerLine() && FetchConfiguration(); }

}  // namespace Agent
