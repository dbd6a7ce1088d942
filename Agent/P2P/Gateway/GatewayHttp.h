// The small HTTP and URL pieces the loopback gateway needs: reading one
// request head with bounds, percent coding, splitting URLs and telling
// private addresses from global ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Shared {
namespace BitTorrent {

struct RequestHead {
    std::string method;
    std::string target;  // as sent: "/token/seed/path" or "http://host/announce?..."
    std::vector<std::pair<std::string, std::string>> headers;
    bool keepAlive = true;
    // The value of a header, compared without regard to case; "" when absent.
    std::string Header(const std::string& name) const;
};

// Parses a request head (up to and including the empty line). False on a
// malformed head.
bool ParseRequestHead(const std::string& text, RequestHead& head);

// "%41" to "A"; false on a broken escape, and on an escaped NUL unless
// `allowNul` (binary values such as an info-hash).
bool PercentDecode(const std::string& text, std::string& out, bool allowNul = false);
// Escapes every byte but letters, digits and "/-_!.~*()", the way web seed
// file paths are escaped.
std::string EscapePath(const std::string& path);
// Escapes what may not stand in a URL (controls, space, non-ASCII and
// "\"<>\\^`{|}"), leaving an already valid URL as it is.
std::string EncodeUrl(const std::string& url);

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // without brackets
    int port = 0;        // the scheme's default when absent
    std::string path;    // from the first '/' on, query included; may be empty
};
bool SplitUrl(const std::string& url, UrlParts& parts);

// The value of one query parameter, still percent-coded; false when absent.
bool QueryValue(const std::string& url, const std::string& name, std::string& value);

// Loopback, private, link-local, unique-local, unspecified or "localhost".
// A host name is not resolved: false for it.
bool IsPrivateHost(const std::string& host);
// A literal address (IPv4 dotted or IPv6) in text form; false for names.
bool IsAddressLiteral(const std::string& host);

// "bytes=a-b" with a <= b, both within [0, size); false otherwise.
bool ParseByteRange(const std::string& value, int64_t size, int64_t& first, int64_t& last);
// "bytes a-b/total" (total may be "*"); false when malformed.
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last);

}  // namespace BitTorrent
}  // namespace Shared
