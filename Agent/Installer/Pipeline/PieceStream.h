// The pieces a pass-through job streams. Each piece is read (and unpacked)
// on a thread of the piece pool through a source handle of its own, into
// one of a few buffers that the stream reuses, and handed to the writer in
// file order: a large file costs the writer thread only its writes, and its
// memory is the window's, whatever the file's size.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Installer/Pipeline/JobData.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/Jobs/Job.h"

namespace Agent {
namespace Installer {

// How a piece's reader opens the file again (as the chain builder did, for
// its plain bytes).
struct PieceSource {
    std::string name;
    std::array<std::uint8_t, 16> digest{};
    HKArchive archive = 0;
    std::int32_t blockHint = -1;
    bool discInstall = true;  // for the read retry policy
};

// Reads exactly `count` bytes at `at`, retrying as the read policy says;
// false with the policy's last answer when it gives up.
bool ReadPieceAt(HKFile source, std::int64_t at, std::uint8_t* into, std::uint32_t count, bool discInstall,
                 int& answer);

class PieceStream : public Tarnwell::Jobs::JobData {
public:
    static constexpr std::uint32_t kPieceSize = 1u << 20;
    static constexpr std::uint32_t kWindow = 4;

    PieceStream(PieceSource source, std::uint64_t size);
    ~PieceStream() override;

    std::uint64_t PieceCount() const { return (m_size + kPieceSize - 1) / kPieceSize; }
    // Hands the piece to the piece pool; its slot (piece % kWindow) must
    // have been awaited. A piece the pool cannot take is read in Await.
    void Launch(std::uint64_t piece);
    // The piece's bytes once read, valid until its slot is launched again.
    // A piece the pool dropped (it was closed) or that got no handle of its
    // own is read here from `fallback`. Null when reading gave up (answer set).
    const std::uint8_t* Await(std::uint64_t piece, HKFile fallback, std::uint32_t& count, int& answer);

    // For the piece's job, on its thread.
    void Fill(std::uint32_t slot);
    void Drop(std::uint32_t slot);

private:
    enum class State { kIdle, kReading, kReady, kFailed, kDropped };
    struct Slot {
        std::vector<std::uint8_t> bytes;
        Tarnwell::Jobs::RefPtr<HKFileJobData> handle;
        std::int64_t at = 0;
        std::uint32_t count = 0;
        int answer = 0;
        State state = State::kIdle;
    };

    void Finish(Slot& slot, State state);
    bool OpenHandle(Slot& slot);

    const PieceSource m_source;
    const std::uint64_t m_size;
    std::array<Slot, kWindow> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Reads one piece of a stream on the piece pool; a job that never ran
// (its pool was closed) gives its piece back to the writer.
class PieceReadJob : public Tarnwell::Jobs::Job {
public:
    PieceReadJob(PieceStream* stream, std::uint32_t slot) : Job(0), m_stream(stream), m_slot(slot) {}
    ~PieceReadJob() override;
    bool Execute() override;
    std::uint32_t GetTypeCode() const override;

private:
    Tarnwell::Jobs::RefPtr<PieceStream> m_stream;
    std::uint32_t m_slot;
    bool m_ran = false;
};

}  // namespace Installer
}  // namespace Agent
