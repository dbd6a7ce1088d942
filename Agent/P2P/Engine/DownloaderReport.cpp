// The downloader's side of the statistics report: it opens the report when
// a reported torrent is added, samples the torrent once a second on the
// worker thread, and closes it with "shutdown" before the torrent goes.
#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"

#include <condition_variable>
#include <cstdio>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

namespace Shared {
namespace BitTorrent {

namespace {

// Each byte becomes two lowercase digits, so a 20-byte SHA-1 gives 40 characters. The loop
// variable is unsigned because a negative char would widen to a negative int, and 0xAB would then
// print as "ffffffab".
std::string Hex(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        text += digits;
    }
    return text;
}

// Waits for one upload's completion.
struct ShutdownWait {
    std::mutex lock;
    std::condition_variable wake;
    // The waiter tests this flag and not the wake-up itself: a condition variable can wake without
    // cause, and the upload may complete before the wait begins.
    bool done = false;
};

}  // namespace

// The three figures are stored before the first early return and reach the report later through
// ReportFacts. With no host, unreadable credentials or an unusable key, no report object is made
// here, and the other methods take a null m_report to mean that reporting is off.
void Downloader::MakeReport(const DownloaderParams& params) {
    m_fullFileCheck = params.fullFileCheck;
    m_activeWebSeeds = params.numActiveWebSeeds;
    m_testingWebSeeds = params.numTestingWebSeeds;
    if (params.report.host.empty()) return;
    ReportCredentials credentials;
    std::string reason;
    if (!ReadReportCredentials(params.reportCredentialsFile, credentials, reason)) {
        LogText("Statistics report off: %s", reason.c_str());
        return;
    }
    // The lambda captures this pointer and not the downloader, so the sink must live as long as
    // the uploader can still log.
    NotificationSink* sink = m_sink;
    auto uploader = std::make_unique<ReportUploader>(std::move(credentials), [sink](const std::string& line) {
        if (sink) sink->Log(line.c_str());
    });
    if (!uploader->Ready()) {
        LogText("Statistics report off: the report key is no 3072-bit RSA public key");
        return;
    }
    // The callback captures the downloader itself, so the report must not ask for facts once the
    // downloader is gone.
    m_report = std::make_unique<StatsReport>(params.report, std::move(uploader), [this] { return ReportFacts(); });
}

std::string Downloader::ExternalAddress() {
    std::lock_guard<std::mutex> guard(m_addressMutex);
    return m_externalAddress.empty() ? std::string("0.0.0.0") : m_externalAddress;
}

void Downloader::StartReport(TorrentEntry* entry) {
    if (!m_report) return;
    const lt::sha1_hash hash = entry->info->info_hashes().v1;
    {
        // SubmitShutdownReport and ReportSample read m_reported under this same mutex. It is set
        // before the report starts, so a sample taken after the start finds the torrent.
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        m_reported = entry->handle;
    }
    // Tracker announces carry it as "xl" from now on.
    if (m_gateway) m_gateway->SetStatsLoggerActive(true);
    m_report->StartReport(m_localAddress, Hex(hash.to_string()));
}

// Blocks the caller until the last upload has completed, so that the torrent can be removed
// afterwards. For a torrent other than the reported one it returns at once.
void Downloader::SubmitShutdownReport(TorrentEntry* entry) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        if (!m_report || entry->handle != m_reported) return;
    }
    // The callback holds its own share of the wait state, so the mutex and condition variable stay
    // alive until both sides have let go of them.
    auto wait = std::make_shared<ShutdownWait>();
    m_report->Submit(
        "shutdown",
        [wait] {
            std::lock_guard<std::mutex> guard(wait->lock);
            wait->done = true;
            wait->wake.notify_all();
        },
        false);
    // The report is closed now, so no tick samples the torrent after this.
    {
        // The handle is compared again because this method gave up the lock during Submit: if
        // another torrent became the reported one meanwhile, its handle must stay.
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        if (entry->handle == m_reported) m_reported = lt::torrent_handle();
    }
    // The upload ends within its own time-out, whatever the storage does.
    std::unique_lock<std::mutex> guard(wait->lock);
    wait->wake.wait(guard, [&] { return wait->done; });
}

// Collects what the report says about the session as a whole. The settings are read back from the
// running session, so they show the values in force and not those once asked for.
SessionFacts Downloader::ReportFacts() {
    SessionFacts facts;
    facts.externalIp = ExternalAddress();
    facts.fingerprintHex = Hex(m_peerId);
    const lt::settings_pack settings = m_session->get_settings();
    // libtorrent keeps the limits for peers on the local network in this peer class and not in the
    // settings pack, so the two "local_" rates below come from here.
    const lt::peer_class_info local = m_session->get_peer_class(lt::session::local_peer_class_id);
    using Pack = lt::settings_pack;
    auto flag = [&](int name) { return std::string(settings.get_bool(name) ? "1" : "0"); };
    auto number = [&](int name) { return std::to_string(settings.get_int(name)); };
    facts.settings = {
        {"enable_outgoing_tcp", flag(Pack::enable_outgoing_tcp)},
        {"enable_outgoing_utp", flag(Pack::enable_outgoing_utp)},
        {"enable_incoming_tcp", flag(Pack::enable_incoming_tcp)},
        {"enable_incoming_utp", flag(Pack::enable_incoming_utp)},
        {"strict_end_game_mode", flag(Pack::strict_end_game_mode)},
        {"urlseed_wait_retry", number(Pack::urlseed_wait_retry)},
        {"user_agent", settings.get_str(Pack::user_agent)},
        {"connections_limit", number(Pack::connections_limit)},
        {"connection_speed", number(Pack::connection_speed)},
        {"max_peerlist_size", number(Pack::max_peerlist_size)},
        {"max_pex_peers", number(Pack::max_pex_peers)},
        {"enable_full_file_check", m_fullFileCheck ? "1" : "0"},
        {"download_rate_limit", number(Pack::download_rate_limit)},
        {"local_download_rate_limit", std::to_string(local.download_limit)},
        {"upload_rate_limit", number(Pack::upload_rate_limit)},
        {"local_upload_rate_limit", std::to_string(local.upload_limit)},
        {"enable_p2p", flag(Pack::enable_outgoing_tcp)},
        {"num_active_web_seeds", std::to_string(m_activeWebSeeds)},
        {"num_testing_web_seeds", std::to_string(m_testingWebSeeds)},
    };
    return facts;
}

// Called with alerts of any kind and acts only on session statistics. The totals are stored first
// and the sample is taken after them, so ReportSample reads the figures of this very alert.
// Clearing m_sampleDue by exchange gives one sample per request; a further statistics alert only
// refreshes the totals.
void Downloader::TakeSessionTotals(const lt::alert* alert) {
    const auto* stats = lt::alert_cast<lt::session_stats_alert>(alert);
    if (!stats) return;
    // The indices are looked up once, at the first statistics alert, and kept for the life of the
    // process. An unknown name gives -1, which the range test in sum skips, so a missing counter
    // adds nothing.
    static const int kDown[] = {lt::find_metric_idx("net.recv_bytes"),
                                lt::find_metric_idx("net.recv_ip_overhead_bytes"),
                                lt::find_metric_idx("net.recv_tracker_bytes"), lt::find_metric_idx("dht.dht_bytes_in")};
    static const int kUp[] = {lt::find_metric_idx("net.sent_bytes"), lt::find_metric_idx("net.sent_ip_overhead_bytes"),
                              lt::find_metric_idx("net.sent_tracker_bytes"), lt::find_metric_idx("dht.dht_bytes_out")};
    static const int kFailed = lt::find_metric_idx("net.recv_failed_bytes");
    const lt::span<const std::int64_t> counters = stats->counters();
    auto sum = [&](const int(&indices)[4]) {
        int64_t total = 0;
        for (int index : indices)
            if (index >= 0 && index < counters.size()) total += counters[index];
        return total;
    };
    m_sessionDown.store(sum(kDown));
    m_sessionUp.store(sum(kUp));
    // Without this metric the stored value stays as it was, whereas the two sums above are written
    // every time.
    if (kFailed >= 0 && kFailed < counters.size()) m_sessionFailed.store(counters[kFailed]);
    // The tick asked for these totals: its sample is taken with them.
    if (m_report && m_sampleDue.exchange(false)) m_report->OnTick([this] { return ReportSample(); });
}

// Builds one sample for the report's tick. With no reported torrent, or after SubmitShutdownReport
// has reset the handle, it returns a sample with nothing filled in.
TransferSample Downloader::ReportSample() {
    TransferSample sample;
    lt::torrent_handle handle;
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        // Only the handle is copied under the lock; the libtorrent queries below can block, and
        // they run after this scope has released it.
        handle = m_reported;
    }
    if (!handle.is_valid()) return sample;
    // The session's own totals: payload and protocol, IP overhead, trackers and DHT.
    sample.totalDownloaded = m_sessionDown.load();
    sample.totalUploaded = m_sessionUp.load();
    sample.failedBytes = m_sessionFailed.load();
    // The empty flag set leaves out the costly optional parts of the status; the connection count
    // is filled in regardless.
    sample.connections = handle.status({}).num_connections;
    if (m_gateway) sample.directPayload = m_gateway->DirectBytes(handle.info_hashes().v1);
    std::vector<lt::peer_info> peers;
    handle.get_peer_info(peers);
    // Ordinary peers are counted in the connections above but get no entry of their own; only web
    // and HTTP seeds are listed.
    for (const lt::peer_info& peer : peers) {
        if (peer.connection_type != lt::peer_info::web_seed && peer.connection_type != lt::peer_info::http_seed)
            continue;
        WebSeedSample seed;
        seed.address = RealText(peer.client);
        seed.rate = peer.payload_down_speed;
        seed.total = peer.total_download;
        int32_t interval = 0, limit = 0;
        // The gateway finds the seed by the local port of its connection. If it has no figures for
        // that port, the interval and limit keep WebSeedSample's initial values and the seed is
        // still listed.
        if (m_gateway && m_gateway->SeedFigures(peer.local_endpoint.port(), interval, limit)) {
            seed.requestIntervalMs = interval;
            seed.downloadLimit = limit;
        }
        sample.webSeeds.push_back(seed);
    }
    return sample;
}

}  // namespace BitTorrent
}  // namespace Shared
