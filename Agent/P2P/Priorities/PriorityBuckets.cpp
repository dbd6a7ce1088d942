/*
 * Keeps the pieces still wanted in one array grouped by urgency bucket, where bucket 0 means
 * filtered out, and turns that order into piece priorities. A boundary array holds each bucket's
 * end, and every piece records its own slot, so one piece can enter or leave without a rebuild.
 * Limits open the buckets window by window; when the current window holds no wanted piece, its
 * limit is queued as completed and the next one takes over. Completions and a changed flag pile up
 * until the caller takes them. Nothing here locks, so callers must serialize access, as Downloader
 * does with the model's mutex.
 */
#include "Agent/P2P/Priorities/PriorityBuckets.h"

#include <algorithm>

namespace Shared {
namespace BitTorrent {

// The single zero keeps back() valid before init.
PriorityBuckets::PriorityBuckets() : m_boundaries(1, 0), m_random(std::random_device{}()) {}

void PriorityBuckets::init(int32_t pieceCount) {
    // All in bucket 1, in index order, so that changes before the first
    // update_pieces keep the order whole.
    m_pieceMap.assign(static_cast<std::size_t>(std::max(pieceCount, 0)), PiecePos());
    m_pieces.resize(m_pieceMap.size());
    for (std::size_t p = 0; p < m_pieces.size(); ++p) Place(static_cast<int32_t>(p), static_cast<int32_t>(p));
    m_boundaries = {0, static_cast<int32_t>(m_pieces.size())};
    m_numFiltered = m_numHave = 0;
    m_changed = true;
}

// Rebuilds the order by a counting sort. With pieces 0, 1, 2 in buckets 2, 1, 2 the counts are
// {0,1,2}, the running sums {0,1,3}, and the array before shuffling {1,0,2}.
void PriorityBuckets::update_pieces() {
    if (m_boundaries.empty()) m_boundaries.resize(1);
    std::fill(m_boundaries.begin(), m_boundaries.end(), 0);
    for (PiecePos& pos : m_pieceMap) {
        if (!InOrder(pos)) continue;
        if (pos.bucket >= m_boundaries.size()) m_boundaries.resize(pos.bucket + 1u, 0);
        // Until the final loop, index holds the rank inside the bucket, not a slot.
        pos.index = m_boundaries[pos.bucket]++;
    }
    for (std::size_t b = 1; b < m_boundaries.size(); ++b) m_boundaries[b] += m_boundaries[b - 1];
    m_pieces.assign(static_cast<std::size_t>(m_boundaries.back()), 0);
    for (std::size_t p = 0; p < m_pieceMap.size(); ++p) {
        const PiecePos& pos = m_pieceMap[p];
        if (InOrder(pos))
            m_pieces[static_cast<std::size_t>(m_boundaries[pos.bucket - 1u] + pos.index)] = static_cast<int32_t>(p);
    }
    for (std::size_t b = 1; b < m_boundaries.size(); ++b)
        std::shuffle(m_pieces.begin() + m_boundaries[b - 1], m_pieces.begin() + m_boundaries[b], m_random);
    // The shuffle moved pieces, so the slots are recorded only now; remove relies on them.
    for (std::size_t i = 0; i < m_pieces.size(); ++i)
        m_pieceMap[static_cast<std::size_t>(m_pieces[i])].index = static_cast<int32_t>(i);
    m_changed = true;
    check_bucket_complete();
}

void PriorityBuckets::Place(int32_t slot, int32_t piece) {
    m_pieces[static_cast<std::size_t>(slot)] = piece;
    m_pieceMap[static_cast<std::size_t>(piece)].index = slot;
}

// Makes room at the end of the piece's bucket by moving the first piece of
// each higher bucket to its end, then swaps it to a random place inside.
void PriorityBuckets::add(int32_t piece) {
    // The piece must be in bucket 1 or higher and not in the order yet. With ends {0,2,5}, adding
    // to bucket 1 moves the piece in slot 2 to slot 5, puts the new one in slot 2 and leaves
    // {0,3,6}.
    uint16_t b = m_pieceMap[static_cast<std::size_t>(piece)].bucket;
    if (b >= m_boundaries.size()) m_boundaries.resize(b + 1u, m_boundaries.back());
    // Empty buckets get no rank in MapPriorities, so filling one shifts the ranks after it.
    if (m_boundaries[b] == m_boundaries[b - 1u]) m_changed = true;
    m_pieces.push_back(-1);
    int32_t hole = static_cast<int32_t>(m_pieces.size()) - 1;
    for (std::size_t k = m_boundaries.size() - 1; k > b; --k) {
        int32_t first = m_boundaries[k - 1];
        if (first != hole) Place(hole, m_pieces[static_cast<std::size_t>(first)]);
        hole = first;
        ++m_boundaries[k];
    }
    Place(hole, piece);
    ++m_boundaries[b];
    std::uniform_int_distribution<int32_t> draw(m_boundaries[b - 1u], m_boundaries[b] - 1);
    int32_t other = draw(m_random);
    int32_t moved = m_pieces[static_cast<std::size_t>(other)];
    Place(other, piece);
    Place(hole, moved);
}

// Closes the gap by moving the last piece of the bucket and of each higher
// bucket one place down.
void PriorityBuckets::remove(int32_t piece) {
    // With ends {0,2,5}, removing slot 0 moves slot 1 to 0 and slot 4 to 1, leaving {0,1,4}.
    PiecePos& pos = m_pieceMap[static_cast<std::size_t>(piece)];
    std::size_t b = pos.bucket;
    int32_t hole = pos.index;
    pos.index = -1;
    for (std::size_t k = b; k < m_boundaries.size(); ++k) {
        int32_t last = m_boundaries[k] - 1;  // equals the hole when bucket k is empty
        if (last != hole) Place(hole, m_pieces[static_cast<std::size_t>(last)]);
        hole = last;
        --m_boundaries[k];
    }
    m_pieces.pop_back();
    if (m_boundaries[b] == m_boundaries[b - 1]) m_changed = true;
}

// Returns true only when the piece enters or leaves bucket 0, not for other moves.
bool PriorityBuckets::set_piece_priority(int32_t piece, int32_t bucket) {
    if (piece < 0 || piece >= static_cast<int32_t>(m_pieceMap.size())) return false;
    PiecePos& pos = m_pieceMap[static_cast<std::size_t>(piece)];
    // Only the low 16 bits count: 65536 becomes bucket 0.
    uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(bucket) & 0xffffu);
    if (value == pos.bucket) return false;
    bool wasInOrder = InOrder(pos);
    bool filterChanged = (pos.bucket == 0) != (value == 0);
    // The filtered count covers only pieces not had, so had and filtered never overlap.
    if (pos.bucket == 0 && !pos.had) --m_numFiltered;
    if (value == 0 && !pos.had) ++m_numFiltered;
    // Must run before the bucket changes, since remove finds the boundaries through the old one.
    if (wasInOrder) remove(piece);
    pos.bucket = value;
    if (InOrder(pos)) add(piece);
    m_changed = true;
    // Filtering out the window's last piece completes it. A move to a later bucket is not checked
    // here; update_pieces does that.
    if (wasInOrder && value == 0) check_bucket_complete();
    return filterChanged;
}

void PriorityBuckets::we_have(int32_t piece) {
    if (piece < 0 || piece >= static_cast<int32_t>(m_pieceMap.size())) return;
    PiecePos& pos = m_pieceMap[static_cast<std::size_t>(piece)];
    // A repeated report must not count the piece twice.
    if (pos.had) return;
    bool wasInOrder = InOrder(pos);
    pos.had = true;
    ++m_numHave;
    if (pos.bucket == 0) --m_numFiltered;
    if (!wasInOrder) return;
    remove(piece);
    check_bucket_complete();
}

void PriorityBuckets::we_dont_have(int32_t piece) {
    if (piece < 0 || piece >= static_cast<int32_t>(m_pieceMap.size())) return;
    PiecePos& pos = m_pieceMap[static_cast<std::size_t>(piece)];
    if (!pos.had) return;
    pos.had = false;
    --m_numHave;
    if (pos.bucket == 0) ++m_numFiltered;
    else add(piece);
}

// Starts again at the first limit, with -1 meaning none in force. Limits already met are noticed
// only at the next check_bucket_complete.
void PriorityBuckets::set_bucket_limits(const std::vector<int32_t>& limits) {
    m_bucketLimits = limits;
    m_currentLimit = limits.empty() ? -1 : 0;
    m_changed = true;
}

// Valid only while a limit is in force; callers test for -1 first.
int32_t PriorityBuckets::LimitValue() const { return m_bucketLimits[static_cast<std::size_t>(m_currentLimit)]; }

bool PriorityBuckets::bucket_complete() const {
    if (m_currentLimit == -1) return false;
    uint64_t limit = static_cast<uint32_t>(LimitValue());
    // Ends are cumulative: with {0,0,3}, limit 1 is complete and limit 2 is not.
    for (std::size_t i = 0; i <= limit && i < m_boundaries.size(); ++i)
        if (m_boundaries[i] > 0) return false;
    return true;
}

void PriorityBuckets::check_bucket_complete() {
    // One call can finish several limits: ends {0,0,0,4} with limits 1, 2, 3 report 1 and 2 and
    // stop at 3. After the last limit every bucket is open.
    while (bucket_complete()) {
        m_completed.push_back(LimitValue());
        if (++m_currentLimit == static_cast<int32_t>(m_bucketLimits.size())) m_currentLimit = -1;
        m_changed = true;
    }
}

// Pieces keep their buckets; only what is had and the limit progress are reset.
void PriorityBuckets::restart_buckets() {
    for (std::size_t p = 0; p < m_pieceMap.size(); ++p) we_dont_have(static_cast<int32_t>(p));
    std::vector<int32_t> limits = m_bucketLimits;
    set_bucket_limits(limits);
}

// Pieces had are counted once whatever their bucket: taking the had pieces
// of bucket 0 away a second time would call a download done with pieces left.
int32_t PriorityBuckets::num_want_left() const {
    if (m_currentLimit == -1) return static_cast<int32_t>(m_pieceMap.size()) - m_numHave - m_numFiltered;
    uint32_t limit = static_cast<uint32_t>(LimitValue());
    // The end of the limit's bucket counts all wanted pieces up to it; a limit past the last
    // bucket counts the whole order.
    return limit < m_boundaries.size() ? m_boundaries[limit] : m_boundaries.back();
}

std::vector<int32_t> PriorityBuckets::TakeCompleted() {
    std::vector<int32_t> completed;
    completed.swap(m_completed);
    return completed;
}

bool PriorityBuckets::TakeChanged() {
    bool changed = m_changed;
    m_changed = false;
    return changed;
}

// Non-empty buckets rank from 7 down, and from the seventh on they share 1. With ends {0,2,2,5,9}
// and limit 3, bucket 1 gets 7, bucket 3 gets 6, and bucket 4 stays at 0, so it is not fetched
// yet.
std::vector<uint8_t> PriorityBuckets::MapPriorities() const {
    std::vector<uint8_t> rank(m_boundaries.size(), 0);
    uint8_t next = 7;
    for (std::size_t b = 1; b < m_boundaries.size(); ++b) {
        if (m_boundaries[b] == m_boundaries[b - 1]) continue;
        if (m_currentLimit != -1 && b > static_cast<uint32_t>(LimitValue())) break;
        rank[b] = next;
        if (next > 1) --next;
    }
    std::vector<uint8_t> priorities(m_pieceMap.size(), 0);
    for (std::size_t p = 0; p < m_pieceMap.size(); ++p) {
        const PiecePos& pos = m_pieceMap[p];
        if (pos.bucket == 0) continue;
        // Pieces already had keep 1 even beyond the limit.
        if (pos.had) priorities[p] = 1;
        else if (pos.bucket < rank.size()) priorities[p] = rank[pos.bucket];
    }
    return priorities;
}

}  // namespace BitTorrent
}  // namespace Shared
