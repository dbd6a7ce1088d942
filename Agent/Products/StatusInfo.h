// The Agent's record of one running download: the torrent's files, the byte
// figures of the three priority classes, the finished pieces, the latest
// status snapshot, pause and error conditions, and seven numbered events
// for the task that waits on it.
//
// Written on the downloader's worker thread and read by the owning task and
// HTTP request threads, so every field sits behind the record's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/P2P/Engine/NotificationSink.h"
#include "Agent/P2P/Engine/Status.h"
#include "Agent/P2P/Engine/TorrentEntry.h"
#include "Agent/Products/SignalEvent.h"
#include "Agent/Service/Tree/UriNode.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

// The piece sets of one priority-progress report, shared with readers.
class PriorityInfo : public Tarnwell::Lock::RefCounted {
public:
    explicit PriorityInfo(Shared::BitTorrent::PieceSets* sets) : m_sets(sets) {}
    const Shared::BitTorrent::PieceSets& Sets() const { return *m_sets; }

private:
    std::unique_ptr<Shared::BitTorrent::PieceSets> m_sets;
};

using PriorityInfoRef = NodeRef<PriorityInfo>;

enum DownloadState : int32_t {
    kDownloadRunning = 0,
    kDownloadAdded = 1,
    kDownloadEnded = 2,
    kDownloadFailed = 4,
    kDownloadNew = 5,
};

enum StatusEvent : int32_t {
    kEventClassTotals = 0,
    kEventPriorityInfo = 1,
    kEventFiles = 2,
    kEventStatus = 3,
    kEventPiece = 4,
    kEventPriorityInfoSecond = 5,
    kEventBucket = 6,
    kEventCount = 7,
};

// The Agent's download error code for a set of the engine's error flags.
int32_t ErrorCodeFromFlags(int32_t flags);

class StatusInfo {
public:
    StatusInfo() = default;
    virtual ~StatusInfo() = default;
    StatusInfo(const StatusInfo&) = delete;
    StatusInfo& operator=(const StatusInfo&) = delete;

    // The record owns both objects from then on.
    virtual void SetPriorityProgress(Shared::BitTorrent::ClassTotals* totals, Shared::BitTorrent::PieceSets* sets);
    // Exchanges the list with the record's.
    virtual void SetFiles(std::vector<Shared::BitTorrent::FileSpan>& files, int32_t pieceLength);

    void ApplyStatus(const Shared::BitTorrent::Status& status);
    void AddFinishedPiece(int32_t piece);
    void SignalBucketDone();  // a bucket completed; only the event is kept
    void SetPaused(bool paused);
    void SetState(int32_t state);
    void SetError(const char* text);
    // The failure SetError reported is over: the download runs again.
    void ClearError();
    void SetSpeed(int64_t bitsPerSecond);

    int32_t GetState() const;
    bool IsRedComplete() const { return IsComplete(0); }
    bool IsYellowComplete() const { return IsComplete(1); }
    bool IsGreenComplete() const { return IsComplete(2); }
    bool HasPriorityProgress() const;
    bool IsPaused() const;
    int32_t GetErrorCode() const;
    int32_t GetDownloadRate() const;
    double GetProgress() const;
    void GetClassTotals(std::vector<double>& out) const;
    void GetClassDone(std::vector<double>& out) const;
    void GetClassTimes(std::vector<double>& out);
    double GetClassDoneTime(int32_t classIndex);
    std::vector<Shared::BitTorrent::FileSpan> GetFiles() const;
    int32_t GetPieceLength() const;
    PriorityInfoRef GetPriorityInfo() const;
    void TakeFinishedPieces(std::vector<int32_t>& pieces);
    bool WaitForEvent(int32_t event, uint32_t milliseconds);
    void WriteStatusJson(json::Object& out) const;
    Shared::BitTorrent::Status GetStatusCopy() const;

private:
    bool IsComplete(int index) const;
    int64_t FixedRate();

    mutable std::recursive_mutex m_lock;
    int32_t m_state = kDownloadNew;
    Shared::BitTorrent::Status m_status;
    std::vector<Shared::BitTorrent::FileSpan> m_files;
    int32_t m_pieceLength = 0;
    std::unique_ptr<Shared::BitTorrent::ClassTotals> m_classTotals;
    PriorityInfoRef m_priorityInfo;
    std::vector<int32_t> m_finishedPieces;
    bool m_paused = false;
    bool m_prioritiesKnown = false;
    int64_t m_doneSum = 0;
    bool m_complete[3] = {false, false, false};
    int64_t m_total[3] = {-1, -1, -1};
    int64_t m_done[3] = {0, 0, 0};
    // The most each class has reported while its total stayed the same.
    int64_t m_shown[3] = {0, 0, 0};
    int64_t m_speed = 0;
    int64_t m_rate = 0;
    int32_t m_errorCode = 0;
    SignalEvent m_events[kEventCount];
};

}  // namespace Agent
