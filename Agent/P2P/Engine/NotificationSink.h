// The interface through which a downloader reports everything to its owner.
// All calls but TorrentAdded come on the downloader's worker thread.
#pragma once

#include <cstdint>
#include <vector>

namespace Shared {
namespace BitTorrent {

struct TorrentEntry;
class Status;

// The byte totals of the three priority classes (red, yellow, green): all
// bytes of the class's pieces and the bytes present.
struct ClassTotals {
    int64_t total[3] = {0, 0, 0};
    int64_t done[3] = {0, 0, 0};
};

// Pieces of class 0, 1 and 2, and the pieces present, one flag per piece.
struct PieceSets {
    std::vector<bool> sets[4];
};

// Download error codes passed to DownloadError.
enum DownloadErrorCode : int32_t {
    kInsufficientSpaceFree = 2,
    kCouldNotInitializeStorage = 4,
    kAlreadyRunning = 6,
    kCouldNotWriteStorage = 10,
};

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void TorrentAdded(TorrentEntry* entry) = 0;
    virtual void TorrentRemoved(TorrentEntry* entry) = 0;
    virtual void DownloadStarted(TorrentEntry* entry) = 0;
    virtual void TorrentFinished(TorrentEntry* entry) = 0;
    virtual void TorrentPaused(TorrentEntry* entry) = 0;
    virtual void TorrentResumed(TorrentEntry* entry) = 0;
    virtual void StatusUpdated(TorrentEntry* entry, Status* status) = 0;
    // The sink owns both objects from then on.
    virtual void PriorityProgress(TorrentEntry* entry, ClassTotals* totals, PieceSets* sets) = 0;
    virtual void PieceFinished(TorrentEntry* entry, int32_t piece) = 0;
    virtual void BucketComplete(TorrentEntry* entry, int32_t bucket) = 0;
    virtual void ThreadStarted() = 0;
    virtual void ThreadStopping() = 0;
    virtual bool KeepRunning() = 0;
    virtual void DownloadError(int32_t code) = 0;
    virtual void ErrorFlagRaised(int32_t bit) = 0;
    virtual void Log(const char* text) = 0;
};

}  // namespace BitTorrent
}  // namespace Shared
