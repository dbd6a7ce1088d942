#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"
#include "Agent/P2P/Storage/TarnwellDiskIo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include "Agent/Service/App/AgentPlatform.h"
#include "Tarnwell/Sys/Platform/UdpSocketBuffer.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Shared {
namespace BitTorrent {

namespace {

constexpr const char* kThreadName = "Shared::BitTorrent::Downloader::Thread";
// libtorrent 2.0 has more warning codes than the ten of older releases.
constexpr std::size_t kPeerIdSize = 20;
constexpr std::size_t kWarningCodes = 32;
// Torrent files of the largest games stay far below this.
constexpr std::streamsize kMaxTorrentFile = 64 << 20;
// How long an outgoing uTP connect waits for its SYN to be answered, and how
// often the SYN is sent again. libtorrent looks at the wait on its half-
// second tick and tries the peer again on its second tick: under half a
// second, a peer that speaks TCP only is reached over TCP about 1 s after
// the uTP try, not 2 s, and uTP still reaches peers up to that round trip.
constexpr int kUtpConnectTimeoutMs = 450;  // not an Agent code
constexpr int kUtpSynResends = 0;
constexpr int kReceiveSocketBuffer = 256 << 10;
// libtorrent gives its one UDP socket the TCP buffer size above, yet every
// uTP peer on it may have about 1 MiB in flight: three fast peers overran
// 512 KiB in bursts, and a peer whose datagrams were dropped then crawled
// until the end. The kernel clamps this to net.core.rmem_max.
constexpr int kUdpReceiveBuffer = 4 << 20;

lt::alert_category_t AlertMask() {
    using namespace lt::alert_category;
    return error | peer | port_mapping | tracker | status | piece_progress | performance_warning | file_progress;
}

bool ReadWholeFile(const char* path, std::string& data, std::string& error) {
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in) {
        error = std::string("cannot open torrent file ") + (path ? path : "(null)");
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamsize size = in.tellg();
    if (size < 0 || size > kMaxTorrentFile) {
        error = "torrent file too large or unreadable";
        return false;
    }
    in.seekg(0);
    data.resize(static_cast<std::size_t>(size));
    if (!in.read(data.data(), size)) {
        error = "torrent file unreadable";
        return false;
    }
    return true;
}

// libtorrent uses a 20-byte fingerprint as the whole peer ID, so the ID the
// status shows is the one peers see: the client prefix and random letters.
std::string MakePeerId(const std::string& prefix) {
    static const char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string id = prefix.substr(0, kPeerIdSize);
    while (id.size() < kPeerIdSize) id += kLetters[random() % (sizeof kLetters - 1)];
    return id;
}

}  // namespace

bool TagsAccepted(const std::vector<std::string>& fileTags, const std::vector<std::string>& storageTags) {
    if (storageTags.empty() || fileTags.empty()) return true;
    for (const std::string& tag : fileTags)
        for (const std::string& wanted : storageTags)
            if (tag == wanted) return true;
    return false;
}

bool StartNamedThread(Tarnwell::Thread::Entry entry, void* argument, Tarnwell::Thread::ThreadRecord** record,
                      const char* name) {
    return Tarnwell::Thread::Create(entry, argument, record, name, false, 0);
}

Downloader::Downloader(Config* config, NotificationSink* sink, const DownloaderParams& params)
    : m_config(config),
      m_sink(sink),
      m_warningTimes(kWarningCodes, 0),
      m_period(params.periodMs ? params.periodMs : 1000),
      m_decorate(params.decorateTexts) {
    const int* f = params.fingerprint;
    m_peerId = MakePeerId(lt::generate_fingerprint("TN", f[0], f[1], f[2], f[3]));
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::peer_fingerprint, m_peerId);
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + std::to_string(params.listenPortFirst));
    pack.set_int(lt::settings_pack::max_retry_port_bind,
                 params.listenPortLast > params.listenPortFirst ? params.listenPortLast - params.listenPortFirst : 0);
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(AlertMask())));
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    // Outgoing uTP is tried first; a peer that does not answer it (TCP only)
    // is given up on after one short SYN wait instead of several seconds,
    // and reached over TCP.
    pack.set_int(lt::settings_pack::utp_connect_timeout, kUtpConnectTimeoutMs);
    pack.set_int(lt::settings_pack::utp_syn_resends, kUtpSynResends);
    // The kernel's receive buffer bounds what a peer delivers after the disk
    // asked it to wait; left to grow on its own it reached several MiB per
    // peer on fast links, all of it copied into libtorrent's buffers and our
    // piece buffers at once. One peer connection still carries about 5 MB/s
    // at a 50 ms round trip (web seeds come through the loopback gateway,
    // whose own upstream connection this does not touch).
    pack.set_int(lt::settings_pack::recv_socket_buffer_size, kReceiveSocketBuffer);
    if (m_config) m_config->Apply(pack);
    // libtorrent calls every window of the bucket model "finished"; its seeds
    // are still needed for the next one.
    pack.set_bool(lt::settings_pack::close_redundant_connections, false);
    StartGateway();
    lt::session_params sessionParams(std::move(pack));
    sessionParams.disk_io_constructor = MakeDiskIoConstructor([this](TarnwellDiskIo* disk) { m_disk = disk; });
    m_session = std::make_unique<lt::session>(std::move(sessionParams));
    KeepGatewayOutOfLocalClass();
    if (m_disk) m_disk->SetFullFileCheck(params.fullFileCheck);
    Agent::GetLocalAddressText(m_localAddress);
    MakeReport(params);
    if (!params.threadStart || !params.threadStart(&ThreadEntry, this, &m_thread, kThreadName)) {
        m_thread = nullptr;
        LogText("%s could not start; no torrent can be added", kThreadName);
    }
}

Downloader::~Downloader() {
    m_stop.store(true);
    if (m_thread) {
        m_session->post_torrent_updates();  // wakes the thread's wait for alerts
        Tarnwell::Thread::Wait(m_thread);
        Tarnwell::Thread::Release(m_thread);
        m_thread = nullptr;
    }
    m_session.reset();
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        for (auto& item : m_torrents) delete item.second;
        m_torrents.clear();
    }
}

void Downloader::LogText(const char* format, ...) {
    if (!m_sink) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_sink->Log(line);
}

int32_t Downloader::ThreadEntry(void* argument) { return static_cast<Downloader*>(argument)->ThreadMain(); }

int32_t Downloader::ThreadMain() {
    m_sink->ThreadStarted();
    m_listenPort.store(m_session->listen_port());
    uint32_t last = 0;
    for (;;) {
        uint32_t now = Tarnwell::Time::GetTickMs();
        PumpAlerts();
        ApplyPendingStatus();
        ServiceAllBuckets();
        if (now - last >= m_period) {
            RetryFullDisks(now);
            m_session->post_torrent_updates();
            if (m_report) {
                // The report's tick runs when these totals arrive, so each
                // statistics line counts what had come by then.
                m_sampleDue.store(true);
                m_session->post_session_stats();
            }
            last = now;
        }
        uint32_t wait = m_period - (Tarnwell::Time::GetTickMs() - last);
        if (wait >= m_period) wait = m_period;
        if (!m_sink->KeepRunning() || m_stop.load()) break;
        // A kernel wait that ends early when libtorrent posts an alert; the
        // destructor posts one to end it at once.
        m_session->wait_for_alert(std::chrono::milliseconds(wait));
        if (m_stop.load()) break;
    }
    m_sink->ThreadStopping();
    return 0;
}

void Downloader::PumpAlerts() {
    std::vector<lt::alert*> alerts;
    m_session->pop_alerts(&alerts);
    for (const lt::alert* alert : alerts) HandleAlert(alert);
}

TorrentEntry* Downloader::AddTorrentFile(const char* torrentPath, const AddTorrentParams& params) {
    std::string data;
    std::string error;
    if (!ReadWholeFile(torrentPath, data, error)) {
        LogText("%s", error.c_str());
        return nullptr;
    }
    return AddTorrentBuffer(data.data(), data.size(), params);
}

TorrentEntry* Downloader::AddTorrentBuffer(const char* buffer, std::size_t length, const AddTorrentParams& params) {
    if (!m_thread) {
        LogText("%s is not running; torrent not added", kThreadName);
        return nullptr;
    }
    TorrentKeys keys;
    std::string error;
    if (!ReadTorrentKeys(buffer, length, keys, error)) {
        LogText("Torrent refused: %s", error.c_str());
        return nullptr;
    }
    try {
        auto info = std::make_shared<lt::torrent_info>(
            lt::span<const char>(buffer, static_cast<std::ptrdiff_t>(length)), lt::from_span);
        TorrentEntry* entry = AddTorrent(std::move(info), std::move(keys), params.savePath, params.priorityFilePath,
                                         params.storageTags, params.red, params.yellow, params.startPaused);
        if (entry && params.startReport) StartReport(entry);
        return entry;
    } catch (const std::exception& e) {
        LogText("%s", e.what());
        return nullptr;
    }
}

TorrentEntry* Downloader::AddTorrent(std::shared_ptr<lt::torrent_info> info, TorrentKeys keys, const char* savePath,
                                     const char* priorityFilePath, const std::vector<std::string>& storageTags,
                                     int32_t red, int32_t yellow, bool startPaused) {
    if (keys.files.size() != static_cast<std::size_t>(info->num_files()))
        throw std::runtime_error("the torrent's file list does not match its dictionary");
    // The files keep the publisher's folders ('\' inside an element), which
    // libtorrent would flatten.
    for (lt::file_index_t i : info->files().file_range())
        info->rename_file(i, keys.files[static_cast<std::size_t>(static_cast<int>(i))].path);
    std::string path = savePath ? savePath : "";
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);  // status updates read it on the worker thread
        m_savePath = path;
    }
    if (m_disk) m_disk->Register(info->info_hashes().v1, StorageSetup{info, keys, storageTags, 0});
    lt::add_torrent_params params;
    params.save_path = path;
    params.ti = info;
    params.flags |= lt::torrent_flags::paused;
    params.flags &= ~lt::torrent_flags::auto_managed;

    auto* entry = new TorrentEntry;
    entry->info = info;
    entry->sink = m_sink;
    entry->keys = std::move(keys);
    entry->storageTags = storageTags;
    entry->redThreshold = red;
    entry->yellowThreshold = yellow;
    entry->status.SetPieceCount(info->num_pieces());
    InitPriorities(entry, priorityFilePath, params);
    lt::torrent_handle handle = m_session->add_torrent(std::move(params));
    entry->handle = handle;
    if (m_gateway) m_gateway->AddTorrent(info, entry->keys, handle);
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        auto found = m_torrents.find(handle);
        if (found != m_torrents.end()) {
            delete entry;
            entry = found->second;
        } else {
            m_torrents.emplace(handle, entry);
        }
    }
    if (!startPaused) handle.resume();
    m_sink->TorrentAdded(entry);
    // The end of the check can come before the entry above is known, and
    // its alert is then passed over: a torrent already past its check tells
    // its piece classes now.
    const lt::torrent_status::state_t state = handle.status().state;
    if (!entry->priorityPublished.load() && state != lt::torrent_status::checking_files &&
        state != lt::torrent_status::checking_resume_data)
        PublishPriorityProgress(entry);
    return entry;
}

void Downloader::RemoveTorrent(TorrentEntry* entry) {
    if (!entry) return;
    SubmitShutdownReport(entry);
    m_session->remove_torrent(entry->handle, {});
}

void Downloader::Pause(TorrentEntry* entry) {
    if (!entry) return;
    entry->pausedByRequest = true;
    entry->handle.pause({});
}

void Downloader::Resume(TorrentEntry* entry) {
    if (!entry) return;
    entry->pausedByRequest = false;
    entry->handle.resume();
}

void Downloader::ForceRecheck(TorrentEntry* entry) {
    if (!entry) return;
    if (m_disk) m_disk->SetFullFileCheck(true);
    Recheck(entry);
}

void Downloader::Recheck(TorrentEntry* entry) {
    {
        // Every piece is checked again, so every limit is waited for again.
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        entry->buckets.restart_buckets();
    }
    entry->handle.force_recheck();
}

void Downloader::WithStatus(TorrentEntry* entry, const std::function<void(Status&)>& fn) {
    if (!entry) return;
    std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
    fn(entry->status);
}

int32_t Downloader::GetPieceLength(const TorrentEntry* entry) {
    return entry && entry->info ? entry->info->piece_length() : -1;
}

void Downloader::GetFiles(const TorrentEntry* entry, std::vector<FileSpan>& files) {
    files.clear();
    if (!entry || !entry->info) return;
    const lt::file_storage& storage = entry->info->files();
    int64_t pieceLength = entry->info->piece_length();
    std::string base =
        entry->handle.is_valid() ? entry->handle.status(lt::torrent_handle::query_save_path).save_path : std::string();
    for (lt::file_index_t i : storage.file_range()) {
        std::size_t index = static_cast<std::size_t>(static_cast<int>(i));
        const FileKeys* keys = index < entry->keys.files.size() ? &entry->keys.files[index] : nullptr;
        if (storage.pad_file_at(i)) continue;
        if (keys && (keys->type == "alignment" || !TagsAccepted(keys->tags, entry->storageTags))) continue;
        FileSpan span;
        int64_t offset = storage.file_offset(i);
        span.firstPiece = static_cast<int32_t>(offset / pieceLength);
        span.endPiece = static_cast<int32_t>((offset + storage.file_size(i)) / pieceLength);
        span.path = base.empty() ? storage.file_path(i) : base + "/" + storage.file_path(i);
        for (char& c : span.path)
            if (c == '\\') c = '/';
        files.push_back(std::move(span));
    }
}

void Downloader::SizeUdpSocket(const lt::alert* alert) {
    const auto* listen = lt::alert_cast<lt::listen_succeeded_alert>(alert);
    if (!listen || listen->socket_type != lt::socket_type_t::utp) return;
    const lt::udp::endpoint endpoint(listen->address, static_cast<unsigned short>(listen->port));
    int size = Tarnwell::Platform::SetUdpReceiveBuffer(endpoint.data(), static_cast<socklen_t>(endpoint.size()),
                                                       kUdpReceiveBuffer);
    if (size < 0)
        LogText("The UDP socket on %s keeps its receive buffer: %s", endpoint.address().to_string().c_str(),
                std::strerror(errno));
    else
        LogText("The UDP socket on %s port %d receives into %d bytes", endpoint.address().to_string().c_str(),
                listen->port, size);
}

lt::settings_pack Downloader::CurrentSettings() const { return m_session->get_settings(); }

void Downloader::ApplyToSession(const lt::settings_pack& changes) { m_session->apply_settings(changes); }

void Downloader::SetRateLimits(int32_t download, int32_t localDownload, int32_t upload, int32_t localUpload,
                               int32_t connections) {
    std::lock_guard<std::recursive_mutex> lock(m_settingsMutex);
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::download_rate_limit, download);
    pack.set_int(lt::settings_pack::upload_rate_limit, upload);
    pack.set_int(lt::settings_pack::connections_limit, connections);
    ApplyToSession(pack);
    // libtorrent 2.0 limits local peers through their peer class.
    lt::peer_class_info local = m_session->get_peer_class(lt::session::local_peer_class_id);
    local.download_limit = localDownload;
    local.upload_limit = localUpload;
    m_session->set_peer_class(lt::session::local_peer_class_id, local);
}

void Downloader::SetP2PEnabled(bool enabled) {
    std::lock_guard<std::recursive_mutex> lock(m_settingsMutex);
    // No peer connections in either direction; web seeds are not affected.
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_outgoing_tcp, enabled);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, enabled);
    pack.set_bool(lt::settings_pack::enable_incoming_tcp, enabled);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, enabled);
    ApplyToSession(pack);
}

TorrentEntry* Downloader::FindEntry(const lt::torrent_handle& handle) {
    std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
    auto it = m_torrents.find(handle);
    return it == m_torrents.end() ? nullptr : it->second;
}

void CreateDownloader(std::unique_ptr<Downloader>& holder, Config* config, NotificationSink* sink,
                      const DownloaderParams& params) {
    holder = std::make_unique<Downloader>(config, sink, params);
}

void DestroyDownloader(std::unique_ptr<Downloader>& holder) { holder.reset(); }

}  // namespace BitTorrent
}  // namespace Shared
