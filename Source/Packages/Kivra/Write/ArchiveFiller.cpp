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

enum class Whole { Read, TooLarge, Failed };

// The whole file in one read: open, fstat, read, close. A file that shrinks
// while it is read fails; one that grows gives the bytes fstat counted.
Whole ReadWhole(const std::string& path, uint64_t limit, std::vector<char>* bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Whole::Failed;
    struct stat st;
    Whole result = fstat(fd, &st) == 0 ? Whole::Read : Whole::Failed;
    if (result == Whole::Read && uint64_t(st.st_size) > limit) result = Whole::TooLarge;
    if (result == Whole::Read) {
        bytes->resize(size_t(st.st_size));
        for (size_t done = 0; result == Whole::Read && done < bytes->size();) {
            const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
            if (n > 0) done += size_t(n);
            else result = Whole::Failed;
        }
    }
    close(fd);
    return result;
}

// An entry's size is 32 bits wide.
constexpr uint64_t kLargestEntry = std::numeric_limits<uint32_t>::max();

}  // namespace

ArchiveFiller::ArchiveFiller(HKArchive archive, uint32_t flags, uint32_t workers)
    : m_archive(archive), m_flags(flags), m_jobs(kAhead) {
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
    switch (ReadWhole(job->path, kWholeLimit, &job->bytes)) {
        case Whole::Read: break;
        case Whole::TooLarge: job->state = State::Large; return;
        case Whole::Failed: job->state = State::Failed; return;
    }
    const uint32_t size = uint32_t(job->bytes.size());
    job->crc = ComputeCrc32(job->bytes.data(), size, 0);
    Tarnwell::MD5::Compute(job->bytes.data(), size, job->md5);
    job->state = State::Ready;
}

void ArchiveFiller::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return m_stop || m_next < m_tail; });
        if (m_stop) return;
        Job& job = m_jobs[m_next++ % kAhead];
        job.state = State::Reading;
        lock.unlock();
        Read(&job);
        lock.lock();
        m_read.notify_one();
    }
}

bool ArchiveFiller::Add(std::string path, std::string name) {
    while (!m_failed && m_tail - m_head == kAhead) AppendOldest();
    if (m_failed) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job& job = m_jobs[m_tail % kAhead];
        job.path = std::move(path);
        job.name = std::move(name);
        job.state = State::Queued;
        ++m_tail;
    }
    m_queued.notify_one();
    return true;
}

bool ArchiveFiller::Finish() {
    while (!m_failed && m_head < m_tail) AppendOldest();
    return !m_failed;
}

// The oldest job once it has been read; one no worker has taken yet the
// calling thread reads itself rather than wait.
bool ArchiveFiller::AppendOldest() {
    Job* job = &m_jobs[m_head % kAhead];
    bool readHere = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (job->state == State::Queued && m_next == m_head) {
            ++m_next;
            job->state = State::Reading;
            readHere = true;
        } else {
            m_read.wait(lock, [job] { return job->state != State::Queued && job->state != State::Reading; });
        }
    }
    if (readHere) Read(job);
    const bool ok = Append(job);
    if (job->bytes.capacity() > kWholeLimit) std::vector<char>().swap(job->bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_head;
    if (!ok) m_failed = true;
    return ok;
}

bool ArchiveFiller::Append(Job* job) {
    if (job->state == State::Failed) return false;
    if (job->state == State::Large && ReadWhole(job->path, kLargestEntry, &job->bytes) != Whole::Read) return false;
    const uint32_t size = uint32_t(job->bytes.size());
    HKFile file = nullptr;
    if (!KFileCreateFile(m_archive, job->name.c_str(), size, m_flags, &file)) return false;
    // The worker hashed these very bytes; the write-check record takes its
    // digests instead of hashing them again.
    if (job->state == State::Ready && file->record) PresetChecksum(file->record->checksum, job->crc, job->md5);
    const bool ok = size == 0 || KFileWriteFile(file, job->bytes.data(), size);
    KFileCloseFile(file);
    m_appended += ok;
    return ok;
}

}  // namespace System_Kivra
