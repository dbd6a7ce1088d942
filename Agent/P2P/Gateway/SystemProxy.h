// The proxy the system would use for one web seed URL. Web seeds do not use
// the BitTorrent session's proxy: each gets the one of its own URL, as the
// user's network settings (environment, desktop, auto-configuration script)
// say, and nothing is cached.
#pragma once

#include <string>
#include <vector>

#include <libtorrent/settings_pack.hpp>

namespace Tarnwell {
namespace Platform {
class ProxyLookupStop;
}
}  // namespace Tarnwell

namespace Shared {
namespace BitTorrent {

struct ProxySettings {
    lt::settings_pack::proxy_type_t type = lt::settings_pack::none;  // none: connect directly
    std::string hostname;
    int port = 0;
};

// Host and port of the first "http://" or "https://" entry of the system's
// list, as "host:port" ("host:" when the entry has no port); other kinds,
// "direct://" among them, are skipped. False, with `out` empty, when there
// is none.
bool PickProxyFromList(const std::vector<std::string>& proxies, std::string& out);
// Asks the system for the URL's proxies; false, `out` untouched, when none
// is usable, the lookup did not answer within 120 s or `stop` ended it.
bool FindSystemProxy(const char* url, std::string& out, const Tarnwell::Platform::ProxyLookupStop* stop = nullptr);
// An HTTP proxy (also for a system HTTPS proxy) or none.
ProxySettings ProxySettingsForUrl(const std::string& url, const Tarnwell::Platform::ProxyLookupStop* stop = nullptr);
// The proxy as libcurl takes it: "http://host:port", or "" for none (which
// also keeps libcurl from reading the environment itself).
std::string CurlProxyText(const ProxySettings& proxy);

}  // namespace BitTorrent
}  // namespace Shared
