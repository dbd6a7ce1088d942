/*
 * Turns the downloader's reports into byte figures, times and events for three priority classes.
 * SetPriorityProgress sets the exact done and total bytes of each class, and ApplyStatus then
 * carries them forward by the growth of the completed count. Until the first priority report the
 * class getters give nothing or zero. Writers store their data and set the matching event under
 * the record's mutex, while WaitForEvent waits without it, so a woken reader finds the new data
 * once it gets the lock.
 */
#include "Agent/Products/StatusInfo.h"

#include <algorithm>
#include <cstdio>

#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
constexpr int64_t kDefaultRate = 125000;  // 1 Mbit/s

}  // namespace

int32_t ErrorCodeFromFlags(int32_t flags) {
    int32_t code = 0;
    // Tests the bits from 1 to 4096, lowest first, so a later one can replace an earlier one's
    // code. A tracker flag always does; the other two do so only while the code is not above their
    // limit. Flags outside these cases leave 0.
    for (int32_t bit = 1; bit <= 4096; bit <<= 1) {
        if (!(flags & bit)) continue;
        if (bit == Shared::BitTorrent::kErrorNetworkDown && code <= Code(AgentError::kSourceOnRemovableMedia))
            code = Code(AgentError::kNetworkDown);
        else if (bit == Shared::BitTorrent::kErrorTrackerNotFound || bit == Shared::BitTorrent::kErrorTrackerGone)
            code = Code(AgentError::kTrackerRefused);
        else if (bit == 512 && code <= Code(AgentError::kInvalidPath)) code = Code(AgentError::kNotEnoughSpace);
    }
    return code;
}

void StatusInfo::SetPriorityProgress(Shared::BitTorrent::ClassTotals* totals, Shared::BitTorrent::PieceSets* sets) {
    // The raw pointer stays usable below because the object lives on here and later in
    // m_classTotals.
    std::unique_ptr<Shared::BitTorrent::ClassTotals> ownedTotals(totals);
    PriorityInfoRef info(new PriorityInfo(sets));
    Lock guard(m_lock);
    m_doneSum = 0;
    for (int c = 0; c < 3; ++c) {
        // A check of the files after a failed write finds less than was
        // counted: what the player saw of the same class stays.
        m_shown[c] = m_total[c] == totals->total[c] ? std::max(m_shown[c], totals->done[c]) : totals->done[c];
        // Overwritten only after the comparison above, which needs the former total. With 80 shown
        // of 100, a new count of 60 of 100 still shows 80, but 60 of 120 shows 60.
        m_total[c] = totals->total[c];
        m_done[c] = totals->done[c];
        // A class with a total of 0 is complete at once.
        m_complete[c] = m_done[c] >= m_total[c];
        m_doneSum += m_done[c];
    }
    char line[1024];
    std::snprintf(line, sizeof line, "POD Thresholds : %f, %f, %f / %f, %f, %f\n", m_done[0] / 1e6, m_done[1] / 1e6,
                  m_done[2] / 1e6, m_total[0] / 1e6, m_total[1] / 1e6, m_total[2] / 1e6);
    std::fputs(line, stdout);
    m_classTotals = std::move(ownedTotals);
    m_events[kEventClassTotals].Set();
    m_priorityInfo = info;
    m_events[kEventPriorityInfo].Set();
    // One set lets only one wait pass, so the same piece sets are announced on two events for two
    // waiters.
    m_events[kEventPriorityInfoSecond].Set();
    m_prioritiesKnown = true;
}

void StatusInfo::SetFiles(std::vector<Shared::BitTorrent::FileSpan>& files, int32_t pieceLength) {
    Lock guard(m_lock);
    m_files.swap(files);
    m_pieceLength = pieceLength;
    m_events[kEventFiles].Set();
}

void StatusInfo::ApplyStatus(const Shared::BitTorrent::Status& status) {
    std::printf("%f, %f, %f\n", status.GetCompleted() / 1e6, status.GetTotalSize() / 1e6,
                status.GetDownloadRate() / 1e6);
    Lock guard(m_lock);
    int64_t old = m_doneSum;
    // Stored even when the count falls, so GetProgress can go back while the class figures below
    // stay.
    m_doneSum = status.GetCompleted();
    if (m_prioritiesKnown) {
        int64_t delta = m_doneSum - old;
        // New bytes fill the classes in order, and what one cannot hold moves to the next. With
        // totals 100, 50, 30 and 90 bytes done, a count of 120 adds 30: the first class stops at
        // 100 and the second gets 20.
        for (int c = 0; c < 3 && delta > 0; ++c) {
            m_done[c] += delta;
            delta = m_done[c] - m_total[c];
            if (delta >= 0) {
                m_done[c] = m_total[c];
                m_complete[c] = true;
            }
            m_shown[c] = std::max(m_shown[c], m_done[c]);
        }
    }
    // Worked out afresh from each status, so one without error flags sets the code back to 0.
    m_errorCode = ErrorCodeFromFlags(status.GetErrorFlags());
    m_status = status;
    m_events[kEventStatus].Set();
}

void StatusInfo::AddFinishedPiece(int32_t piece) {
    Lock guard(m_lock);
    m_finishedPieces.push_back(piece);
    m_events[kEventPiece].Set();
}

void StatusInfo::SignalBucketDone() {
    Lock guard(m_lock);
    m_events[kEventBucket].Set();
}

void StatusInfo::SetPaused(bool paused) {
    Lock guard(m_lock);
    m_paused = paused;
}

void StatusInfo::SetState(int32_t state) {
    {
        // The inner block frees the lock before printing, so slow output does not hold up readers.
        Lock guard(m_lock);
        m_state = state;
    }
    std::printf("Downloader State change: %d\n", state);
}

void StatusInfo::SetError(const char* text) {
    SetState(kDownloadFailed);
    // Only the state is kept; the text is just printed, with null replaced because "%s" must not
    // receive it.
    std::printf("Downloader exception : %s\n", text ? text : "");
}

void StatusInfo::ClearError() { SetState(kDownloadRunning); }

void StatusInfo::SetSpeed(int64_t bitsPerSecond) {
    Lock guard(m_lock);
    m_speed = bitsPerSecond;
}

int32_t StatusInfo::GetState() const {
    Lock guard(m_lock);
    return m_state;
}

bool StatusInfo::IsComplete(int index) const {
    Lock guard(m_lock);
    // The index is not checked here; the public callers pass 0, 1 or 2.
    return m_complete[index];
}

bool StatusInfo::HasPriorityProgress() const {
    Lock guard(m_lock);
    return m_prioritiesKnown;
}

bool StatusInfo::IsPaused() const {
    Lock guard(m_lock);
    return m_paused;
}

int32_t StatusInfo::GetErrorCode() const {
    Lock guard(m_lock);
    return m_errorCode;
}

int32_t StatusInfo::GetDownloadRate() const {
    Lock guard(m_lock);
    return m_status.GetDownloadRate();
}

double StatusInfo::GetProgress() const {
    Lock guard(m_lock);
    if (!m_prioritiesKnown) return 0.0;
    int64_t sum = m_total[0] + m_total[1] + m_total[2];
    // A sum of 0 would divide by zero and gives 0.0 instead; 45 of 180 bytes give 0.25.
    return sum > 0 ? static_cast<double>(m_doneSum) / static_cast<double>(sum) : 0.0;
}

void StatusInfo::GetClassTotals(std::vector<double>& out) const {
    Lock guard(m_lock);
    if (!m_prioritiesKnown) return;
    // Appends three values without clearing the list, so the caller should pass an empty one.
    for (int64_t t : m_total) out.push_back(static_cast<double>(t));
}

void StatusInfo::GetClassDone(std::vector<double>& out) const {
    Lock guard(m_lock);
    if (!m_prioritiesKnown) return;
    // Reports m_shown and not m_done, so a recheck that finds less does not move the figure back.
    for (int64_t d : m_shown) out.push_back(static_cast<double>(d));
}

int64_t StatusInfo::FixedRate() {
    // The rate is fixed at its first use and later speeds do not change it, which keeps the class
    // times comparable. Shifting by 3 turns bits into bytes: 8,000,000 bits give 1,000,000 bytes
    // per second. Callers must hold the lock.
    if (m_rate == 0) m_rate = m_speed > 0 ? m_speed >> 3 : kDefaultRate;
    if (m_rate == 0) m_rate = kDefaultRate;  // a speed below 8 bits per second
    return m_rate;
}

void StatusInfo::GetClassTimes(std::vector<double>& out) {
    Lock guard(m_lock);
    if (!m_prioritiesKnown) return;
    double rate = static_cast<double>(FixedRate());
    // Bytes divided by bytes per second give seconds: 125,000,000 at the default rate are 1000.
    for (int64_t t : m_total) out.push_back(static_cast<double>(t) / rate);
}

double StatusInfo::GetClassDoneTime(int32_t classIndex) {
    Lock guard(m_lock);
    if (!m_prioritiesKnown || classIndex < 0 || classIndex > 2) return 0.0;
    return static_cast<double>(m_shown[classIndex]) / static_cast<double>(FixedRate());
}

std::vector<Shared::BitTorrent::FileSpan> StatusInfo::GetFiles() const {
    Lock guard(m_lock);
    return m_files;
}

int32_t StatusInfo::GetPieceLength() const {
    Lock guard(m_lock);
    return m_pieceLength;
}

PriorityInfoRef StatusInfo::GetPriorityInfo() const {
    Lock guard(m_lock);
    return m_priorityInfo;
}

void StatusInfo::TakeFinishedPieces(std::vector<int32_t>& pieces) {
    // Emptied first, so the swap leaves the record an empty list and each piece is handed out
    // once.
    pieces.clear();
    Lock guard(m_lock);
    pieces.swap(m_finishedPieces);
}

bool StatusInfo::WaitForEvent(int32_t event, uint32_t milliseconds) {
    // An unknown event returns false at once, just like a timeout. The record's lock is not taken,
    // since holding it while waiting would shut out the writer that sets the event.
    if (event < 0 || event >= kEventCount) return false;
    return m_events[event].WaitFor(milliseconds);
}

Shared::BitTorrent::Status StatusInfo::GetStatusCopy() const {
    Lock guard(m_lock);
    return m_status;
}

void StatusInfo::WriteStatusJson(json::Object& out) const {
    Lock guard(m_lock);
    const Shared::BitTorrent::Status& s = m_status;
    out["total"] = json::Number(static_cast<double>(s.GetTotalSize()));
    // Carries GetProgress and not the byte count of GetCompleted.
    out["completed"] = json::Number(s.GetProgress());
    out["downloaded"] = json::Number(static_cast<double>(s.GetDownloaded()));
    out["download_rate"] = json::Number(s.GetDownloadRate());
    out["local_address"] = json::String(s.GetInfo(3));
    out["public_address"] = json::String(s.GetInfo(2));
    out["p2p_download"] = json::Number(static_cast<double>(s.GetP2PDownloaded()));
    out["p2p_download_rate"] = json::Number(static_cast<double>(s.GetP2PDownloadRate()));
    out["direct_download"] = json::Number(static_cast<double>(s.GetDirectDownloaded()));
    out["direct_download_rate"] = json::Number(s.GetDirectDownloadRate());
    out["uploaded"] = json::Number(static_cast<double>(s.GetUploaded()));
    out["upload_rate"] = json::Number(s.GetUploadRate());
}

}  // namespace Agent
