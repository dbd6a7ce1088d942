// The proxies the system would use for a URL: environment variables, the
// desktop's network settings and proxy auto-configuration scripts, as
// libproxy reads them. Each entry is a URL such as "http://host:port",
// "socks://host:port" or "direct://", in the order to try them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace Tarnwell {
namespace Platform {

// Ends the lookups given it at once, and every later one: for a shutdown
// that must not wait on a hanging auto-configuration script.
class ProxyLookupStop {
public:
    ProxyLookupStop();
    ~ProxyLookupStop();
    ProxyLookupStop(const ProxyLookupStop&) = delete;
    ProxyLookupStop& operator=(const ProxyLookupStop&) = delete;
    void Stop();
    bool Stopped() const;
    int WaitFd() const { return m_fd; }  // readable once stopped

private:
    int m_fd;
};

// Asks the system afresh (nothing is cached). libproxy runs in a helper
// process (its "proxy" tool): an auto-configuration script comes from the
// network and is run by a JavaScript engine, which is kept out of this
// process; the helper is ended as soon as it has answered (its own
// teardown may crash), and one that has not answered within `limit` is
// killed. False, with `proxies` empty, on time-out, failure or `stop` (the
// helper is then killed and collected before the call returns).
bool CopyProxiesForUrl(const std::string& url, std::chrono::milliseconds limit, std::vector<std::string>& proxies,
                       const ProxyLookupStop* stop = nullptr);

}  // namespace Platform
}  // namespace Tarnwell
