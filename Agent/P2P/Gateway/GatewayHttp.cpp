/*
 * Turns HTTP and URL text into checked values and back: request heads, URL parts, query values,
 * percent escapes, byte ranges and address literals. The functions keep no state and hand results
 * out through reference arguments, which may hold partial values after a false return, so read
 * them only on true. ParseNumber is the common gate for ports and range ends, and Lower makes
 * schemes, hosts and header names comparable. QueryValue returns still-coded text, so a caller
 * wanting the plain value passes it to PercentDecode afterwards.
 */
#include "Agent/P2P/Gateway/GatewayHttp.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Shared {
namespace BitTorrent {

namespace {

constexpr std::size_t kMaxHeaders = 100;

// The cast to unsigned char matters: std::tolower is undefined for the negative values that bytes
// above 0x7f take where char is signed.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    // For empty or blank text, find_first_not_of gives npos, and substr would throw on that
    // position.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Takes digits only, so a sign, a blank or an empty text fails. With at most 18 digits the value
// stays inside int64_t, whose maximum has 19, so the loop needs no overflow check.
bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

void AppendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

// When a name occurs more than once, the first field in sent order wins.
std::string RequestHead::Header(const std::string& name) const {
    std::string wanted = Lower(name);
    for (const auto& h : headers)
        if (Lower(h.first) == wanted) return h.second;
    return std::string();
}

bool ParseRequestHead(const std::string& text, RequestHead& head) {
    std::size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string::npos) return false;
    std::string line = text.substr(0, lineEnd);
    // The first and the last space bound the target, so "GET /a b HTTP/1.1" gives "/a b". With a
    // single space both searches meet and the head is refused.
    std::size_t space1 = line.find(' ');
    std::size_t space2 = line.rfind(' ');
    if (space1 == std::string::npos || space2 == space1) return false;
    head.method = line.substr(0, space1);
    head.target = line.substr(space1 + 1, space2 - space1 - 1);
    std::string version = line.substr(space2 + 1);
    if (head.target.empty() || version.rfind("HTTP/1.", 0) != 0) return false;
    // Connections stay open by default except under HTTP/1.0; a Connection field whose whole value
    // is "close" or "keep-alive" overrides this below.
    head.keepAlive = version != "HTTP/1.0";
    head.headers.clear();
    std::size_t start = lineEnd + 2;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        std::string field = text.substr(start, end - start);
        start = end + 2;
        std::size_t colon = field.find(':');
        // The count is tested before adding, so the hundredth field is still taken and one more
        // fails the whole head.
        if (colon == std::string::npos || colon == 0 || head.headers.size() >= kMaxHeaders) return false;
        head.headers.emplace_back(Trim(field.substr(0, colon)), Trim(field.substr(colon + 1)));
    }
    std::string connection = Lower(head.Header("Connection"));
    if (connection == "close") head.keepAlive = false;
    if (connection == "keep-alive") head.keepAlive = true;
    return true;
}

bool PercentDecode(const std::string& text, std::string& out, bool allowNul) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2 and fails at 0 + 2 >= 2, while
        // "%41" passes and gives 4 * 16 + 1 = 65, 'A'.
        if (i + 2 >= text.size()) return false;
        int high = HexValue(text[i + 1]);
        int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0 || (!allowNul && high == 0 && low == 0)) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two escapes, such as "%C3%A9".
std::string EscapePath(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_!.~*()", c)) out += static_cast<char>(c);
        else AppendEscaped(out, c);
    }
    return out;
}

std::string EncodeUrl(const std::string& url) {
    std::string out;
    for (unsigned char c : url) {
        // '%' is not in the list, so an existing "%20" stays as it is instead of becoming "%2520".
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c)) AppendEscaped(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

bool SplitUrl(const std::string& url, UrlParts& parts) {
    std::size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    parts.scheme = Lower(url.substr(0, sep));
    std::size_t authorityStart = sep + 3;
    std::size_t pathStart = url.find_first_of("/?#", authorityStart);
    std::string authority =
        url.substr(authorityStart, pathStart == std::string::npos ? std::string::npos : pathStart - authorityStart);
    parts.path = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    // User information is dropped up to the last '@', so it never ends up in the host.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    std::string portText;
    // An IPv6 literal needs its brackets, because its own colons would read as the port separator:
    // "[::1]:8080" gives host "::1" and port 8080.
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        parts.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            portText = authority.substr(close + 2);
        }
    } else {
        std::size_t colon = authority.find(':');
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (parts.host.empty()) return false;
    parts.host = Lower(parts.host);
    int64_t port = 0;
    if (!portText.empty()) {
        if (!ParseNumber(portText, port) || port < 1 || port > 65535) return false;
        parts.port = static_cast<int>(port);
    } else {
        parts.port = parts.scheme == "https" ? 443 : 80;
    }
    return true;
}

bool QueryValue(const std::string& url, const std::string& name, std::string& value) {
    std::size_t query = url.find('?');
    if (query == std::string::npos) return false;
    std::size_t start = query + 1;
    while (start <= url.size()) {
        std::size_t end = url.find('&', start);
        if (end == std::string::npos) end = url.size();
        std::string pair = url.substr(start, end - start);
        std::size_t eq = pair.find('=');
        // Without '=' eq is npos and substr yields the whole pair, so a bare "name" matches with
        // an empty value. The first match wins, and names are compared exactly as coded.
        if (pair.substr(0, eq) == name) {
            value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool IsPrivateHost(const std::string& host) {
    // The comparison is case-sensitive and relies on a lower-case host, as SplitUrl delivers it.
    if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) return true;
    unsigned char a[16];
    if (::inet_pton(AF_INET, host.c_str(), a) == 1) {
        // The masks cut out ranges inside the second byte: & 0xf0 == 16 covers 172.16 to 172.31,
        // and & 0xc0 == 64 covers 100.64 to 100.127.
        return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
               (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168) ||
               (a[0] == 100 && (a[1] & 0xc0) == 64);
    }
    if (::inet_pton(AF_INET6, host.c_str(), a) != 1) return false;
    static const unsigned char kZero[16] = {0};
    bool loopbackOrAny = std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1);
    bool mapped = std::memcmp(a, kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff;
    if (mapped) {
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, a + 12, text, sizeof text);
        return IsPrivateHost(text);
    }
    return loopbackOrAny || (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

// Both ends are required, so "bytes=5-", "bytes=-5" and lists of ranges fail in ParseNumber. Both
// ends are inclusive: with size 100, "bytes=0-99" passes and "bytes=0-100" does not.
bool ParseByteRange(const std::string& value, int64_t size, int64_t& first, int64_t& last) {
    std::string text = Trim(value);
    if (text.rfind("bytes=", 0) != 0) return false;
    text = text.substr(6);
    std::size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    return ParseNumber(text.substr(0, dash), first) && ParseNumber(text.substr(dash + 1), last) && first <= last &&
           last < size;
}

bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last) {
    std::string text = Trim(value);
    if (text.rfind("bytes ", 0) != 0) return false;
    text = Trim(text.substr(6));
    std::size_t dash = text.find('-');
    std::size_t slash = text.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
    return ParseNumber(text.substr(0, dash), first) && ParseNumber(text.substr(dash + 1, slash - dash - 1), last);
}

}  // namespace BitTorrent
}  // namespace Shared
