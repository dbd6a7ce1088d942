/*
 * Reads a file in pieces on pool threads while a single writer takes them in order. Launch
 * prepares a slot and submits a job, the job's Fill reads into the slot, Finish publishes the
 * outcome, and Await waits for it and returns the bytes. The mutex guards only a slot's state: its
 * other fields belong to the job while the state is kReading and to the writer otherwise.
 */
#include "Agent/Installer/Pipeline/PieceStream.h"

#include <algorithm>

#include "Agent/Installer/Pipeline/InstallerJob.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Pipeline/JobAdders.h"
#include "Agent/Installer/Pipeline/ReadJobs.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"

namespace Agent {
namespace Installer {

bool ReadPieceAt(HKFile source, std::int64_t at, std::uint8_t* into, std::uint32_t count, bool discInstall,
                 int& answer) {
    RetryState retry;
    bool reopen = false;
    for (;;) {
        if (reopen) {
            ReopenSourceArchive(source);
            reopen = false;
        }
        // Set again on each attempt, because a failed or short read may have moved the position.
        KFileSetFilePosition(source, at, 0);
        std::uint32_t got = 0;
        if (KFileReadFile(source, into, count, &got) && got == count) return true;
        answer = ReadRetryPolicy(retry, InstallerStatus(), discInstall, reopen);
        if (answer != kRetryRead) return false;
    }
}

PieceStream::PieceStream(PieceSource source, std::uint64_t size) : m_source(std::move(source)), m_size(size) {}

PieceStream::~PieceStream() = default;

// The handle stays with the slot for its later pieces; after a failed open the slot has none, so
// its next launch tries again.
bool PieceStream::OpenHandle(Slot& slot) {
    if (slot.handle) return true;
    Tarnwell::Jobs::RefPtr<HKFileJobData> handle(new HKFileJobData);
    InstallerStatus opened = OpenSourceFile(*handle, m_source.name, m_source.digest.data(), m_source.archive,
                                            kOpenPlain, m_source.blockHint, -1);
    if (opened.Code() > kMessage) return false;
    slot.handle = handle;
    return true;
}

void PieceStream::Launch(std::uint64_t piece) {
    const std::uint32_t index = std::uint32_t(piece % kWindow);
    Slot& slot = m_slots[index];
    // In a file of 2.5 MiB, piece 2 starts at 2097152 and has 524288 bytes; in a longer one, piece
    // 5 reuses slot 1.
    slot.at = std::int64_t(piece * kPieceSize);
    slot.count = std::uint32_t(std::min<std::uint64_t>(kPieceSize, m_size - piece * kPieceSize));
    if (slot.bytes.size() < slot.count) slot.bytes.resize(slot.count);
    if (!OpenHandle(slot)) {
        Finish(slot, State::kDropped);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Must come before the submit: the job may finish before that call returns, and a later
        // store would overwrite its result and leave Await waiting.
        slot.state = State::kReading;
    }
    // A refused job is released here, and its destructor drops the piece.
    GetInstallerJobController().SubmitAndWake(
        Tarnwell::Jobs::RefPtr<Tarnwell::Jobs::Job>(new PieceReadJob(this, index)));
}

const std::uint8_t* PieceStream::Await(std::uint64_t piece, HKFile fallback, std::uint32_t& count, int& answer) {
    Slot& slot = m_slots[piece % kWindow];
    State state;
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [&] { return slot.state != State::kReading; });
        state = slot.state;
        slot.state = State::kIdle;
    }
    // Only a dropped piece is read here; for a failed one the retry policy has already given up on
    // the pool thread.
    if (state == State::kDropped &&
        ReadPieceAt(fallback, slot.at, slot.bytes.data(), slot.count, m_source.discInstall, slot.answer)) {
        state = State::kReady;
    }
    count = slot.count;
    if (state == State::kReady) return slot.bytes.data();
    answer = slot.answer;
    return nullptr;
}

void PieceStream::Fill(std::uint32_t index) {
    Slot& slot = m_slots[index];
    bool read =
        ReadPieceAt(slot.handle->Handle(), slot.at, slot.bytes.data(), slot.count, m_source.discInstall, slot.answer);
    Finish(slot, read ? State::kReady : State::kFailed);
}

void PieceStream::Drop(std::uint32_t index) { Finish(m_slots[index], State::kDropped); }

void PieceStream::Finish(Slot& slot, State state) {
    std::lock_guard<std::mutex> hold(m_mutex);
    slot.state = state;
    m_changed.notify_all();
}

PieceReadJob::~PieceReadJob() {
    if (!m_ran) m_stream->Drop(m_slot);
}

bool PieceReadJob::Execute() {
    // Set before the read, so that the destructor does not turn a finished piece into a dropped
    // one.
    m_ran = true;
    m_stream->Fill(m_slot);
    // True even when the read gave up, as that outcome travels in the slot's state and answer.
    return true;
}

std::uint32_t PieceReadJob::GetTypeCode() const { return JobType::kPieceRead; }

}  // namespace Installer
}  // namespace Agent
