// The downloader's record of one added torrent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/P2P/Engine/Status.h"
#include "Agent/P2P/Engine/TorrentKeys.h"
#include "Agent/P2P/Priorities/PriorityBuckets.h"
#include "Agent/P2P/Priorities/PriorityModel.h"

namespace Shared {
namespace BitTorrent {

class NotificationSink;

// A file of the torrent in pieces: [first, end] and its path on disk.
struct FileSpan {
    int32_t firstPiece = 0;
    int32_t endPiece = 0;
    std::string path;
};

struct TorrentEntry {
    std::shared_ptr<const lt::torrent_info> info;
    lt::torrent_handle handle;
    NotificationSink* sink = nullptr;
    Status status;
    TorrentKeys keys;
    std::vector<std::string> storageTags;  // tags the storage accepts; empty: all
    int32_t redThreshold = 0;
    int32_t yellowThreshold = 0;
    // Bins and pick order, both under priorities.Mutex().
    PriorityModel priorities;
    PriorityBuckets buckets;
    // The piece classes were told to the sink at least once.
    std::atomic<bool> priorityPublished{false};
    // When a full disk last stopped the download (tick milliseconds, never
    // 0 while it is stopped so), 0 once the disk took a piece again. Only the
    // downloader's thread reads and writes it.
    uint32_t diskFullSinceMs = 0;
    // A full disk failed writes since the files were last checked: the
    // pieces they were for are asked for again only after a check, also
    // when something else (the player) resumed the torrent meanwhile. Only
    // the downloader's thread uses it.
    bool recheckDue = false;
    // Finished, but a full disk kept its files from being written out: the
    // finish waits for the next try. Only the downloader's thread uses it.
    bool writeOutDue = false;
    // A try after a full disk checks the files again: the pieces that check
    // finds were on the disk already and say nothing of its room.
    bool checkingAfterFullDisk = false;
    // The player paused it: a full disk's tries leave it paused.
    std::atomic<bool> pausedByRequest{false};
};

}  // namespace BitTorrent
}  // namespace Shared
