// The piece-priority model of one torrent: the priority file written next to
// the game data and the torrent's per-file "priorities" lists become one bin
// per piece (0 first, -1 not wanted), and two thresholds split the bins into
// the red, yellow and green classes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Agent/P2P/Engine/NotificationSink.h"

namespace Shared {
namespace BitTorrent {

struct PriorityFileRecord {
    std::string name;
    int64_t fileSize = 0;
    int32_t chunkSize = 0;
    std::vector<std::vector<int32_t>> bins;  // per bin, the file's chunk indices
};

// One file of the torrent as the bins see it.
struct PriorityFileInfo {
    std::string name;  // the file's own name, without folders
    std::string path;  // its path in the torrent
    int64_t size = 0;
    bool streaming = false;
    bool accepted = true;  // the storage takes its tags
    std::vector<int64_t> priorities;
    int32_t priorityVersion = -1;
};

class PriorityModel {
public:
    // Reads a priority file (at most kMaxFileBytes); an empty path or an
    // unreadable file leaves the records empty.
    void Load(const std::string& path);
    void Parse(const char* text, std::size_t length);
    void Init(const std::vector<PriorityFileInfo>& files, int64_t pieceLength, int32_t pieceCount);

    // The named files become the most urgent, in the order given.
    void PrioritizeFile(const std::vector<std::string>& names);
    // The given bins become bins 0, 1, 2, ... in the order given.
    void PrioritizeBins(const std::vector<int32_t>& order);

    void SetThreshold(int32_t cls, int32_t value);
    int32_t ClassOf(int32_t bin) const;

    // bin + 1 per piece: the bucket, 0 for a piece not wanted.
    std::vector<int32_t> PieceBuckets() const;
    // {red + 1, yellow + 1}.
    std::vector<int32_t> BucketLimits() const;
    // Class totals and piece sets of the pieces wanted; `have` one flag per piece.
    void Progress(const std::vector<bool>& have, int64_t totalSize, ClassTotals& totals, PieceSets& sets) const;

    const std::vector<int32_t>& Bins() const { return m_bins; }
    const std::vector<PriorityFileRecord>& Records() const { return m_records; }
    const PriorityFileRecord* FindRecord(const std::string& fileName) const;
    int32_t BinCount() const { return m_binCount; }

    // Held by every reader and writer: HTTP threads change the model, the
    // worker thread reads it.
    std::mutex& Mutex() const { return m_mutex; }

    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    static constexpr int32_t kMaxBin = 65534;  // bin + 1 is a 16-bit bucket
    static constexpr int32_t kMaxChunk = 262143;
    // Memory the records of one file may take; a file that needs more ends
    // its parse there.
    static constexpr int64_t kMaxRecordBytes = int64_t{64} << 20;

private:
    static constexpr int32_t kKeep = -2;  // mark as wanted, keep the bin

    void AssignFile(const PriorityFileInfo& file, const std::vector<int64_t>& list, int64_t offset,
                    std::vector<bool>& wanted);
    void Mark(int64_t begin, int64_t end, int32_t value, std::vector<bool>* wanted);
    void RebuildNames();

    std::vector<int32_t> m_bins;
    std::unordered_map<std::string, std::size_t> m_names;  // lower-case file name -> record
    std::vector<PriorityFileRecord> m_records;
    std::array<int32_t, 17> m_thresholds{};
    int32_t m_binCount = 0;
    int64_t m_pieceLength = 0;
    std::vector<PriorityFileInfo> m_files;
    std::vector<int64_t> m_offsets;
    mutable std::mutex m_mutex;
};

}  // namespace BitTorrent
}  // namespace Shared
