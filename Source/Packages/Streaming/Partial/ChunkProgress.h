// Bytes received for chunks of a partial file that arrive in pieces. A chunk
// counts as complete once the pieces add up to its size. Counts left when the
// object goes are kept for the next object of the same file in this process.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Tarnwell::Storage {

class ChunkProgress {
public:
    ChunkProgress(const char* path, std::uint32_t chunkSize, std::int64_t dataSize);
    ~ChunkProgress();
    ChunkProgress(const ChunkProgress&) = delete;
    ChunkProgress& operator=(const ChunkProgress&) = delete;

    // True when the chunk is complete with these bytes. Counts are summed,
    // not merged as ranges.
    bool AddBytes(std::int64_t index, std::uint32_t count);
    std::size_t Pending() const { return m_received.size(); }
    // Forgets the counts kept for closed files (streaming stops).
    static void ClearSaved();

private:
    std::uint32_t m_chunkSize;
    std::int64_t m_chunkCount;
    std::uint32_t m_lastChunkSize;  // 0 when the data size is a multiple of the chunk size
    std::map<std::int64_t, std::uint64_t> m_received;
    std::string m_path;
};

}  // namespace Tarnwell::Storage
