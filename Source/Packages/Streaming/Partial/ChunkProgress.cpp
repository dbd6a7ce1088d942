#include "Source/Packages/Streaming/Partial/ChunkProgress.h"

namespace Tarnwell::Storage {
namespace {

constexpr std::size_t kMaxPath = 1024;

// Counts of files whose progress object is gone; used from the thread that
// writes fetched data, which the storage serialises.
std::map<std::string, std::map<std::int64_t, std::uint64_t>>& Registry() {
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
    : chunkSize_(chunkSize),
      chunkCount_(chunkSize ? (dataSize + chunkSize - 1) / chunkSize : 0),
      lastChunkSize_(chunkSize ? std::uint32_t(dataSize % chunkSize) : 0),
      path_(Normalised(path)) {
    auto& registry = Registry();
    auto it = registry.find(path_);
    if (it != registry.end()) {
        received_ = std::move(it->second);
        registry.erase(it);
    }
}

ChunkProgress::~ChunkProgress() {
    if (!received_.empty()) Registry()[path_] = std::move(received_);
}

bool ChunkProgress::AddBytes(std::int64_t index, std::uint32_t count) {
    const std::uint64_t expected = (index == chunkCount_ - 1 && lastChunkSize_ != 0) ? lastChunkSize_ : chunkSize_;
    auto it = received_.find(index);
    if (it == received_.end()) {
        if (count == expected) return true;
        received_[index] = count;
        return false;
    }
    it->second += count;
    if (it->second < expected) return false;
    received_.erase(it);
    return true;
}

}  // namespace Tarnwell::Storage
