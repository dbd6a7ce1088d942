/*
 * Copies a download's configuration into the libtorrent settings pack before the downloader
 * creates its session. Two tables pair setting numbers with pack fields, and Apply walks them and
 * asks the configuration for each number; a number it does not serve leaves the pack as the
 * downloader's constructor filled it. Listening ports and discovery switches come from their own
 * records and are written unconditionally.
 */
#include "Agent/P2P/Config/ProvidedConfig.h"

#include <libtorrent/peer_class.hpp>

#include "Agent/P2P/Config/SettingNames.h"

namespace Shared {
namespace BitTorrent {

namespace {

using Pack = lt::settings_pack;

// The field number carries its libtorrent type, so a row must stand in the table whose loop calls
// the matching setter.
struct Mapping {
    int setting;
    int field;
};

// In the order the settings are applied.
const Mapping kBoolsBeforeFixed[] = {
    {kEnableOutgoingTCP, Pack::enable_outgoing_tcp},  {kEnableOutgoingUTP, Pack::enable_outgoing_utp},
    {kEnableIncomingTCP, Pack::enable_incoming_tcp},  {kEnableIncomingUTP, Pack::enable_incoming_utp},
    {kStrictEndGameMode, Pack::strict_end_game_mode},
};

// The local rate limits have no row because libtorrent 2.0 keeps them on the local peer class,
// which Downloader::SetRateLimits changes.
const Mapping kInts[] = {
    {kURLSeedWaitRetry, Pack::urlseed_wait_retry},
    {kConnectionsLimit, Pack::connections_limit},
    {kConnectionSpeed, Pack::connection_speed},
    {kMaxPeerListSize, Pack::max_peerlist_size},
    {kMaxPausedPeerListSize, Pack::max_paused_peerlist_size},
    {kMaxPexPeers, Pack::max_pex_peers},
    {kDownloadRateLimit, Pack::download_rate_limit},
    {kUploadRateLimit, Pack::upload_rate_limit},
};

}  // namespace

void ProvidedConfig<::Downloader::Configuration>::Apply(lt::settings_pack& settings) {
    ::Downloader::Configuration* c = m_configuration;
    // Stays true when the configuration does not serve the switch.
    bool p2p = true;
    c->GetBoolSetting(kEnableP2P, p2p);
    for (const Mapping& m : kBoolsBeforeFixed) {
        bool value = false;
        if (c->GetBoolSetting(m.setting, value)) {
            // Peer-to-peer off closes the peer protocols in both directions.
            bool peerProtocol = m.field != Pack::strict_end_game_mode;
            // With EnableP2P false, a served EnableIncomingTCP of true is written as false, while
            // StrictEndGameMode keeps its own value.
            settings.set_bool(m.field, peerProtocol ? value && p2p : value);
        }
    }
    settings.set_int(Pack::mixed_mode_algorithm, Pack::prefer_tcp);
    std::string userAgent;
    if (c->GetStringSetting(kUserAgent, userAgent)) settings.set_str(Pack::user_agent, userAgent);
    for (const Mapping& m : kInts) {
        int32_t value = 0;
        if (c->GetIntSetting(m.setting, value)) settings.set_int(m.field, value);
    }
    // Web-seed counts and the full file check have no libtorrent 2.0 setting.
    ::Downloader::NetworkFeatures network = c->GetNetworkFeatures();
    ::Downloader::PortRange ports = c->GetListenPortRange();
    // Ports 7000 to 7010 give a listen port of 7000 and 10 retries on the ports above; an equal or
    // reversed range gives 0 retries.
    settings.set_str(Pack::listen_interfaces, network.listenInterface + ":" + std::to_string(ports.min));
    settings.set_int(Pack::max_retry_port_bind, ports.max > ports.min ? ports.max - ports.min : 0);
    settings.set_bool(Pack::enable_dht, network.dht);
    settings.set_bool(Pack::enable_lsd, network.lsd);
    settings.set_bool(Pack::enable_upnp, network.upnp);
    settings.set_bool(Pack::enable_natpmp, network.natpmp);
    if (!network.dht) settings.set_str(Pack::dht_bootstrap_nodes, "");
}

}  // namespace BitTorrent
}  // namespace Shared
