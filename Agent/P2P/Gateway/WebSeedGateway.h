// The loopback gateway between libtorrent and the publisher's HTTP servers.
// libtorrent 2.0 has no hook in its web seed connections or its tracker
// code, so every direct seed of a torrent enters it as a web seed at
// "http://127.0.0.1:<port>/<session token>/<seed id>/", and every HTTP
// tracker as ".../announce?gw=<session token>-<tracker id>" (UDP and HTTPS
// trackers stay libtorrent's: an HTTP proxy would cut off the first and
// could not read the second). For seeds it answers
// alignment files with zeros, fetches everything else from the real seed
// through that seed's system proxy, counts the bytes, applies the tracker's
// threshold, follows redirects and drops seeds that answer wrongly; for
// trackers see TrackerProxy. It serves only its own torrents' seeds and
// trackers and only requests holding its token: no open relay.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/P2P/Engine/TorrentKeys.h"
#include "Agent/P2P/Gateway/GatewayServer.h"
#include "Agent/P2P/Gateway/TrackerAnnounce.h"
#include "Agent/P2P/Gateway/TrackerProxy.h"
#include "Tarnwell/Sys/Platform/SystemProxies.h"

namespace Shared {
namespace BitTorrent {

class GatewayUpstream;
struct UpstreamHead;

struct TrackerReply {
    std::vector<std::string> urls;  // the reconciled list, as reported
    int32_t threshold = 0;          // this answer's, not the session's
    std::string ip;                 // "ip" of the answer, when it named one
};

// The running average of the time between two requests to one seed: the
// first request sets none, the second the gap, each later one halves the
// sum of the average and the new gap.
class RequestInterval {
public:
    void Note(int64_t nowUs);
    int32_t AverageMs() const { return m_averageMs; }

private:
    int32_t m_averageMs = 0;
    int64_t m_lastUs = 0;  // 0 before the first request
};

class WebSeedGateway {
public:
    using LogFunction = std::function<void(const std::string&)>;
    using Clock = std::function<int64_t()>;  // seconds, steady
    // True for a host or address on loopback or a private range.
    using AddressClassifier = std::function<bool(const std::string& host)>;

    // An error status without a usable "Retry-After" waits this long.
    static constexpr int64_t kDefaultRetrySeconds = 300;

    explicit WebSeedGateway(LogFunction log);
    ~WebSeedGateway();
    WebSeedGateway(const WebSeedGateway&) = delete;
    WebSeedGateway& operator=(const WebSeedGateway&) = delete;

    bool Start();
    uint16_t Port() const { return m_server.Port(); }
    const std::string& Token() const { return m_token; }

    // Takes the torrent's direct seeds and trackers and gives the handle the
    // gateway URLs of the seeds.
    void AddTorrent(const std::shared_ptr<const lt::torrent_info>& info, const TorrentKeys& keys,
                    const lt::torrent_handle& handle);
    void RemoveTorrent(const lt::sha1_hash& hash);

    int64_t DirectBytes(const lt::sha1_hash& hash) const;
    // The real seed or tracker URL behind a gateway URL, for logs and the
    // replies: the token stays out of them. Other URLs come back as they are.
    std::string RealUrl(const std::string& url) const;
    // A text with every gateway URL in it replaced by its real URL.
    std::string RealText(const std::string& text) const;
    // The last reconciliation of an answer of this tracker, once.
    bool TakeTrackerReply(const lt::sha1_hash& hash, const std::string& trackerUrl, TrackerReply& reply);
    int32_t Threshold() const { return m_threshold.load(); }
    // For the seed whose requests come from libtorrent's connection on
    // `clientPort`: the average time between them (milliseconds, 0 before
    // two requests) and the rate the seed is held to (bytes per second, 0 for
    // none). False when no seed's requests came from that port.
    bool SeedFigures(uint16_t clientPort, int32_t& requestIntervalMs, int32_t& downloadLimit) const;

    // Tracker-supplied seeds on loopback or private addresses, and redirects
    // there from a global seed, are refused unless this is set.
    void SetAllowPrivateSeeds(bool allow) { m_allowPrivate.store(allow); }
    bool AllowsPrivateSeeds() const { return m_allowPrivate.load(); }
    void SetStatsLoggerActive(bool active) { m_statsLogger.store(active); }
    void SetClock(Clock clock);
    // Which addresses count as private; tests make a loopback seed count as global.
    void SetAddressClassifier(AddressClassifier classifier);

    // For the tracker side: the real URL an announce or scrape to a gateway
    // tracker path goes to, its torrent and that torrent's totals; false when
    // the path is no tracker of the torrent whose info-hash it carries.
    bool TrackerFor(const std::string& target, std::string& upstream, lt::sha1_hash& hash, std::string& tracker,
                    AnnounceTotals& totals);
    void ApplyAnswer(const lt::sha1_hash& hash, const std::string& tracker, const DirectAnswer& answer);

private:
    struct Seed {
        uint64_t id = 0;
        std::string url;
        bool mayReachPrivate = true;
        int64_t retryAt = 0;
        // Whether the seed itself answered a range yet, and the alignment
        // zeros answered for it before that (counted once it does).
        bool answered = false;
        int64_t heldZeros = 0;
    };
    struct File {
        std::string upstreamPath;  // escaped, below the seed URL
        bool alignment = false;
        int64_t size = 0;
    };
    struct Torrent {
        lt::sha1_hash hash;
        lt::torrent_handle handle;
        bool multiFile = false;
        std::string name;
        std::vector<File> files;
        std::map<std::string, std::size_t> byRequestPath;  // libtorrent's file path to its index
        std::vector<std::string> fileUrls;
        std::map<uint64_t, std::string> trackers;  // gateway id to the real URL
        std::vector<Seed> seeds;
        std::atomic<int64_t> directBytes{0};
        std::map<std::string, TrackerReply> replies;
    };
    // What one seed request needs, copied out under the lock.
    struct Target {
        std::shared_ptr<Torrent> torrent;
        Seed seed;
        std::size_t file = 0;
        std::string upstreamUrl;
        std::string relative;  // the escaped path libtorrent asked below the seed
    };

    bool HandleRequest(const RequestHead& head, GatewayClient& client);
    bool ServeSeed(const RequestHead& head, GatewayClient& client);
    bool FindTarget(const std::string& path, Target& target, std::string& why);
    // A request that goes to the seed itself (not one answered here).
    void NoteRequest(uint64_t seed, uint16_t clientPort);
    bool ServeZeros(const RequestHead& head, const Target& target, GatewayClient& client);
    void CountZeros(const Target& target, int64_t bytes);
    void NoteAnswered(const Target& target);
    static Seed* SeedLocked(Torrent& torrent, uint64_t id);
    bool Relay(const RequestHead& head, const Target& target, GatewayClient& client);
    bool AnswerError(const UpstreamHead& upstream, const Target& target, GatewayClient& client);
    void Redirect(const UpstreamHead& upstream, const Target& target);
    void DropSeed(const Target& target, const std::string& why);
    // Holds a seed's relay to the threshold; false when the gateway stops.
    bool Pace(uint64_t seed, std::size_t bytes);
    std::string UrlOf(uint64_t id) const;
    std::string TrackerUrlOf(uint64_t id) const;
    std::string RealUrlLocked(bool tracker, uint64_t id) const;
    void RouteTrackers(Torrent& torrent, const lt::torrent_info& info, std::vector<lt::announce_entry>& trackers);
    uint64_t AddSeedLocked(Torrent& torrent, const std::string& url, bool mayReachPrivate);
    void RemoveSeedLocked(Torrent& torrent, std::size_t index);
    int64_t Now() const;
    bool IsPrivate(const std::string& host) const;

    LogFunction m_log;
    std::string m_token;
    mutable std::mutex m_lock;
    std::map<lt::sha1_hash, std::shared_ptr<Torrent>> m_torrents;
    std::map<uint64_t, lt::sha1_hash> m_seedOwners;
    std::map<uint64_t, RequestInterval> m_requestIntervals;  // by seed id; guarded by m_lock
    // The seed each of libtorrent's connections (by its port) asked last;
    // at most one entry per port. Guarded by m_lock.
    std::map<uint16_t, uint64_t> m_seedByClientPort;
    std::map<uint64_t, lt::sha1_hash> m_trackerOwners;
    uint64_t m_nextSeed = 1;
    std::atomic<int32_t> m_threshold{0};
    std::atomic<bool> m_allowPrivate{false};
    std::atomic<bool> m_statsLogger{false};
    Clock m_clock;
    mutable std::mutex m_classifierLock;
    AddressClassifier m_classifier;
    std::mutex m_paceLock;
    std::condition_variable m_paceWake;
    std::map<uint64_t, std::chrono::steady_clock::time_point> m_paceNext;
    bool m_stopping = false;
    TrackerProxy m_trackers;
    Tarnwell::Platform::ProxyLookupStop m_lookupStop;  // ends a hanging proxy lookup when the gateway goes
    GatewayServer m_server;                            // last: its threads stop before the rest goes
};

}  // namespace BitTorrent
}  // namespace Shared
