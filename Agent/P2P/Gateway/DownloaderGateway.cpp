// The downloader's side of the loopback gateway: its address counts as a
// remote peer for the rate limits, and a tracker reply is logged with what
// the gateway made of it, under the real tracker's URL.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"

namespace Shared {
namespace BitTorrent {

void Downloader::StartGateway() {
    m_gateway = std::make_unique<WebSeedGateway>([this](const std::string& line) {
        if (m_sink) m_sink->Log(line.c_str());
    });
    if (!m_gateway->Start()) {
        LogText("The direct download gateway could not listen; direct seeds are not used");
        m_gateway.reset();
        return;
    }
    m_gateway->SetAllowPrivateSeeds(m_config && m_config->AllowPrivateDirectSeeds());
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

std::string Downloader::RealText(const std::string& text) const { return m_gateway ? m_gateway->RealText(text) : text; }

void Downloader::LogTrackerReply(const lt::alert* alert, TorrentEntry* entry) {
    const auto* a = lt::alert_cast<lt::tracker_reply_alert>(alert);
    TrackerReply reply;
    if (!a || !m_gateway || !entry->info ||
        !m_gateway->TakeTrackerReply(entry->info->info_hashes().v1, m_gateway->RealUrl(a->tracker_url()), reply))
        return;
    if (m_externalAddress.empty() && !reply.ip.empty()) m_externalAddress = reply.ip;
    std::string line = TrackerReplyMessage(m_gateway->RealText(a->tracker_alert::message()),
                                           static_cast<unsigned>(a->num_peers), reply.threshold, reply.urls);
    m_sink->Log(line.c_str());
}

}  // namespace BitTorrent
}  // namespace Shared
