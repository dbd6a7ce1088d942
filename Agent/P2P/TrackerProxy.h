// The tracker side of the loopback gateway: libtorrent sends its HTTP
// tracker requests here as to a proxy. An announce of one of the gateway's
// torrents to one of that torrent's own trackers goes on to the tracker
// with the direct download totals added; the answer's "ip" and "direct"
// keys reconcile the torrent's direct seeds, and the body goes back to
// libtorrent unchanged. HTTPS trackers are tunnelled untouched; every
// other target is refused.
#pragma once

#include "Agent/P2P/GatewayServer.h"

namespace Shared {
namespace BitTorrent {

class WebSeedGateway;

class TrackerProxy {
public:
    static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

    explicit TrackerProxy(WebSeedGateway& gateway) : m_gateway(gateway) {}
    // Answers one proxy request; false: the connection closes.
    bool Serve(const RequestHead& head, GatewayClient& client, const std::function<bool()>& cancelled);
    // CONNECT to an HTTPS tracker of one of the torrents: relayed as it is
    // (the announce cannot be read, so nothing is added). Anything else is
    // refused.
    bool Tunnel(const RequestHead& head, GatewayClient& client);

private:
    WebSeedGateway& m_gateway;
};

}  // namespace BitTorrent
}  // namespace Shared
