/*
 * Turns the platform's answer for one URL into the HTTP proxy a transfer uses. FindSystemProxy
 * does the lookup and PickProxyFromList reduces the list to one "host:port" text.
 * ProxySettingsForUrl splits that text into a struct, and CurlProxyText joins the struct again for
 * libcurl. When a step finds nothing, the default settings stay and end as an empty proxy text, so
 * the transfer connects directly.
 */
#include "Agent/P2P/Gateway/SystemProxy.h"

#include <cctype>
#include <chrono>

#include "Tarnwell/Sys/Platform/SystemProxies.h"

namespace Shared {
namespace BitTorrent {

namespace {

// How long one lookup may take: an auto-configuration script may hang.
constexpr std::chrono::seconds kLookupLimit{120};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "scheme://[user@]host[:port][/...]" to "host:port"; an IPv6 host keeps
// its brackets so that the port is still the part after the last ':'.
std::string HostAndPort(const std::string& entry) {
    std::string rest = entry.substr(entry.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    std::size_t close = rest.rfind(']');
    std::size_t colon = rest.rfind(':');
    // In "[::1]" the last ':' stands before the ']' and belongs to the address, so the result is
    // "[::1]:".
    if (colon == std::string::npos || (close != std::string::npos && colon < close)) return rest + ":";
    return rest;
}

// Reads digits up to the first other character: "8080" gives 8080, "" and "70000" give 0. Stopping
// once the value is above 65535 keeps a long run of digits from overflowing.
int LeadingNumber(const std::string& text) {
    long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) break;
        value = value * 10 + (c - '0');
    }
    return value > 65535 ? 0 : static_cast<int>(value);
}

}  // namespace

bool PickProxyFromList(const std::vector<std::string>& proxies, std::string& out) {
    out.clear();
    for (const std::string& entry : proxies) {
        if (StartsWith(entry, "http://") || StartsWith(entry, "https://")) {
            out = HostAndPort(entry);
            return true;
        }
    }
    return false;
}

bool FindSystemProxy(const char* url, std::string& out, const Tarnwell::Platform::ProxyLookupStop* stop) {
    std::vector<std::string> proxies;
    if (!url || !Tarnwell::Platform::CopyProxiesForUrl(url, kLookupLimit, proxies, stop)) return false;
    std::string picked;
    // The pick goes to a local first, because PickProxyFromList clears its output even when it
    // fails.
    if (!PickProxyFromList(proxies, picked)) return false;
    out = picked;
    return true;
}

ProxySettings ProxySettingsForUrl(const std::string& url, const Tarnwell::Platform::ProxyLookupStop* stop) {
    ProxySettings settings;
    std::string hostAndPort;
    if (!FindSystemProxy(url.c_str(), hostAndPort, stop)) return settings;
    // HostAndPort leaves a ':' in its result even without a port, so this search succeeds and an
    // absent port is read as 0.
    std::size_t colon = hostAndPort.rfind(':');
    settings.type = lt::settings_pack::http;
    settings.hostname = hostAndPort.substr(0, colon);
    settings.port = LeadingNumber(hostAndPort.substr(colon + 1));
    return settings;
}

std::string CurlProxyText(const ProxySettings& proxy) {
    if (proxy.type != lt::settings_pack::http || proxy.hostname.empty()) return std::string();
    return "http://" + proxy.hostname + ":" + std::to_string(proxy.port);
}

}  // namespace BitTorrent
}  // namespace Shared
