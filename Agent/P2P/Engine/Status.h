// A torrent's status as the downloader last saw it: libtorrent's figures,
// the error condition bits, a few display texts and the connected peers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <libtorrent/torrent_status.hpp>

namespace Shared {
namespace BitTorrent {

enum ErrorFlag : int32_t {
    kErrorNetworkDown = 1,
    kErrorTrackerNotFound = 2,      // 404, or refused as not authorised
    kErrorTrackerGone = 4,          // 410
    kErrorTrackerBadRequest = 8,    // 400
    kErrorTrackerUnreachable = 32,  // no answer
    kErrorDiskFull = 512,           // a file of the download could not be written for want of room
    kErrorPortMapping = 1024,
    kErrorListenFailed = 2048,  // reported, never kept
};

struct PeerRecord {
    std::array<std::string, 15> columns;
};

class Status {
public:
    int32_t GetErrorFlags() const { return m_errorFlags; }
    int32_t GetPieceCount() const { return m_pieceCount; }
    int32_t GetState() const;
    int64_t GetTotalSize() const { return m_torrent.total_wanted; }
    int64_t GetCompleted() const { return m_torrent.total_wanted_done; }
    double GetProgress() const;
    int64_t GetDownloaded() const { return m_torrent.total_payload_download; }
    int64_t GetUploaded() const { return m_torrent.total_payload_upload; }
    int32_t GetDownloadRate() const { return m_torrent.download_payload_rate; }
    int32_t GetUploadRate() const { return m_torrent.upload_payload_rate; }
    int64_t GetDirectDownloaded() const { return m_directTotal; }
    int32_t GetDirectDownloadRate() const { return m_directRate; }
    int64_t GetP2PDownloaded() const { return GetDownloaded() > m_directTotal ? GetDownloaded() - m_directTotal : 0; }
    int64_t GetP2PDownloadRate() const { return int64_t{GetDownloadRate()} - m_directRate; }
    // An absent key reads as an empty text.
    std::string GetInfo(int32_t key) const;
    const std::vector<PeerRecord>& GetPeers() const { return m_peers; }
    const lt::torrent_status& Torrent() const { return m_torrent; }

    void SetInfo(int32_t key, const std::string& text) { m_info[key] = text; }
    void RaiseErrorFlags(int32_t bits) { m_errorFlags |= bits; }
    void ClearErrorFlags(int32_t bits) { m_errorFlags &= ~bits; }
    void SetPeers(std::vector<PeerRecord>& peers) { m_peers.swap(peers); }
    void SetPieceCount(int32_t count) { m_pieceCount = count; }
    void SetTorrent(const lt::torrent_status& status) { m_torrent = status; }
    void SetDirect(int64_t total, int32_t rate) {
        m_directTotal = total;
        m_directRate = rate;
    }
    // Raises bit 1 when the network is down; answers whether it is.
    bool CheckNetwork();

private:
    std::map<int32_t, std::string> m_info;
    int32_t m_errorFlags = 0;
    std::vector<PeerRecord> m_peers;
    int32_t m_pieceCount = 0;
    lt::torrent_status m_torrent;
    int64_t m_directTotal = 0;
    int32_t m_directRate = 0;
};

// One row of the peer list, as the status shows it.
PeerRecord MakePeerRecord(const lt::peer_info& peer, int32_t pieceCount);

}  // namespace BitTorrent
}  // namespace Shared
