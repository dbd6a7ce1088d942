// The pick order of one torrent by priority bucket (0 not wanted, 1 first),
// held back to a bucket limit in force, and the completion of each limit.
// libtorrent's own picker cannot be changed, so this model decides and the
// downloader maps it onto libtorrent's eight piece priorities.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace Shared {
namespace BitTorrent {

class PriorityBuckets {
public:
    PriorityBuckets();

    // Every piece gets bucket 1 and is not had.
    void init(int32_t pieceCount);
    // Rebuilds the order: by bucket, random inside one; then
    // check_bucket_complete.
    void update_pieces();
    // Stores the low 16 bits; true when the piece went into or out of bucket 0.
    bool set_piece_priority(int32_t piece, int32_t bucket);
    void we_have(int32_t piece);
    void we_dont_have(int32_t piece);

    void set_bucket_limits(const std::vector<int32_t>& limits);
    bool bucket_complete() const;
    void check_bucket_complete();
    void restart_buckets();
    int32_t num_want_left() const;

    // The limits completed since the last call, in order.
    std::vector<int32_t> TakeCompleted();
    // True once after the limit in force or the set of buckets left in it
    // changed, which changes MapPriorities.
    bool TakeChanged();
    // libtorrent's piece priorities: 0 beyond the limit in force or not
    // wanted; inside it the lowest bucket left 7, the next 6, down to 1.
    // Pieces had keep 1.
    std::vector<uint8_t> MapPriorities() const;
    // Download finished: every wanted piece had and no limit left.
    bool AllWantedHad() const { return m_currentLimit == -1 && num_want_left() == 0; }

    const std::vector<int32_t>& order() const { return m_pieces; }
    const std::vector<int32_t>& boundaries() const { return m_boundaries; }
    int32_t current_limit() const { return m_currentLimit; }

private:
    struct PiecePos {
        uint16_t bucket = 1;
        bool had = false;
        int32_t index = -1;  // place in m_pieces; -1 when not in the order
    };
    bool InOrder(const PiecePos& pos) const { return pos.bucket != 0 && !pos.had; }
    void add(int32_t piece);
    void remove(int32_t piece);
    void Place(int32_t slot, int32_t piece);
    int32_t LimitValue() const;

    std::vector<int32_t> m_pieces;
    std::vector<int32_t> m_boundaries;  // entry b: pieces of the order with bucket <= b
    std::vector<PiecePos> m_pieceMap;
    int32_t m_numFiltered = 0;
    int32_t m_numHave = 0;
    std::vector<int32_t> m_bucketLimits;
    int32_t m_currentLimit = -1;
    std::vector<int32_t> m_completed;
    bool m_changed = true;
    std::mt19937 m_random;
};

}  // namespace BitTorrent
}  // namespace Shared
