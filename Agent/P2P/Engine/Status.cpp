/*
 * Turns libtorrent's torrent status and peer list into the figures and display texts that the
 * downloader's owner is shown. UpdateStatus refreshes the Status inside the torrent's entry,
 * builds a row for each peer that has moved data, and passes the result to the sink. The state and
 * progress getters compute from the last stored libtorrent status, so they are only as fresh as
 * the last update. CheckNetwork raises the network-down bit, and the next UpdateStatus clears it.
 */
#include "Agent/P2P/Engine/Status.h"

#include <algorithm>

#include <libtorrent/hex.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Text/StatusText.h"

namespace Shared {
namespace BitTorrent {

namespace {

// GetInfo takes the bare number, so renumbering a key changes what its readers get. No key here
// uses 9.
enum InfoKey : int32_t {
    kInfoPeerId = 0,
    kInfoHash = 1,
    kInfoPublicAddress = 2,
    kInfoLocalAddress = 3,
    kInfoCompleted = 4,
    kInfoUploaded = 5,
    kInfoDownloaded = 6,
    kInfoUploadRate = 7,
    kInfoDownloadRate = 8,
    kInfoSavePath = 10,
};

// Compares the whole flag set and does not test single bits: a peer known from the tracker alone
// gives 't', while one known from both tracker and DHT equals none of the values and gives 'x'.
char SourceLetter(lt::peer_source_flags_t source) {
    if (source == lt::peer_info::tracker) return 't';
    if (source == lt::peer_info::dht) return 'd';
    if (source == lt::peer_info::pex) return 'p';
    if (source == lt::peer_info::lsd) return 'l';
    if (source == lt::peer_info::resume_data) return 'r';
    if (source == lt::peer_info::incoming) return 'i';
    return 'x';
}

// Joins the source, the transport and the side that opened the connection. A tracker peer that we
// connected to over uTP reads "tuL". Seeds are tested first, so they show 'D' whatever their
// socket type. libtorrent's local_connection flag means that our side initiated the connection,
// not that the peer is on the local network.
std::string ConnectionLetters(const lt::peer_info& peer) {
    std::string text(1, SourceLetter(peer.source));
    if (peer.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed)) text += 'D';
    else if (peer.flags & lt::peer_info::utp_socket) text += 'u';
    else if (peer.connection_type & lt::peer_info::standard_bittorrent) text += 'T';
    text += (peer.flags & lt::peer_info::local_connection) ? 'L' : 'R';
    return text;
}

std::string CountText(int value) { return value ? std::to_string(value) : std::string(); }

std::string Cut(const std::string& text, std::size_t length) { return text.substr(0, length); }

}  // namespace

// Maps to the status's own numbers, which differ from libtorrent's enum. The paused flag goes
// before the state, so a paused seeding torrent gives 4 and not 5.
int32_t Status::GetState() const {
    if (m_torrent.flags & lt::torrent_flags::paused) return 4;
    switch (m_torrent.state) {
        case lt::torrent_status::checking_files: return 2;
        case lt::torrent_status::downloading: return 3;
        case lt::torrent_status::finished: return 6;
        case lt::torrent_status::seeding: return 5;
        case lt::torrent_status::downloading_metadata:
        case lt::torrent_status::checking_resume_data: return 1;
        default: return static_cast<int>(m_torrent.state) > 7 ? 0 : 1;
    }
}

// Gives a fraction and not a percentage: 512 of 2048 wanted bytes is 0.25. With nothing wanted it
// answers 0, which avoids dividing zero by zero.
double Status::GetProgress() const {
    if (m_torrent.total_wanted == 0) return 0.0;
    return static_cast<double>(m_torrent.total_wanted_done) / static_cast<double>(m_torrent.total_wanted);
}

std::string Status::GetInfo(int32_t key) const {
    auto it = m_info.find(key);
    return it == m_info.end() ? std::string() : it->second;
}

bool Status::CheckNetwork() {
    bool down = Agent::IsNetworkDown();
    if (down) RaiseErrorFlags(kErrorNetworkDown);
    return down;
}

// Columns 8 and 11 to 14 stay empty; a reader must go by the column's index and not by the filled
// ones.
PeerRecord MakePeerRecord(const lt::peer_info& peer, int32_t pieceCount) {
    PeerRecord row;
    auto& c = row.columns;
    c[0] = peer.ip.address().to_string();
    // A web seed is shown by its client text, other peers by their peer id in printable form.
    c[1] = (peer.connection_type & lt::peer_info::web_seed)
               ? peer.client
               : Agent::MakePrintableText(peer.pid.data(), peer.pid.size(), false);
    c[2] = ConnectionLetters(peer);
    c[3] = Agent::FormatTransferRate(peer.payload_down_speed);
    c[4] = Agent::FormatByteSize(static_cast<uint64_t>(peer.total_download), false);
    c[5] = Agent::FormatTransferRate(peer.payload_up_speed);
    c[6] = Agent::FormatByteSize(static_cast<uint64_t>(peer.total_upload), false);
    // The share is cut off, not rounded: 199 of 200 pieces is 99.5 and shows as 99. A piece count
    // of 0, as before SetPieceCount, gives 0.
    int share = pieceCount > 0 ? static_cast<int>(static_cast<double>(peer.num_pieces) / pieceCount * 100) : 0;
    c[7] = std::to_string(share);
    c[9] = CountText(peer.download_queue_length);
    c[10] = CountText(peer.num_hashfails);
    return row;
}

void Downloader::UpdateStatus(TorrentEntry* entry, const lt::torrent_status& torrent) {
    Status& s = entry->status;
    s.SetTorrent(torrent);
    float percent = torrent.total_wanted ? static_cast<float>(torrent.total_wanted_done) /
                                               static_cast<float>(torrent.total_wanted) * 100.0f
                                         : 0.0f;
    s.SetInfo(
        kInfoCompleted,
        Agent::FormatStatusText("CompletedInfo",
                                Agent::FormatByteSize(static_cast<uint64_t>(torrent.total_wanted_done), false).c_str(),
                                Agent::FormatByteSize(static_cast<uint64_t>(torrent.total_wanted), false).c_str(),
                                static_cast<double>(percent)));
    s.SetInfo(kInfoDownloaded,
              Agent::FormatStatusText(
                  "DownloadedInfo",
                  Agent::FormatByteSize(static_cast<uint64_t>(torrent.total_payload_download), false).c_str()));
    s.SetInfo(
        kInfoUploaded,
        Agent::FormatStatusText(
            "UploadedInfo", Agent::FormatByteSize(static_cast<uint64_t>(torrent.total_payload_upload), false).c_str()));
    s.SetInfo(kInfoLocalAddress,
              m_localAddress.empty()
                  ? std::string()
                  : Cut(Agent::LocalAddressText(m_localAddress.c_str(), m_listenPort.load(), !m_decorate), 1023));
    s.SetInfo(kInfoPublicAddress, Agent::PublicAddressText(ExternalAddress().c_str(), !m_decorate));
    // Once the sink no longer wants the download to run, both rates show as zero and the peer list
    // comes out empty, while the byte totals stay.
    bool running = m_sink->KeepRunning();
    s.SetInfo(kInfoDownloadRate,
              Agent::FormatStatusText("DownloadRateInfo",
                                      Agent::FormatTransferRate(running ? torrent.download_payload_rate : 0).c_str()));
    s.SetInfo(kInfoUploadRate,
              Agent::FormatStatusText("UploadRateInfo",
                                      Agent::FormatTransferRate(running ? torrent.upload_payload_rate : 0).c_str()));
    s.SetInfo(kInfoPeerId,
              Agent::FormatStatusText("PeerIDInfo",
                                      Agent::MakePrintableText(m_peerId.data(), m_peerId.size(), false).c_str()));
    s.SetInfo(kInfoSavePath, m_savePath);
    // For a torrent with a v2 hash, get_best gives that hash cut to 20 bytes, otherwise the v1
    // hash.
    std::string hash = lt::aux::to_hex(torrent.info_hashes.get_best());
    for (char& ch : hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    s.SetInfo(kInfoHash, Agent::HashInfoText(hash.c_str(), m_decorate));

    std::vector<lt::peer_info> peers;
    if (running && entry->handle.is_valid()) entry->handle.get_peer_info(peers);
    std::vector<PeerRecord> rows;
    int64_t directTotal = 0;
    int32_t directRate = 0;
    for (const lt::peer_info& peer : peers) {
        // Peers that have not yet exchanged any payload get no row.
        if (peer.total_download == 0 && peer.total_upload == 0) continue;
        rows.push_back(MakePeerRecord(peer, s.GetPieceCount()));
        // These sums cover only the seeds connected now. The total is the fallback for when there
        // is no gateway or torrent info; the rate is always taken from here.
        if (peer.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed)) {
            directTotal += peer.total_download;
            directRate += peer.payload_down_speed;
        }
    }
    // SetPeers swaps, so rows holds the previous list afterwards and must not be read as the new
    // one.
    s.SetPeers(rows);
    // Web seed connections come and go; the gateway keeps the whole count.
    // Blocks that two seeds both delivered count once, as libtorrent's payload does.
    if (m_gateway && entry->info)
        directTotal = std::min(m_gateway->DirectBytes(entry->info->info_hashes().v1), torrent.total_payload_download);
    // With the gateway's count capped, 120 direct bytes against 100 payload bytes are stored as
    // 100, leaving 0 for the peers' part.
    s.SetDirect(directTotal, directRate);
    s.ClearErrorFlags(kErrorNetworkDown);
    // The sink gets a pointer to the entry's own Status, which the next update overwrites in
    // place.
    m_sink->StatusUpdated(entry, &s);
}

}  // namespace BitTorrent
}  // namespace Shared
