// Puts files from disk into an archive being written, in the order they are
// added. A small pool of workers opens, reads and digests (CRC-32 and MD5)
// the next files while the calling thread appends the ones before them (and
// reads files no worker has claimed when it would otherwise wait), so each
// file's bytes are read once and hashed once, mostly off the writing thread.
// The entries come out exactly as KFileCreateFile and one KFileWriteFile of
// the same bytes make them.
//
// Bounded: at most kAhead files are read ahead, each of at most kWholeLimit
// bytes; a larger file is read by the calling thread when its turn comes
// and hashed as it is written. A file that cannot be opened or read whole
// stops the filling: nothing of it is written, nor of any file after it.
// The read-ahead slots are one block taken by the filler and given back
// with it: the workers allocate nothing, so they leave no heap of their own
// behind, and a slot's pages are touched only as far as its files reach.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFile.h"

namespace System_Kivra {

class ArchiveFiller {
public:
    static constexpr uint32_t kAhead = 16;
    static constexpr uint32_t kWholeLimit = 64 << 10;

    // flags as KFileCreateFile takes them; with no worker the calling thread
    // reads every file itself.
    ArchiveFiller(HKArchive archive, uint32_t flags, uint32_t workers);
    // Stops the workers; files still queued are dropped.
    ~ArchiveFiller();
    ArchiveFiller(const ArchiveFiller&) = delete;
    ArchiveFiller& operator=(const ArchiveFiller&) = delete;

    // Queues the disk file at path under the archive name; may append the
    // oldest queued files first. False once a file has failed.
    [[nodiscard]] bool Add(std::string path, std::string name);
    // Appends every queued file; false when one failed.
    [[nodiscard]] bool Finish();
    // Files appended so far.
    size_t Appended() const { return m_appended; }

private:
    enum class State { kQueued, kReady, kLarge, kFailed };
    struct Job {
        std::string path;
        std::string name;
        std::atomic<State> state{State::kQueued};
        char* slot = nullptr;  // kWholeLimit bytes of m_slots
        uint32_t size = 0;
        uint32_t crc = 0;
        uint8_t md5[16] = {};
    };

    void Work();
    bool Claim(uint64_t* index);
    void Read(Job* job);
    void AppendOldest();
    bool Append(Job* job);

    HKArchive m_archive;
    uint32_t m_flags;
    std::unique_ptr<char[]> m_slots;
    std::vector<char> m_large;  // a file past kWholeLimit, while it is written
    // Jobs are claimed, read and handed over through the atomics; the mutex
    // and its conditions only put a side to sleep and wake it.
    std::vector<Job> m_jobs;          // ring of kAhead slots
    uint64_t m_head = 0;              // the oldest job not yet appended
    std::atomic<uint64_t> m_tail{0};  // one past the newest job
    std::atomic<uint64_t> m_next{0};  // the next job to claim
    std::mutex m_mutex;
    std::condition_variable m_queued;    // jobs to claim, or stop
    std::condition_variable m_read;      // the oldest job has been read
    std::atomic<uint32_t> m_idle{0};     // workers asleep
    std::atomic<bool> m_waiting{false};  // the calling thread is asleep
    bool m_stop = false;
    bool m_failed = false;
    size_t m_appended = 0;
    std::vector<std::thread> m_workers;
};

}  // namespace System_Kivra
