// Gathers the many small writes of an archive being filled (one per file,
// each following the one before) into few large ones, so that a file costs
// no system call of its own. Only the disk base uses it, and only for a
// stream that asked for it (Stream::BufferWrites), from the archive's
// creation or first change on until its write-back begins
// (Stream::EndBufferedWrites); files opened without caching are never
// gathered. A read that overlaps the gathered bytes, a size query or change,
// a reopen, a flush and the close write them first. Once a run of writes
// has put kStartEvery bytes or more in the cache, the next one goes with
// File::kWriteStartWriteBack, so the kernel starts putting them on the
// device at once and the sync that ends the archive has only the last runs
// to wait for.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra {

class WriteBehind {
public:
    // The gathered bytes are a second copy of what goes to the page cache,
    // held for as long as the archive is filled, beside its entries and
    // names: at 10,000 small files the window was the largest thing the
    // filling held besides them. A 32 KiB window still takes some ten small
    // files per system call. The pages written are started on the device
    // 2 MiB at a time: each start is a system call on the writing thread
    // that waits its turn at the device, up to a tenth of a second each
    // beside another writer, and starting them every 128 KiB cost a tenth
    // of the wall time at 10,000 files on such a disk. What is left to the
    // closing sync stays small.
    static constexpr uint32_t kWindow = 32u << 10;
    static constexpr uint32_t kStartEvery = 2u << 20;

    // Takes the write into the window when it continues or lies inside the
    // pending bytes, else writes the pending bytes first; writes of a
    // window or more go straight to the file.
    bool Write(Tarnwell::File::FileHandle file, const void* buffer, int64_t position, uint32_t count);
    // Writes the pending bytes when they overlap the range (a read of it
    // must see them); a zero count writes them in any case.
    bool Settle(Tarnwell::File::FileHandle file, int64_t position = 0, uint32_t count = 0);
    // False once a deferred write has failed: its bytes are lost, so every
    // later flush and the close report it.
    bool Sound();

private:
    bool WritePending(Tarnwell::File::FileHandle file);
    bool WriteOut(Tarnwell::File::FileHandle file, const void* bytes, int64_t position, uint32_t count);

    std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
    int64_t m_start = 0;
    uint32_t m_length = 0;
    uint64_t m_unstarted = 0;  // written since the device was last started on them
    bool m_failed = false;
};

}  // namespace System_Kivra
