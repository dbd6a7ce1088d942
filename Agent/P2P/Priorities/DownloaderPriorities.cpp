// The downloader's side of the piece-priority model: it is built when a
// torrent is added, fed with what libtorrent has (the check result and every
// finished piece), and handed to libtorrent as piece priorities once per
// change. libtorrent's own picker then fetches only the window the model
// allows, most urgent bucket first.
#include <mutex>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>

#include "Agent/P2P/Engine/Downloader.h"

namespace Shared {
namespace BitTorrent {

namespace {

std::vector<PriorityFileInfo> FileInfos(const TorrentEntry& entry) {
    const lt::file_storage& storage = entry.info->files();
    std::vector<PriorityFileInfo> files;
    for (lt::file_index_t i : storage.file_range()) {
        const FileKeys& keys = entry.keys.files[static_cast<std::size_t>(static_cast<int>(i))];
        PriorityFileInfo file;
        file.name = std::string(storage.file_name(i));
        file.path = keys.path;
        file.size = storage.file_size(i);
        file.streaming = keys.type == "streaming";
        file.accepted = TagsAccepted(keys.tags, entry.storageTags);
        file.priorities = keys.priorities;
        file.priorityVersion = keys.priorityVersion;
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<lt::download_priority_t> ToLibrary(const std::vector<uint8_t>& priorities) {
    std::vector<lt::download_priority_t> out;
    out.reserve(priorities.size());
    for (uint8_t p : priorities) out.emplace_back(p);
    return out;
}

// The bins become the pieces' buckets; the worker thread hands what that
// changes to libtorrent. The caller holds the model's mutex.
void ApplyPiecePriorities(TorrentEntry& entry) {
    std::vector<int32_t> buckets = entry.priorities.PieceBuckets();
    for (std::size_t p = 0; p < buckets.size(); ++p)
        entry.buckets.set_piece_priority(static_cast<int32_t>(p), buckets[p]);
    entry.buckets.update_pieces();
}

// The thresholds become the limits, the first one in force. The caller holds
// the model's mutex.
void ApplyBucketLimits(TorrentEntry& entry) { entry.buckets.set_bucket_limits(entry.priorities.BucketLimits()); }

void ApplyBins(TorrentEntry& entry) {
    ApplyPiecePriorities(entry);
    ApplyBucketLimits(entry);
}

}  // namespace

void Downloader::InitPriorities(TorrentEntry* entry, const char* priorityFilePath, lt::add_torrent_params& params) {
    std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
    entry->priorities.Load(priorityFilePath ? priorityFilePath : "");
    entry->priorities.Init(FileInfos(*entry), entry->info->piece_length(), entry->info->num_pieces());
    entry->priorities.SetThreshold(2, entry->redThreshold);
    entry->priorities.SetThreshold(4, entry->yellowThreshold);
    entry->buckets.init(entry->info->num_pieces());
    ApplyBins(*entry);
    // Nothing is known to be had before the check; it reports the limits.
    entry->buckets.TakeCompleted();
    entry->buckets.TakeChanged();
    params.piece_priorities = ToLibrary(entry->buckets.MapPriorities());
}

void Downloader::OnPieceHad(TorrentEntry* entry, int32_t piece) {
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        entry->buckets.we_have(piece);
    }
    ServiceBuckets(entry);
}

// The check result brings the model to what is on disk. It comes after the
// check's own finished pieces, so on a plain check it changes nothing and
// the limits already completed are not raised again; a forced recheck has
// restarted the limits before it began.
void Downloader::OnChecked(TorrentEntry* entry) {
    lt::torrent_status status = entry->handle.status(lt::torrent_handle::query_pieces);
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        // libtorrent may leave the piece field empty; then the model keeps
        // what the finished pieces told it.
        if (status.pieces.size() == entry->info->num_pieces())
            for (int32_t p = 0; p < status.pieces.size(); ++p) {
                if (status.pieces.get_bit(lt::piece_index_t(p))) entry->buckets.we_have(p);
                else entry->buckets.we_dont_have(p);
            }
        entry->buckets.update_pieces();
    }
    ServiceBuckets(entry);
}

// libtorrent posts "finished" whenever it has every piece of the window; the
// next window opens at once, so its seeds are still connected.
void Downloader::OnLibraryFinished(TorrentEntry* entry) { ServiceBuckets(entry); }

void Downloader::ServiceBuckets(TorrentEntry* entry) {
    std::vector<int32_t> completed;
    std::vector<uint8_t> priorities;
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        // New limits over buckets already had would otherwise wait forever
        // for a piece to finish.
        entry->buckets.check_bucket_complete();
        completed = entry->buckets.TakeCompleted();
        changed = entry->buckets.TakeChanged();
        if (changed) priorities = entry->buckets.MapPriorities();
    }
    if (changed && entry->handle.is_valid()) entry->handle.prioritize_pieces(ToLibrary(priorities));
    for (int32_t bucket : completed) {
        LogText("%s priority bucket complete: %d", entry->info->name().c_str(), bucket);
        m_sink->BucketComplete(entry, bucket);
    }
}

void Downloader::ServiceAllBuckets() {
    std::vector<TorrentEntry*> entries;
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        for (auto& item : m_torrents) entries.push_back(item.second);
    }
    // Entries are deleted only on this thread, so they outlive the lock.
    for (TorrentEntry* entry : entries) ServiceBuckets(entry);
}

// An empty list changes no bin; it would only restart the limits and raise
// those already complete again.
void Downloader::PrioritizeFile(TorrentEntry* entry, const std::vector<std::string>& files) {
    if (!entry || !entry->info || files.empty()) return;
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        entry->priorities.PrioritizeFile(files);
        ApplyBins(*entry);
    }
    m_session->post_torrent_updates();  // wakes the worker thread to apply it
}

void Downloader::PrioritizeBins(TorrentEntry* entry, const std::vector<int32_t>& order) {
    if (!entry || !entry->info || order.empty()) return;
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        entry->priorities.PrioritizeBins(order);
        ApplyBins(*entry);
    }
    m_session->post_torrent_updates();
}

void Downloader::SetThresholds(TorrentEntry* entry, int32_t red, int32_t yellow) {
    if (!entry || !entry->info) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        entry->redThreshold = red;
        entry->yellowThreshold = yellow;
    }
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        std::vector<int32_t> before = entry->priorities.BucketLimits();
        entry->priorities.SetThreshold(2, red);
        entry->priorities.SetThreshold(4, yellow);
        // The same limits again must not restart the windows already done.
        if (entry->priorities.BucketLimits() != before) ApplyBucketLimits(*entry);
    }
    PublishPriorityProgress(entry);
    m_session->post_torrent_updates();
}

void Downloader::PublishPriorityProgress(TorrentEntry* entry) {
    if (!entry || !entry->info || !entry->handle.is_valid()) return;
    lt::torrent_status status = entry->handle.status(lt::torrent_handle::query_pieces);
    std::vector<bool> have(static_cast<std::size_t>(entry->info->num_pieces()), false);
    for (std::size_t p = 0; p < have.size() && static_cast<int>(p) < status.pieces.size(); ++p)
        have[p] = status.pieces.get_bit(lt::piece_index_t(static_cast<int>(p)));
    auto totals = std::make_unique<ClassTotals>();
    auto sets = std::make_unique<PieceSets>();
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        entry->priorities.Progress(have, entry->info->total_size(), *totals, *sets);
    }
    m_sink->PriorityProgress(entry, totals.release(), sets.release());
    entry->priorityPublished.store(true);
}

}  // namespace BitTorrent
}  // namespace Shared
