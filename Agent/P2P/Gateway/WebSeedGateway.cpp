/*
 * Places a loopback HTTP server between libtorrent and a torrent's direct seeds and HTTP trackers.
 * AddTorrent gives libtorrent local URLs holding a token and an id; each request is mapped back by
 * that id and then relayed, answered with zeros or refused. Seed answers, redirects and tracker
 * replies change the seed list under m_lock, and the matching libtorrent calls follow once it is
 * released. m_paceLock and m_classifierLock may be taken while m_lock is held, so they must never
 * be held when taking m_lock.
 */
#include "Agent/P2P/Gateway/WebSeedGateway.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include <curl/curl.h>
#include <libtorrent/announce_entry.hpp>

#include "Agent/P2P/Gateway/GatewayUpstream.h"
#include "Agent/P2P/Gateway/SystemProxy.h"

namespace Shared {
namespace BitTorrent {

namespace {

constexpr std::size_t kZeroBlock = 16 * 1024;
// The most that Relay reads of a body it will not pass on. Past this it breaks off the transfer
// and goes by the status alone.
constexpr std::size_t kMaxDiscardedBody = 64 * 1024;
constexpr std::size_t kMaxSeedsPerTorrent = 256;
constexpr const char* kInvalidRange = "invalid range in HTTP response";

// Gives 32 hex digits. They are part of every local URL, and FindTarget and TrackerFor turn away a
// request without them.
std::string MakeToken() {
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string token;
    for (int i = 0; i < 32; ++i) token += kHex[random() % 16];
    return token;
}

// The steady clock does not jump when the system time is set, so stored retry times keep their
// distance.
int64_t SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Other 3xx statuses, 304 for example, are treated as errors with a retry wait.
bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The seconds of a "Retry-After" header; below 1 (absent, 0, a date) it is
// the default wait.
int64_t RetrySeconds(const std::string& value) {
    int64_t seconds = std::atoll(value.c_str());
    // The cap is one day: "100000" gives 86400.
    return seconds < 1 ? WebSeedGateway::kDefaultRetrySeconds : std::min<int64_t>(seconds, 24 * 3600);
}

std::string ResolveLocation(const std::string& base, const std::string& location) {
    CURLU* url = curl_url();
    std::string out;
    char* text = nullptr;
    if (url && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
        out = text;
    // Both cleanup calls accept null, so the failure paths need no branch of their own.
    curl_free(text);
    curl_url_cleanup(url);
    return out;
}

// Accepts plain http only; an https URL fails here even though it splits correctly.
bool HttpUrl(const std::string& url, UrlParts& parts) { return SplitUrl(url, parts) && parts.scheme == "http"; }

// libtorrent's own calls; a handle of a torrent that has gone throws.
template <class Call>
void OnHandle(const lt::torrent_handle& handle, Call call) {
    try {
        if (handle.is_valid()) call();
    } catch (const std::exception&) {}
}

}  // namespace

WebSeedGateway::WebSeedGateway(LogFunction log)
    : m_log(std::move(log)),
      m_token(MakeToken()),
      m_clock(&SteadySeconds),
      m_classifier(&IsPrivateHost),
      m_trackers(*this),
      m_server([this](const RequestHead& head, GatewayClient& client) { return HandleRequest(head, client); }) {}

// Wakes whatever may be blocked before the members are destroyed: first a proxy lookup, then
// transfers waiting in Pace.
WebSeedGateway::~WebSeedGateway() {
    m_lookupStop.Stop();
    {
        std::lock_guard<std::mutex> guard(m_paceLock);
        // Set under the lock that Pace waits with, so a waiter cannot test the flag, miss the
        // wake-up and sleep on.
        m_stopping = true;
    }
    m_paceWake.notify_all();
}

bool WebSeedGateway::Start() { return m_server.Start(); }

// The clock runs with m_lock held, so it must not call back into a gateway method that takes this
// lock.
void WebSeedGateway::SetClock(Clock clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = std::move(clock);
}

void WebSeedGateway::SetAddressClassifier(AddressClassifier classifier) {
    std::lock_guard<std::mutex> guard(m_classifierLock);
    m_classifier = std::move(classifier);
}

// Uses a lock of its own because ApplyAnswer calls this while holding m_lock, which cannot be
// taken twice.
bool WebSeedGateway::IsPrivate(const std::string& host) const {
    std::lock_guard<std::mutex> guard(m_classifierLock);
    return m_classifier(host);
}

// For callers without m_lock; code that holds it calls m_clock directly, as AnswerError does.
int64_t WebSeedGateway::Now() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clock();
}

// libtorrent removes a seed by its URL text, so this must give the same string when the seed is
// added and when it is removed. That holds as long as Port() does not change in between.
std::string WebSeedGateway::UrlOf(uint64_t id) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + "/" + m_token + "/" + std::to_string(id) + "/";
}

// libtorrent takes a loopback tracker only under the path "/announce", so
// the token and the tracker's id go in the query, which libtorrent extends.
std::string WebSeedGateway::TrackerUrlOf(uint64_t id) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + "/announce?gw=" + m_token + "-" + std::to_string(id);
}

// Builds the record without a lock, publishes it under m_lock, and only then talks to libtorrent.
// By the time libtorrent uses a local URL, its id can be resolved.
void WebSeedGateway::AddTorrent(const std::shared_ptr<const lt::torrent_info>& info, const TorrentKeys& keys,
                                const lt::torrent_handle& handle) {
    auto t = std::make_shared<Torrent>();
    const lt::file_storage& files = info->orig_files();
    t->hash = info->info_hashes().v1;
    t->handle = handle;
    t->name = info->name();
    // A single file inside a folder, such as "dir/a.bin", counts as multi-file too, because its
    // seed URL names the base and not the file.
    t->multiFile = files.num_files() > 1 || files.file_path(lt::file_index_t{0}).find('/') != std::string::npos;
    for (lt::file_index_t i : files.file_range()) {
        std::size_t index = static_cast<std::size_t>(static_cast<int>(i));
        // keys.files may be shorter than the file list; a file without an entry is ordinary data
        // under libtorrent's path.
        const FileKeys* fk = index < keys.files.size() ? &keys.files[index] : nullptr;
        File f;
        f.size = files.file_size(i);
        f.alignment = fk && fk->type == "alignment";
        // Two names for one file: the path from the torrent's keys goes to the real server, while
        // file_path is what libtorrent's requests are matched against.
        f.upstreamPath = EscapePath(fk && !fk->path.empty() ? fk->path : files.file_path(i));
        // The size before the push is the index the file is about to get.
        t->byRequestPath[files.file_path(i)] = t->files.size();
        t->files.push_back(std::move(f));
    }
    std::vector<std::string> added;
    std::vector<lt::announce_entry> trackers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_torrents.count(t->hash)) return;  // added twice: the first record stays
        for (const std::string& url : keys.directDownloadUrls) {
            UrlParts parts;
            if (!HttpUrl(url, parts)) {
                m_log("Http request error occurred (unsupported URL protocol): " + url);
                continue;
            }
            // fileUrls keeps every accepted URL, since ReconcileDirectSeeds falls back to it; the
            // seeds themselves hold each URL once.
            t->fileUrls.push_back(url);
            if (std::none_of(t->seeds.begin(), t->seeds.end(), [&](const Seed& s) { return s.url == url; }))
                added.push_back(UrlOf(AddSeedLocked(*t, url, true)));
        }
        RouteTrackers(*t, *info, trackers);
        m_torrents[t->hash] = t;
    }
    OnHandle(handle, [&] {
        // When no tracker was rerouted, libtorrent's own list is left alone.
        if (!t->trackers.empty()) handle.replace_trackers(trackers);
        for (const std::string& url : added) handle.add_url_seed(url);
    });
}

void WebSeedGateway::RouteTrackers(Torrent& torrent, const lt::torrent_info& info,
                                   std::vector<lt::announce_entry>& trackers) {
    trackers = info.trackers();
    for (lt::announce_entry& entry : trackers) {
        UrlParts parts;
        // Trackers of other schemes, udp and https among them, keep their URL and bypass the
        // gateway.
        if (!HttpUrl(entry.url, parts)) continue;
        // Seeds and trackers draw ids from the same counter, so no id stands for both.
        uint64_t id = m_nextSeed++;
        torrent.trackers[id] = entry.url;
        m_trackerOwners[id] = torrent.hash;
        entry.url = TrackerUrlOf(id);
    }
}

// The owner entries go together with the torrent, because lookups follow them with m_torrents.at,
// which throws for a missing hash. A request under way holds its own reference to the record.
void WebSeedGateway::RemoveTorrent(const lt::sha1_hash& hash) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_torrents.find(hash);
    if (it == m_torrents.end()) return;
    for (const Seed& seed : it->second->seeds) m_seedOwners.erase(seed.id);
    for (const auto& tracker : it->second->trackers) m_trackerOwners.erase(tracker.first);
    m_torrents.erase(it);
}

// The caller holds m_lock. The push may move the seeds in memory, so pointers from SeedLocked do
// not survive this call.
uint64_t WebSeedGateway::AddSeedLocked(Torrent& torrent, const std::string& url, bool mayReachPrivate) {
    Seed seed;
    seed.id = m_nextSeed++;
    seed.url = url;
    seed.mayReachPrivate = mayReachPrivate;
    torrent.seeds.push_back(seed);
    m_seedOwners[seed.id] = torrent.hash;
    return seed.id;
}

// Averages the gaps between requests, weighting the latest by half: gaps of 100 and then 300 ms
// give 100, then 200.
void RequestInterval::Note(int64_t nowUs) {
    const int32_t deltaMs = static_cast<int32_t>((nowUs - m_lastUs) / 1000);
    if (m_averageMs != 0) m_averageMs = (m_averageMs + deltaMs) / 2;
    else if (m_lastUs != 0) m_averageMs = deltaMs;
    m_lastUs = nowUs;
}

// Finds the seed behind a connection by its client port. False leaves both outputs untouched; a
// known seed without a measured interval reports 0.
bool WebSeedGateway::SeedFigures(uint16_t clientPort, int32_t& requestIntervalMs, int32_t& downloadLimit) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto seed = m_seedByClientPort.find(clientPort);
    if (seed == m_seedByClientPort.end()) return false;
    auto it = m_requestIntervals.find(seed->second);
    requestIntervalMs = it == m_requestIntervals.end() ? 0 : it->second.AverageMs();
    downloadLimit = m_threshold.load();
    return true;
}

// The caller holds m_lock. Erasing the seed itself comes last because every earlier step reads its
// id through the index.
void WebSeedGateway::RemoveSeedLocked(Torrent& torrent, std::size_t index) {
    m_seedOwners.erase(torrent.seeds[index].id);
    m_requestIntervals.erase(torrent.seeds[index].id);
    // Several connections may have served the same seed, so the whole map is searched instead of
    // stopping at the first match.
    for (auto it = m_seedByClientPort.begin(); it != m_seedByClientPort.end();) {
        it = it->second == torrent.seeds[index].id ? m_seedByClientPort.erase(it) : std::next(it);
    }
    {
        std::lock_guard<std::mutex> guard(m_paceLock);
        m_paceNext.erase(torrent.seeds[index].id);
    }
    torrent.seeds.erase(torrent.seeds.begin() + static_cast<std::ptrdiff_t>(index));
}

int64_t WebSeedGateway::DirectBytes(const lt::sha1_hash& hash) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_torrents.find(hash);
    // The counter is atomic because Relay raises it for each chunk without taking m_lock.
    return it == m_torrents.end() ? 0 : it->second->directBytes.load();
}

std::string WebSeedGateway::RealUrl(const std::string& url) const { return RealText(url); }

// The caller holds m_lock. A stale id gives a readable phrase instead of an error, since log texts
// can outlive a seed.
std::string WebSeedGateway::RealUrlLocked(bool tracker, uint64_t id) const {
    if (tracker) {
        auto owner = m_trackerOwners.find(id);
        if (owner != m_trackerOwners.end()) return m_torrents.at(owner->second)->trackers.at(id);
        return "(a tracker no longer in use)";
    }
    auto owner = m_seedOwners.find(id);
    if (owner != m_seedOwners.end())
        for (const Seed& seed : m_torrents.at(owner->second)->seeds)
            if (seed.id == id) return seed.url;
    return "(a direct seed no longer in use)";
}

std::string WebSeedGateway::RealText(const std::string& text) const {
    const std::string host = "http://127.0.0.1:" + std::to_string(Port());
    const std::string prefixes[2] = {host + "/announce?gw=" + m_token + "-", host + "/" + m_token + "/"};
    std::string out = text;
    std::lock_guard<std::mutex> guard(m_lock);
    for (int kind = 0; kind < 2; ++kind) {
        std::string in;
        in.swap(out);
        std::size_t from = 0;
        // The search resumes after the replaced part, so inserted text is not scanned again in the
        // same pass.
        for (std::size_t at = in.find(prefixes[kind]); at != std::string::npos; at = in.find(prefixes[kind], from)) {
            out.append(in, from, at - from);
            std::size_t digits = at + prefixes[kind].size();
            std::size_t end = in.find_first_not_of("0123456789", digits);
            if (end == std::string::npos) end = in.size();
            uint64_t id = std::strtoull(in.c_str() + digits, nullptr, 10);
            if (kind == 1 && end < in.size() && in[end] == '/') ++end;  // a seed URL ends in '/'
            out += RealUrlLocked(kind == 0, id);
            from = end;
        }
        out.append(in, from, std::string::npos);
    }
    return out;
}

// Hands out a reply once, looked up by the tracker's real URL and not the local one. False leaves
// `reply` untouched.
bool WebSeedGateway::TakeTrackerReply(const lt::sha1_hash& hash, const std::string& trackerUrl, TrackerReply& reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_torrents.find(hash);
    if (it == m_torrents.end()) return false;
    auto found = it->second->replies.find(trackerUrl);
    if (found == it->second->replies.end()) return false;
    reply = std::move(found->second);
    it->second->replies.erase(found);
    return true;
}

bool WebSeedGateway::HandleRequest(const RequestHead& head, GatewayClient& client) {
    // libtorrent forms a scrape URL by replacing "announce" in the tracker's URL, so both paths
    // lead to the tracker side.
    if (head.target.rfind("/announce?", 0) == 0 || head.target.rfind("/scrape?", 0) == 0)
        return m_trackers.Serve(head, client, [this] { return m_server.Stopping(); });
    return ServeSeed(head, client);
}

// Resolves "/token/id/path" to a seed, a file and the URL to fetch. `why` is set on each failure,
// and the target is complete only when this returns true.
bool WebSeedGateway::FindTarget(const std::string& path, Target& target, std::string& why) {
    std::string prefix = "/" + m_token + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        why = "no token";
        return false;
    }
    std::size_t idEnd = path.find('/', prefix.size());
    std::string idText = path.substr(prefix.size(), idEnd == std::string::npos ? idEnd : idEnd - prefix.size());
    // Any number of 19 digits fits in 64 bits, so the conversion below cannot overflow.
    if (idText.empty() || idText.find_first_not_of("0123456789") != std::string::npos || idText.size() > 19) {
        why = "no seed";
        return false;
    }
    uint64_t id = std::strtoull(idText.c_str(), nullptr, 10);
    target.relative = idEnd == std::string::npos ? std::string() : path.substr(idEnd + 1);
    // The query is cut off before decoding, so a "%3F" in a file name stays part of the name.
    target.relative = target.relative.substr(0, target.relative.find('?'));
    std::string decoded;
    if (!PercentDecode(target.relative, decoded)) {
        why = "bad path";
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    auto owner = m_seedOwners.find(id);
    if (owner == m_seedOwners.end()) {
        why = "no seed";
        return false;
    }
    // This reference keeps the record alive for the whole request, even if RemoveTorrent runs
    // meanwhile.
    target.torrent = m_torrents.at(owner->second);
    const Torrent& t = *target.torrent;
    auto seed = std::find_if(t.seeds.begin(), t.seeds.end(), [&](const Seed& s) { return s.id == id; });
    auto file = t.byRequestPath.find(decoded);
    // libtorrent asks for a torrent of one file by the torrent's name, also
    // when that file lies in a folder of the torrent.
    if (file == t.byRequestPath.end() && t.files.size() == 1 && decoded == t.name) file = t.byRequestPath.begin();
    // An empty path is accepted only for a torrent that is not multi-file, and it means the first
    // file.
    if (seed == t.seeds.end() || (file == t.byRequestPath.end() && (t.multiFile || !decoded.empty()))) {
        why = "no such file";
        return false;
    }
    // A copy, so it stays readable after the seed is removed. Changes to the seed have to find the
    // live entry by id.
    target.seed = *seed;
    target.file = file == t.byRequestPath.end() ? 0 : file->second;
    const std::string& url = seed->url;
    UrlParts parts;
    SplitUrl(url, parts);
    if (t.multiFile) target.upstreamUrl = url + (url.back() == '/' ? "" : "/") + t.files[target.file].upstreamPath;
    else if (parts.path.empty() || parts.path.back() == '/')
        target.upstreamUrl = url + (parts.path.empty() ? "/" : "") + EscapePath(t.name);
    else target.upstreamUrl = url;
    return true;
}

bool WebSeedGateway::ServeSeed(const RequestHead& head, GatewayClient& client) {
    Target target;
    std::string why;
    if (!FindTarget(head.target, target, why)) {
        client.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    if (head.method != "GET") {
        client.Send("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // Alignment files are answered before the retry check, so they stay available while the seed
    // is waiting.
    if (target.torrent->files[target.file].alignment) return ServeZeros(head, target, client);
    // With retryAt 130 and the clock at 100, the client is told to wait 30 seconds and nothing
    // goes upstream.
    int64_t wait = target.seed.retryAt - Now();
    if (wait > 0) {
        client.Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::to_string(wait) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // Only requests about to go upstream are measured; zeros and refusals during a wait do not
    // shift the average.
    NoteRequest(target.seed.id, client.PeerPort());
    return Relay(head, target, client);
}

void WebSeedGateway::NoteRequest(uint64_t seed, uint16_t clientPort) {
    // Read directly from the steady clock in microseconds, since m_clock counts whole seconds.
    const int64_t nowUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::lock_guard<std::mutex> guard(m_lock);
    // A seed dropped meanwhile keeps no entry.
    if (m_seedOwners.count(seed) == 0) return;
    m_requestIntervals[seed].Note(nowUs);
    if (clientPort != 0) m_seedByClientPort[clientPort] = seed;
}

bool WebSeedGateway::ServeZeros(const RequestHead& head, const Target& target, GatewayClient& client) {
    int64_t size = target.torrent->files[target.file].size;
    int64_t first = 0, last = size - 1;
    // An empty file has no last byte to name, so it is refused with or without a range. Without a
    // "Range" header the whole file is sent, still as a 206.
    if (size <= 0 || (!head.Header("Range").empty() && !ParseByteRange(head.Header("Range"), size, first, last))) {
        client.Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    int64_t length = last - first + 1;
    if (!client.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                     std::to_string(last) + "/" + std::to_string(size) +
                     "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"))
        return false;
    static const char kZeros[kZeroBlock] = {0};
    int64_t sent = 0;
    while (sent < length) {
        std::size_t n = static_cast<std::size_t>(std::min<int64_t>(length - sent, static_cast<int64_t>(kZeroBlock)));
        // A block that fails to send is not counted, so `sent` covers whole successful sends.
        if (!client.Send(kZeros, n)) break;
        sent += static_cast<int64_t>(n);
    }
    CountZeros(target, sent);
    // The connection may stay open only if the promised length went out; otherwise the client
    // would read the next answer as the rest of this one.
    return sent == length;
}

// The pointer is valid only while m_lock is held and the seed list does not change.
WebSeedGateway::Seed* WebSeedGateway::SeedLocked(Torrent& torrent, uint64_t id) {
    auto seed = std::find_if(torrent.seeds.begin(), torrent.seeds.end(), [&](const Seed& s) { return s.id == id; });
    return seed == torrent.seeds.end() ? nullptr : &*seed;
}

// The zeros made here count as bytes from the seed only once the seed has
// answered: one that leads nowhere delivered nothing, not even these.
void WebSeedGateway::CountZeros(const Target& target, int64_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    Seed* seed = SeedLocked(*target.torrent, target.seed.id);
    if (!seed) return;
    if (seed->answered) target.torrent->directBytes += bytes;
    else seed->heldZeros += bytes;
}

void WebSeedGateway::NoteAnswered(const Target& target) {
    std::lock_guard<std::mutex> guard(m_lock);
    Seed* seed = SeedLocked(*target.torrent, target.seed.id);
    // The held zeros move to the torrent's total once: with 16384 held, the first usable 206 adds
    // 16384 and later ones add nothing.
    if (!seed || seed->answered) return;
    seed->answered = true;
    target.torrent->directBytes += seed->heldZeros;
    seed->heldZeros = 0;
}

// Fetches one range from the real seed and streams it to the client. Until onHead accepts a 206
// nothing is sent, so the upstream status can still decide between dropping the seed, following a
// redirect and reporting an error. Afterwards only the byte count matters.
bool WebSeedGateway::Relay(const RequestHead& head, const Target& target, GatewayClient& client) {
    int64_t size = target.torrent->files[target.file].size;
    int64_t first = 0, last = size - 1;
    if (!head.Header("Range").empty() && !ParseByteRange(head.Header("Range"), size, first, last)) {
        client.Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    UrlParts parts;
    SplitUrl(target.upstreamUrl, parts);
    UpstreamRequest request;
    request.url = target.upstreamUrl;
    request.proxy = CurlProxyText(ProxySettingsForUrl(target.upstreamUrl, &m_lookupStop));
    if (m_lookupStop.Stopped()) {  // the gateway goes; a lookup cut short says nothing about the proxy
        client.Send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    request.range = std::to_string(first) + "-" + std::to_string(last);
    // With a proxy, the address connected to is the proxy's and says nothing about the seed. The
    // check of the URL's own host below applies either way.
    request.refusePrivate = !target.seed.mayReachPrivate && request.proxy.empty();
    request.isPrivate = [this](const std::string& address) { return IsPrivate(address); };
    request.cancelled = [this] { return m_server.Stopping(); };
    if (!target.seed.mayReachPrivate && IsPrivate(parts.host)) {
        DropSeed(target, "refused: a private address");
        return false;
    }
    int64_t expected = 0, relayed = 0;
    std::size_t discarded = 0;
    bool relaying = false, enough = false;
    auto onHead = [&](const UpstreamHead& h) {
        int64_t from = 0, to = -1;
        // Returning true for any other head lets the transfer run on, so its status can be judged
        // after Fetch.
        if (h.status != 206 || !ParseContentRange(h.Header("Content-Range"), from, to) || to < from) return true;
        expected = to - from + 1;
        NoteAnswered(target);
        relaying = client.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: " + h.Header("Content-Range") +
                               "\r\nContent-Length: " + std::to_string(expected) + "\r\n\r\n");
        return relaying;
    };
    auto onBody = [&](const char* data, std::size_t n) {
        // `enough` records that the transfer was ended here on purpose, which separates it from a
        // network failure afterwards.
        if (!relaying)
            return !(enough = (discarded += n) > kMaxDiscardedBody);  // the head decides; the body is not needed
        // A chunk that would pass the promised length is not sent at all: with 100 expected and 90
        // relayed, 20 more bytes end the transfer.
        if (relayed + static_cast<int64_t>(n) > expected || !client.Send(data, n)) return false;
        relayed += static_cast<int64_t>(n);
        target.torrent->directBytes += static_cast<int64_t>(n);
        // Waiting here holds back the next read from the seed. False, when the gateway is
        // stopping, ends the transfer.
        return Pace(target.seed.id, n);
    };
    UpstreamHead upstream;
    std::string error;
    GatewayUpstream transfer;
    bool ok = transfer.Fetch(request, onHead, onBody, upstream, error);
    // The client already has a head, so no other status can follow. Only a complete body lets the
    // connection stay open.
    if (relaying) return ok && relayed == expected;
    // A network failure closes the connection without an answer and keeps the seed. Only an error
    // text starting with "refused" costs it its place.
    if (!ok && !enough) {
        if (error.rfind("refused", 0) == 0) DropSeed(target, error);
        return false;
    }
    if (upstream.status == 206) {
        DropSeed(target, kInvalidRange);
        return false;
    }
    if (upstream.status == 200) {
        DropSeed(target, kInvalidRange);  // the whole file instead of the range asked for
        return false;
    }
    if (IsRedirect(upstream.status)) {
        Redirect(upstream, target);
        return false;
    }
    return AnswerError(upstream, target, client);
}

// Holds one seed to m_threshold bytes per second; 0 or less means no limit. At a limit of 100000,
// a chunk of 16384 bytes moves the seed's next time on by 163840 microseconds. Connections to the
// same seed share that time and so share the rate.
bool WebSeedGateway::Pace(uint64_t seed, std::size_t bytes) {
    int32_t limit = m_threshold.load();
    if (limit <= 0) return true;
    std::unique_lock<std::mutex> guard(m_paceLock);
    auto now = std::chrono::steady_clock::now();
    auto& next = m_paceNext[seed];
    // Idle time is not saved up: a seed that paused starts from now and gets no burst.
    if (next < now) next = now;
    next += std::chrono::microseconds(static_cast<int64_t>(bytes) * 1000000 / limit);
    // The predicate is true only on stopping, so an ordinary timeout returns true and the transfer
    // goes on.
    return !m_paceWake.wait_until(guard, next, [this] { return m_stopping; });
}

// Passes the seed's status on without its body and sets the time until which ServeSeed answers 503
// by itself.
bool WebSeedGateway::AnswerError(const UpstreamHead& upstream, const Target& target, GatewayClient& client) {
    int64_t retry = RetrySeconds(upstream.Header("Retry-After"));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Seed& seed : target.torrent->seeds)
            if (seed.id == target.seed.id) seed.retryAt = m_clock() + retry;
    }
    std::string reason = upstream.reason.find_first_of("\r\n") == std::string::npos ? upstream.reason : "";
    client.Send("HTTP/1.1 " + std::to_string(upstream.status) + " " + reason +
                "\r\nRetry-After: " + std::to_string(retry) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
}

// Replaces the seed by one at the new location, so later requests go there directly. The client
// gets no answer to this request.
void WebSeedGateway::Redirect(const UpstreamHead& upstream, const Target& target) {
    std::string location = upstream.Header("Location");
    if (location.empty()) return DropSeed(target, "missing location header");
    location = ResolveLocation(target.upstreamUrl, location);
    std::string seedUrl = location;
    if (target.torrent->multiFile) {
        std::size_t at = location.find(target.torrent->files[target.file].upstreamPath);
        seedUrl = at == std::string::npos ? std::string() : location.substr(0, at);
    }
    UrlParts from, to;
    if (seedUrl.empty() || !HttpUrl(seedUrl, to) || !SplitUrl(target.seed.url, from))
        return DropSeed(target, "invalid redirection");
    // The old seed counts as private by its host name or by the address actually contacted.
    bool fromPrivate = IsPrivate(from.host) || IsPrivate(upstream.primaryIp);
    // Unless private addresses are allowed in general, only a seed that may reach them and is
    // itself private can lead to another. The new seed inherits this permission.
    bool mayReachPrivate = m_allowPrivate.load() || (target.seed.mayReachPrivate && fromPrivate);
    if (!mayReachPrivate && IsPrivate(to.host)) return DropSeed(target, "refused: a redirect to a private address");
    std::string added;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Torrent& t = *target.torrent;
        // When the new URL is already a seed, or the torrent has 256 seeds, nothing is added, but
        // the old seed still goes.
        if (std::none_of(t.seeds.begin(), t.seeds.end(), [&](const Seed& s) { return s.url == seedUrl; }) &&
            t.seeds.size() < kMaxSeedsPerTorrent)
            added = UrlOf(AddSeedLocked(t, seedUrl, mayReachPrivate));
        for (std::size_t i = 0; i < t.seeds.size(); ++i)
            if (t.seeds[i].id == target.seed.id) RemoveSeedLocked(t, i--);
    }
    m_log("Direct seed " + target.seed.url + " redirected to " + seedUrl);
    OnHandle(target.torrent->handle, [&] {
        // The new URL is handed over first, so libtorrent has it before it loses the old one.
        if (!added.empty()) target.torrent->handle.add_url_seed(added);
        target.torrent->handle.remove_url_seed(UrlOf(target.seed.id));
    });
}

// Removes the seed from the record and from libtorrent, but sends nothing to the client. If
// another request has already removed it, the loop finds nothing and does no harm.
void WebSeedGateway::DropSeed(const Target& target, const std::string& why) {
    m_log("Http request error occurred (" + why + "): " + target.seed.url);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Torrent& t = *target.torrent;
        for (std::size_t i = 0; i < t.seeds.size(); ++i)
            if (t.seeds[i].id == target.seed.id) RemoveSeedLocked(t, i--);
    }
    OnHandle(target.torrent->handle, [&] { target.torrent->handle.remove_url_seed(UrlOf(target.seed.id)); });
}

// Maps a local "/announce?gw=token-id&..." target to the tracker's real URL and collects the
// totals to report. False means the request must not be forwarded.
bool WebSeedGateway::TrackerFor(const std::string& target, std::string& upstream, lt::sha1_hash& hash,
                                std::string& tracker, AnnounceTotals& totals) {
    std::size_t query = target.find('?');
    std::string kind = target.substr(0, query);
    std::string mark = "gw=" + m_token + "-";
    if (query == std::string::npos || target.compare(query + 1, mark.size(), mark) != 0) return false;
    std::size_t digits = query + 1 + mark.size();
    std::size_t end = target.find_first_not_of("0123456789", digits);
    // The id must be followed by '&', since the rest of the query is passed on from there.
    if (end == digits || end == std::string::npos || target[end] != '&' || end - digits > 19) return false;
    uint64_t id = std::strtoull(target.c_str() + digits, nullptr, 10);
    std::string escaped, raw;
    if (!QueryValue(target, "info_hash", escaped) || !PercentDecode(escaped, raw, true) || raw.size() != 20)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    auto owner = m_trackerOwners.find(id);
    // The id alone is not enough: the info-hash in the query must be that of the torrent owning
    // the tracker.
    if (owner == m_trackerOwners.end() || owner->second != lt::sha1_hash(raw.data())) return false;
    hash = owner->second;
    const Torrent& t = *m_torrents.at(hash);
    tracker = t.trackers.at(id);
    std::string base = tracker;
    if (kind == "/scrape") {
        std::size_t at = base.rfind("announce");
        if (at == std::string::npos || base.find('/', at) != std::string::npos) return false;
        base.replace(at, 8, "scrape");
    }
    // Everything after the mark follows the tracker's URL, joined by '&' when that URL has a query
    // of its own, such as a key.
    upstream = base + (base.find('?') == std::string::npos ? "?" : "&") + target.substr(end + 1);
    totals.direct = t.directBytes.load();
    totals.statsLogger = m_statsLogger.load();
    return true;
}

// Brings the torrent's seeds in line with a tracker's answer. The log function is called here with
// m_lock held, so it must not call a gateway method that takes this lock.
void WebSeedGateway::ApplyAnswer(const lt::sha1_hash& hash, const std::string& tracker, const DirectAnswer& answer) {
    std::vector<std::string> added, removed;
    std::shared_ptr<Torrent> torrent;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_torrents.find(hash);
        if (it == m_torrents.end()) return;
        torrent = it->second;
        // An answer without a positive threshold keeps the previous limit. The value is one for
        // the whole gateway, so the latest answer sets the rate for the seeds of all torrents.
        if (answer.threshold > 0) m_threshold.store(answer.threshold);
        std::vector<SeedView> views;
        // Dropped seeds are erased at once, so none in this list is waiting for removal and the
        // flag is false.
        for (const Seed& seed : torrent->seeds) views.push_back({seed.url, false});
        // If the answer named no URLs, the torrent's own list applies: seeds from earlier answers
        // leave and the torrent's own missing seeds return.
        ReconcilePlan plan = ReconcileDirectSeeds(views, answer, torrent->fileUrls, [] { return std::rand(); });
        bool allowPrivate = m_allowPrivate.load();
        for (const std::string& url : plan.add) {
            UrlParts parts;
            // Additions run before removals, so seeds about to leave still count towards the
            // limit.
            if (!HttpUrl(url, parts) || (!allowPrivate && IsPrivate(parts.host)) ||
                torrent->seeds.size() >= kMaxSeedsPerTorrent) {
                m_log("Direct seed refused: " + url);
                continue;
            }
            added.push_back(UrlOf(AddSeedLocked(*torrent, url, allowPrivate)));
        }
        for (const std::string& url : plan.remove)
            for (std::size_t i = 0; i < torrent->seeds.size(); ++i)
                if (torrent->seeds[i].url == url) {
                    // The local URL needs the seed's id, so it is built before the entry is
                    // erased.
                    removed.push_back(UrlOf(torrent->seeds[i].id));
                    RemoveSeedLocked(*torrent, i--);
                }
        // Keeps the latest reply for each tracker until TakeTrackerReply fetches it. The list is
        // the plan's, so refused URLs appear in it too.
        torrent->replies[tracker] = TrackerReply{plan.list, answer.threshold, answer.ip};
    }
    OnHandle(torrent->handle, [&] {
        for (const std::string& url : removed) torrent->handle.remove_url_seed(url);
        for (const std::string& url : added) torrent->handle.add_url_seed(url);
    });
}

}  // namespace BitTorrent
}  // namespace Shared
