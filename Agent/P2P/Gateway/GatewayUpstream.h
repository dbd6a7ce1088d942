// One upstream HTTP GET of the loopback gateway over libcurl: the proxy is
// always set explicitly (libcurl would otherwise take http_proxy from the
// environment behind the engine's own decision), redirects are not
// followed, and headers, speed and time are bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Shared {
namespace BitTorrent {

struct UpstreamRequest {
    std::string url;
    std::string proxy;                                  // "http://host:port", or "" for a direct connection
    std::string range;                                  // "first-last", or "" for the whole resource
    bool refusePrivate = false;                         // a direct connection to a private address fails
    std::function<bool(const std::string&)> isPrivate;  // which addresses are private; IsPrivateHost when unset
    std::size_t maxBodyBytes = 0;                       // 0: no limit
    std::function<bool()> cancelled;
};

struct UpstreamHead {
    long status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string primaryIp;  // the address connected to (the proxy's, with a proxy)
    std::string Header(const std::string& name) const;
};

class GatewayUpstream {
public:
    GatewayUpstream();
    ~GatewayUpstream();
    GatewayUpstream(const GatewayUpstream&) = delete;
    GatewayUpstream& operator=(const GatewayUpstream&) = delete;

    // `onHead` runs once, before the first body byte (or at the end when
    // there is none); it and `onBody` stop the transfer by returning false.
    // False when the transfer failed or was stopped, with a reason.
    bool Fetch(const UpstreamRequest& request, const std::function<bool(const UpstreamHead&)>& onHead,
               const std::function<bool(const char*, std::size_t)>& onBody, UpstreamHead& head, std::string& error);

private:
    struct Transfer;
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user);
    static int OnProgress(void* user, int64_t, int64_t, int64_t, int64_t);
    static int OnOpenSocket(void* user, int purpose, void* address);

    void* m_curl;
};

}  // namespace BitTorrent
}  // namespace Shared
