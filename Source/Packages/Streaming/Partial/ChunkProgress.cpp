/*
 * Adds up the pieces of each unfinished chunk until they reach the chunk's size. A destroyed
 * object leaves its unfinished counts in a registry keyed by normalised path, and the next object
 * for that path moves them out again.
 */
#include "Source/Packages/Streaming/Partial/ChunkProgress.h"

namespace Tarnwell::Storage {
namespace {

constexpr std::size_t kMaxPath = 1024;

// Counts of files whose progress object is gone; used from the thread that
// writes fetched data, which the storage serialises.
std::map<std::string, std::map<std::int64_t, std::uint64_t>>& Registry() {
    // Allocated once and not deleted, so an object destroyed during process exit can still store
    // its counts.
    static auto* registry = new std::map<std::string, std::map<std::int64_t, std::uint64_t>>;
    return *registry;
}

std::string Normalised(const char* path) {
    std::string out = path ? path : "";
    if (out.size() > kMaxPath - 1) out.resize(kMaxPath - 1);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

void ChunkProgress::ClearSaved() { Registry().clear(); }

ChunkProgress::ChunkProgress(const char* path, std::uint32_t chunkSize, std::int64_t dataSize)
    : m_chunkSize(chunkSize),
      m_chunkCount(chunkSize ? (dataSize + chunkSize - 1) / chunkSize : 0),
      m_lastChunkSize(chunkSize ? std::uint32_t(dataSize % chunkSize) : 0),
      m_path(Normalised(path)) {
    auto& registry = Registry();
    auto it = registry.find(m_path);
    if (it != registry.end()) {
        m_received = std::move(it->second);
        registry.erase(it);
    }
}

ChunkProgress::~ChunkProgress() {
    if (!m_received.empty()) Registry()[m_path] = std::move(m_received);
}

bool ChunkProgress::AddBytes(std::int64_t index, std::uint32_t count) {
    // With 2500 bytes in chunks of 1000, chunk 2 expects 500 bytes and the others 1000.
    const std::uint64_t expected = (index == m_chunkCount - 1 && m_lastChunkSize != 0) ? m_lastChunkSize : m_chunkSize;
    auto it = m_received.find(index);
    if (it == m_received.end()) {
        // A chunk that arrives whole never enters the map, so Pending counts only started chunks.
        if (count == expected) return true;
        m_received[index] = count;
        return false;
    }
    it->second += count;
    if (it->second < expected) return false;
    m_received.erase(it);
    return true;
}

}  // namespace Tarnwell::Storage
