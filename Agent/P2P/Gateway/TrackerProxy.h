// The tracker side of the loopback gateway: libtorrent announces to the
// gateway's stand-in for each HTTP tracker of a torrent. An announce that
// carries that torrent's info-hash goes on to the real tracker with the
// direct download totals added; the answer's "ip" and "direct" keys
// reconcile the torrent's direct seeds, and the body goes back to
// libtorrent unchanged. Scrapes pass as they are; anything else is refused.
#pragma once

#include <functional>

#include "Agent/P2P/Gateway/GatewayServer.h"

namespace Shared {
namespace BitTorrent {

class WebSeedGateway;

class TrackerProxy {
public:
    static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

    explicit TrackerProxy(WebSeedGateway& gateway) : m_gateway(gateway) {}
    // Answers one tracker request; false: the connection closes.
    bool Serve(const RequestHead& head, GatewayClient& client, const std::function<bool()>& cancelled);

private:
    WebSeedGateway& m_gateway;
};

}  // namespace BitTorrent
}  // namespace Shared
