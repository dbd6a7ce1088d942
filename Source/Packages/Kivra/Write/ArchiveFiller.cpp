#include "Source/Packages/Kivra/Write/ArchiveFiller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <system_error>
#include <utility>

#include "Source/Packages/Kivra/IO/ChecksumRecord.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {
namespace {

enum class Whole { kRead, kTooLarge, kFailed };

// The whole file in one read: open, fstat, read, close; room(size) gives
// where its bytes go. A file that shrinks while it is read fails; one that
// grows gives the bytes fstat counted.
template <typename Room>
Whole ReadWhole(const std::string& path, uint64_t limit, Room room) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Whole::kFailed;
    struct stat st;
    Whole result = fstat(fd, &st) == 0 ? Whole::kRead : Whole::kFailed;
    if (result == Whole::kRead && uint64_t(st.st_size) > limit) result = Whole::kTooLarge;
    if (result == Whole::kRead) {
        const size_t size = size_t(st.st_size);
        char* bytes = room(size);
        for (size_t done = 0; result == Whole::kRead && done < size;) {
            const ssize_t n = read(fd, bytes + done, size - done);
            if (n > 0) done += size_t(n);
            else result = Whole::kFailed;
        }
    }
    close(fd);
    return result;
}

// An entry's size is 32 bits wide.
constexpr uint64_t kLargestEntry = std::numeric_limits<uint32_t>::max();

}  // namespace

ArchiveFiller::ArchiveFiller(HKArchive archive, uint32_t flags, uint32_t workers)
    : m_archive(archive), m_flags(flags), m_slots(new char[size_t(kAhead) * kWholeLimit]), m_jobs(kAhead) {
    for (uint32_t i = 0; i < kAhead; ++i) m_jobs[i].slot = m_slots.get() + size_t(i) * kWholeLimit;
    if (workers > kAhead) workers = kAhead;
    // Workers that cannot start leave their share to the calling thread.
    try {
        for (uint32_t i = 0; i < workers; ++i) m_workers.emplace_back(&ArchiveFiller::Work, this);
    } catch (const std::system_error&) {}
}

ArchiveFiller::~ArchiveFiller() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_queued.notify_all();
    for (std::thread& t : m_workers) t.join();
}

void ArchiveFiller::Read(Job* job) {
    State state = State::kReady;
    auto room = [job](size_t size) {
        job->size = uint32_t(size);
        return job->slot;
    };
    switch (ReadWhole(job->path, kWholeLimit, room)) {
        case Whole::kRead: break;
        case Whole::kTooLarge: state = State::kLarge; break;
        case Whole::kFailed: state = State::kFailed; break;
    }
    if (state == State::kReady) {
        job->crc = ComputeCrc32(job->slot, job->size, 0);
        Tarnwell::MD5::Compute(job->slot, job->size, job->md5);
    }
    job->state.store(state);
}

bool ArchiveFiller::Claim(uint64_t* index) {
    uint64_t next = m_next.load();
    while (next < m_tail.load())
        if (m_next.compare_exchange_weak(next, next + 1)) {
            *index = next;
            return true;
        }
    return false;
}

void ArchiveFiller::Work() {
    for (;;) {
        uint64_t index = 0;
        if (Claim(&index)) {
            Read(&m_jobs[index % kAhead]);
            if (m_waiting.load()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_read.notify_one();
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_idle;
        m_queued.wait(lock, [this] { return m_stop || m_next.load() < m_tail.load(); });
        --m_idle;
        if (m_stop) return;
    }
}

// A sleeping worker is woken once half the ring waits to be claimed, so one
// kept ahead of a slow writer sleeps once per half ring, not once per file;
// the calling thread reads the oldest job itself when no worker has.
bool ArchiveFiller::Add(std::string path, std::string name) {
    constexpr uint64_t kWakeAfter = kAhead / 2;
    while (!m_failed && m_tail.load() - m_head == kAhead) AppendOldest();
    if (m_failed) return false;
    const uint64_t tail = m_tail.load();
    Job& job = m_jobs[tail % kAhead];
    job.path = std::move(path);
    job.name = std::move(name);
    job.state.store(State::kQueued);
    m_tail.store(tail + 1);
    if (m_idle.load() > 0 && tail + 1 - m_next.load() >= kWakeAfter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.notify_one();
    }
    return true;
}

bool ArchiveFiller::Finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.notify_all();
    }
    while (!m_failed && m_head < m_tail.load()) AppendOldest();
    return !m_failed;
}

// The oldest job once it has been read. Until then the calling thread reads
// the jobs no worker has claimed (the oldest among them first), and sleeps
// only when there are none.
void ArchiveFiller::AppendOldest() {
    Job* job = &m_jobs[m_head % kAhead];
    uint64_t index = 0;
    while (job->state.load() == State::kQueued && Claim(&index)) Read(&m_jobs[index % kAhead]);
    if (job->state.load() == State::kQueued) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting.store(true);
        m_read.wait(lock, [job] { return job->state.load() != State::kQueued; });
        m_waiting.store(false);
    }
    const bool ok = Append(job);
    if (!m_large.empty()) std::vector<char>().swap(m_large);
    ++m_head;
    if (!ok) m_failed = true;
}

bool ArchiveFiller::Append(Job* job) {
    if (job->state == State::kFailed) return false;
    const char* bytes = job->slot;
    uint32_t size = job->size;
    if (job->state == State::kLarge) {
        auto room = [this](size_t n) {
            m_large.resize(n);
            return m_large.data();
        };
        if (ReadWhole(job->path, kLargestEntry, room) != Whole::kRead) return false;
        bytes = m_large.data();
        size = uint32_t(m_large.size());
    }
    HKFile file = nullptr;
    if (!KFileCreateFile(m_archive, job->name.c_str(), size, m_flags, &file)) return false;
    // The worker hashed these very bytes; the write-check record takes its
    // digests instead of hashing them again.
    if (job->state == State::kReady && file->record) PresetChecksum(file->record->checksum, job->crc, job->md5);
    const bool written = size == 0 || KFileWriteFile(file, bytes, size);
    const bool ok = KFileCloseFile(file) && written;
    m_appended += ok;
    return ok;
}

}  // namespace System_Kivra
