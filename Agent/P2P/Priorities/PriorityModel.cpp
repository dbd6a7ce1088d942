/*
 * Turns the text of a priority file and the per-file lists of a torrent into one bin per piece,
 * then derives buckets, limits and class totals from the bins. Load hands the file's text to
 * Parse, which appends finished records to m_records and indexes them by name. Init must come
 * after that, because it lays the files end to end and consults the records while assigning each
 * file. PrioritizeFile and PrioritizeBins later rewrite the bins in place, and a new Init discards
 * their effect. No method here locks the model's mutex, so the caller holds it around a call.
 */
#include "Agent/P2P/Priorities/PriorityModel.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace Shared {
namespace BitTorrent {

namespace {

// Text without leading digits gives 0, and a value out of range stops at the nearest int64_t
// limit, so callers need no error path.
int64_t ReadInt64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Clamps instead of cutting off high bits: 4294967296 becomes 2147483647, where a plain cast would
// give 0.
int32_t ReadInt32(const std::string& text) {
    int64_t value = ReadInt64(text);
    value = std::max<int64_t>(value, std::numeric_limits<int32_t>::min());
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// The key is the part after the last slash of either kind, in lower case, so "Data\Base.bin" and
// "base.BIN" both give "base.bin". Files of the same name in different folders therefore share one
// key.
std::string NameKey(const std::string& name) {
    std::size_t slash = name.find_last_of("/\\");
    std::string key = slash == std::string::npos ? name : name.substr(slash + 1);
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char for bytes above 127.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The state of one parse: the record being read and the range lines it awaits.
struct ParseState {
    PriorityFileRecord current;
    // Range lines announced by PriorityCount; counter holds those accepted so far, and the record
    // is stored when the two meet.
    int64_t expected = 0;
    int64_t counter = 0;
    int64_t bytes = 0;  // memory the records take so far
    std::vector<PriorityFileRecord>* records = nullptr;

    // False once the records would take more than kMaxRecordBytes.
    bool Charge(int64_t more) {
        // The sum is not reset between records, so the bound covers everything one Parse call
        // gathers.
        bytes += more;
        return bytes <= PriorityModel::kMaxRecordBytes;
    }
    // Charges only the record itself and its name, since ParseRange has already charged the bins.
    // The fresh record and zeroed counters keep values of one file from leaking into the next.
    bool Finish() {
        if (!Charge(static_cast<int64_t>(sizeof current + current.name.size()))) return false;
        records->push_back(current);
        current = PriorityFileRecord();
        expected = counter = 0;
        return true;
    }
};

// False when the parse must end. A bracket line without "=" or "]" is ignored.
bool ParseBracket(const std::string& line, ParseState& state) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return true;
    std::size_t close = line.find(']', eq + 1);
    if (close == std::string::npos) return true;
    // For "[PriorityCount=3]" the "=" is at 14 and the "]" at 16, which gives the key
    // "PriorityCount" and the value "3".
    std::string key = line.substr(1, eq - 1);
    std::string value = line.substr(eq + 1, close - eq - 1);
    if (key == "FileName") {
        state.current.name = value;
    } else if (key == "FileSizeBytes") {
        state.current.fileSize = ReadInt64(value);
    } else if (key == "ChunkSizeBytes") {
        state.current.chunkSize = ReadInt32(value);
    } else if (key == "PriorityCount") {
        state.expected = ReadInt32(value);
        state.counter = 0;
        // No range line will follow to complete a record with a count of 0, so it is stored at
        // once. Any other record waits for its last range, and one cut off by the end of the text
        // is dropped with the state.
        if (state.expected == 0) return state.Finish();
    }
    return true;
}

// "<first;last>:bin;" — false when malformed or over the memory bound.
// Chunk indices beyond any torrent's piece count are dropped.
bool ParseRange(const std::string& line, ParseState& state) {
    // "<0;3>:2;" puts chunks 0, 1 and 2 into bin 2: the first index is included, the last is not.
    std::size_t semi = line.find(';', 1);
    std::size_t gt = semi == std::string::npos ? semi : line.find('>', semi + 1);
    if (gt == std::string::npos || gt + 1 >= line.size() || line[gt + 1] != ':') return false;
    std::size_t end = line.find(';', gt + 2);
    if (end == std::string::npos) return false;
    int64_t first = ReadInt64(line.substr(1, semi - 1));
    int64_t last = ReadInt64(line.substr(semi + 1, gt - semi - 1));
    int32_t bin = ReadInt32(line.substr(gt + 2, end - gt - 2));
    if (bin < 0 || bin > PriorityModel::kMaxBin) return false;
    auto& bins = state.current.bins;
    first = std::max<int64_t>(first, 0);
    // The upper bound is one past kMaxChunk because last is exclusive. Both clamps also bound the
    // loop below and keep its indices within int32_t.
    last = std::min<int64_t>(last, int64_t{PriorityModel::kMaxChunk} + 1);
    // Bins that exist already cost nothing. With no bins yet, "<0;3>:2;" needs 3 new vectors and
    // 12 bytes of indices. The charge comes before the resize, so a huge range is refused before
    // it takes memory.
    int64_t newBins = std::max<int64_t>(int64_t{bin} + 1 - static_cast<int64_t>(bins.size()), 0);
    int64_t cost = newBins * static_cast<int64_t>(sizeof bins[0]) + std::max<int64_t>(last - first, 0) * 4;
    // The finished copy of the record takes as much again.
    if (!state.Charge(2 * cost)) return false;
    if (newBins) bins.resize(static_cast<std::size_t>(bin) + 1);
    for (int64_t c = first; c < last; ++c) bins[static_cast<std::size_t>(bin)].push_back(static_cast<int32_t>(c));
    if (++state.counter == state.expected) return state.Finish();
    return true;
}

}  // namespace

void PriorityModel::Load(const std::string& path) {
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return;
    // The stream was opened at its end, so this position is the file size; seekg then goes back to
    // the start for the read.
    std::streamoff size = in.tellg();
    // No game's priority file is this large.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileBytes || !in.seekg(0)) return;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    // Parses the bytes actually read, which may be fewer than the size measured before.
    Parse(text.data(), static_cast<std::size_t>(in.gcount()));
}

void PriorityModel::Parse(const char* text, std::size_t length) {
    ParseState state;
    state.records = &m_records;
    std::size_t pos = 0;
    // Leading blanks, line ends and control bytes are skipped. The signed comparison also skips
    // bytes above 127, such as a UTF-8 byte order mark before the first bracket.
    while (pos < length) {
        while (pos < length && static_cast<signed char>(text[pos]) <= 32) ++pos;
        std::size_t end = pos;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        std::string line(text + pos, end - pos);
        pos = end;
        // The skip stops at a byte above 32, which is no line end, so a line is empty only at the
        // end of the text.
        if (line.empty()) continue;
        // A line that starts with neither bracket ends the parse, as does a bad range. Records
        // finished before it stay.
        bool go = line[0] == '[' ? ParseBracket(line, state) : line[0] == '<' && ParseRange(line, state);
        if (!go) break;
    }
    RebuildNames();
}

void PriorityModel::RebuildNames() {
    m_names.clear();
    // When two records share a key, the later one wins.
    for (std::size_t i = 0; i < m_records.size(); ++i) m_names[NameKey(m_records[i].name)] = i;
}

// The pointer leads into m_records, so it must not be kept across a Load or Parse that may grow
// the vector.
const PriorityFileRecord* PriorityModel::FindRecord(const std::string& fileName) const {
    auto it = m_names.find(NameKey(fileName));
    return it == m_names.end() ? nullptr : &m_records[it->second];
}

void PriorityModel::Init(const std::vector<PriorityFileInfo>& files, int64_t pieceLength, int32_t pieceCount) {
    m_files = files;
    // Keeps the divisions by the piece length defined when the caller passes 0.
    m_pieceLength = pieceLength > 0 ? pieceLength : 1;
    m_offsets.clear();
    std::vector<std::vector<int64_t>> lists;
    m_binCount = 0;
    int64_t offset = 0;
    for (const PriorityFileInfo& file : files) {
        std::vector<int64_t> list = file.priorities;
        // These versions get one more entry, the file size rounded up to whole pieces: size 10
        // with pieces of 4 has rest 2 and adds 12. AssignFile then finds nothing behind the last
        // entry.
        if (!list.empty() && (file.priorityVersion == -1 || file.priorityVersion == 0)) {
            int64_t rest = file.size % m_pieceLength;
            list.push_back(rest ? file.size + m_pieceLength - rest : file.size);
        }
        m_binCount = std::max(m_binCount, static_cast<int32_t>(list.size()));
        lists.push_back(std::move(list));
        m_offsets.push_back(offset);
        offset += file.size;
    }
    m_bins.assign(static_cast<std::size_t>(std::max(pieceCount, 0)), 0);
    // Without any list no file is assigned, and every piece stays at bin 0.
    if (m_binCount == 0) return;
    std::vector<bool> wanted(m_bins.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) AssignFile(files[i], lists[i], m_offsets[i], wanted);
}

// Every piece that overlaps [begin, end) is marked, so the piece holding the
// end of a file that does not start on a piece boundary is not skipped; on a
// piece shared with a wanted file, "not wanted" never wins.
void PriorityModel::Mark(int64_t begin, int64_t end, int32_t value, std::vector<bool>* wanted) {
    // Without this check an empty range inside a piece would still mark that piece.
    if (end <= begin || m_bins.empty()) return;
    int64_t first = std::max<int64_t>(begin, 0) / m_pieceLength;
    // The end is exclusive, hence end - 1: with pieces of 4, the range from 6 to 10 covers pieces
    // 1 and 2.
    int64_t last = std::min<int64_t>((end - 1) / m_pieceLength, static_cast<int64_t>(m_bins.size()) - 1);
    for (int64_t p = first; p <= last; ++p) {
        std::size_t piece = static_cast<std::size_t>(p);
        if (value == -1 && wanted && (*wanted)[piece]) continue;
        // kKeep writes no bin but still sets the flag below, which holds off a -1 from a later
        // file.
        if (value != kKeep) m_bins[piece] = value;
        if (value != -1 && wanted) (*wanted)[piece] = true;
    }
}

void PriorityModel::AssignFile(const PriorityFileInfo& file, const std::vector<int64_t>& list, int64_t offset,
                               std::vector<bool>& wanted) {
    if (!file.accepted) return Mark(offset, offset + file.size, -1, &wanted);
    if (!file.streaming) return Mark(offset, offset + file.size, kKeep, &wanted);
    const PriorityFileRecord* record = FindRecord(file.name);
    // Chunk indices can stand for pieces only when both sizes agree; otherwise the record is
    // passed over and the torrent's list decides.
    if (record && record->chunkSize == m_pieceLength && record->fileSize == file.size) {
        Mark(offset, offset + file.size, kKeep, &wanted);
        for (std::size_t b = 0; b < record->bins.size(); ++b)
            for (int32_t c : record->bins[b]) {
                // A chunk maps to the piece that holds its first byte: at offset 6 with pieces of
                // 4, chunk 2 starts at byte 14, in piece 3.
                int64_t piece = (offset + c * m_pieceLength) / m_pieceLength;
                if (piece < static_cast<int64_t>(m_bins.size()))
                    m_bins[static_cast<std::size_t>(piece)] = static_cast<int32_t>(b);
            }
        return;
    }
    // A list that runs past its file marks only the file's own pieces.
    int64_t fileEnd = offset + file.size;
    auto mark = [&](int64_t begin, int64_t end, int32_t value) {
        Mark(std::max(begin, offset), std::min(end, fileEnd), value, &wanted);
    };
    std::size_t n = list.size();
    if (n <= 1) return mark(offset, fileEnd, 0);
    int64_t start = offset;
    // Entries are end positions within the file. Entry k closes a stretch of bin k, except that
    // the last stretch gets bin 0 and the rest of the file gets n - 1. With pieces of 4, offset 0
    // and size 16, the list 4, 8, 12 gives pieces 0 to 3 the bins 0, 1, 0, 2.
    for (std::size_t k = 0; k < n; ++k) {
        int64_t end = offset + list[k];
        mark(start, end, k < n - 1 ? static_cast<int32_t>(k) : 0);
        start = end;
    }
    mark(start, fileEnd, static_cast<int32_t>(n - 1));
}

void PriorityModel::PrioritizeFile(const std::vector<std::string>& names) {
    int32_t n = static_cast<int32_t>(std::min<std::size_t>(names.size(), kMaxBin));
    // Shifting the wanted bins up by n frees bins 0 to n - 1 for the named files: with two names,
    // bin 3 becomes 5. Bins that would pass kMaxBin meet there.
    for (int32_t& bin : m_bins)
        if (bin >= 0) bin = std::min(bin + n, kMaxBin);
    for (int32_t i = 0; i < n; ++i)
        for (std::size_t f = 0; f < m_files.size(); ++f)
            if (m_files[f].name == names[static_cast<std::size_t>(i)] ||
                m_files[f].path == names[static_cast<std::size_t>(i)]) {
                // Without a wanted list Mark overwrites whatever is there, so pieces at -1 become
                // wanted too. On a piece that two named files share, the later name wins.
                Mark(m_offsets[f], m_offsets[f] + m_files[f].size, i, nullptr);
                break;
            }
}

void PriorityModel::PrioritizeBins(const std::vector<int32_t>& order) {
    int32_t n = static_cast<int32_t>(std::min<std::size_t>(order.size(), kMaxBin));
    for (int32_t& bin : m_bins) {
        if (bin < 0) continue;
        // For the order 2, 0, bin 2 becomes 0 and bin 0 becomes 1, while the unnamed bin 1 moves
        // to 3. A bin named twice takes its first place.
        auto it = std::find(order.begin(), order.begin() + n, bin);
        bin = it != order.begin() + n ? static_cast<int32_t>(it - order.begin()) : std::min(bin + n, kMaxBin);
    }
}

void PriorityModel::SetThreshold(int32_t cls, int32_t value) {
    if (cls >= 0 && cls < static_cast<int32_t>(m_thresholds.size()))
        m_thresholds[static_cast<std::size_t>(cls)] = value;
}

// With 1 in slot 2 and 3 in slot 4, bins 0 and 1 are class 0, bins 2 and 3 class 1, and higher
// bins class 2. A bin of -1 would count as class 0, so Progress filters those pieces out first.
int32_t PriorityModel::ClassOf(int32_t bin) const {
    if (bin <= m_thresholds[2]) return 0;
    return bin > m_thresholds[4] ? 2 : 1;
}

std::vector<int32_t> PriorityModel::PieceBuckets() const {
    std::vector<int32_t> buckets(m_bins.size());
    for (std::size_t i = 0; i < m_bins.size(); ++i) buckets[i] = m_bins[i] + 1;
    return buckets;
}

// A threshold of INT32_MAX means "everything"; its limit stays there.
std::vector<int32_t> PriorityModel::BucketLimits() const {
    // A limit is a bucket, one above its bin: threshold 3 gives 4. Adding 1 to INT32_MAX would
    // overflow.
    auto limit = [](int32_t threshold) {
        return threshold == std::numeric_limits<int32_t>::max() ? threshold : threshold + 1;
    };
    return {limit(m_thresholds[2]), limit(m_thresholds[4])};
}

void PriorityModel::Progress(const std::vector<bool>& have, int64_t totalSize, ClassTotals& totals,
                             PieceSets& sets) const {
    totals = ClassTotals();
    for (auto& set : sets.sets) set.assign(m_bins.size(), false);
    for (std::size_t p = 0; p < m_bins.size(); ++p) {
        if (m_bins[p] == -1) continue;
        int32_t c = ClassOf(m_bins[p]);
        // The last piece takes what remains: a total of 10 with pieces of 4 leaves 2 bytes for
        // piece 2.
        int64_t size = p + 1 < m_bins.size() ? m_pieceLength : totalSize - static_cast<int64_t>(p) * m_pieceLength;
        totals.total[c] += size;
        sets.sets[c][p] = true;
        // Sets 0 to 2 follow the classes, and set 3 collects the wanted pieces already had. A
        // piece beyond the end of have counts as missing.
        if (p < have.size() && have[p]) {
            totals.done[c] += size;
            sets.sets[3][p] = true;
        }
    }
}

}  // namespace BitTorrent
}  // namespace Shared
