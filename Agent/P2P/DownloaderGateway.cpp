// The downloader's side of the loopback gateway: the session reaches the
// trackers through it, its address counts as a remote peer for the rate
// limits, and a tracker reply is logged with what the gateway made of it.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include "Agent/P2P/Downloader.h"
#include "Agent/P2P/WebSeedGateway.h"

namespace Shared {
namespace BitTorrent {

void Downloader::StartGateway(lt::settings_pack& pack) {
    m_gateway = std::make_unique<WebSeedGateway>([this](const std::string& line) {
        if (m_sink) m_sink->Log(line.c_str());
    });
    if (!m_gateway->Start()) {
        LogText("The direct download gateway could not listen; direct seeds are not used");
        m_gateway.reset();
        return;
    }
    // Tracker connections only: web seeds reach the gateway directly, and
    // peers never pass it.
    pack.set_int(lt::settings_pack::proxy_type, lt::settings_pack::http);
    pack.set_str(lt::settings_pack::proxy_hostname, "127.0.0.1");
    pack.set_int(lt::settings_pack::proxy_port, m_gateway->Port());
    pack.set_bool(lt::settings_pack::proxy_tracker_connections, true);
    pack.set_bool(lt::settings_pack::proxy_peer_connections, false);
    pack.set_bool(lt::settings_pack::proxy_hostnames, true);
}

void Downloader::KeepGatewayOutOfLocalClass() {
    if (!m_gateway) return;
    // libtorrent puts loopback peers in its local class, which the download
    // rate limit does not cover; direct downloads are limited like remote peers.
    lt::ip_filter filter = m_session->get_peer_class_filter();
    lt::address gateway = lt::make_address("127.0.0.1");
    filter.add_rule(gateway, gateway, 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    m_session->set_peer_class_filter(filter);
}

void Downloader::LogTrackerReply(const lt::alert* alert, TorrentEntry* entry) {
    const auto* a = lt::alert_cast<lt::tracker_reply_alert>(alert);
    TrackerReply reply;
    if (!a || !m_gateway || !entry->info ||
        !m_gateway->TakeTrackerReply(entry->info->info_hashes().v1, a->tracker_url(), reply))
        return;
    if (m_externalAddress.empty() && !reply.ip.empty()) m_externalAddress = reply.ip;
    std::string line = TrackerReplyMessage(a->tracker_alert::message(), static_cast<unsigned>(a->num_peers),
                                           reply.threshold, reply.urls);
    m_sink->Log(line.c_str());
}

}  // namespace BitTorrent
}  // namespace Shared
