/*
 * Lays a torrent's files end to end in one address space and moves, queries or marks piece ranges
 * across them. The constructor fixes every entry's start offset, and Open checks the free space
 * and fills the map from offset to file. Reads, writes, confirms, discards and presence checks
 * then share one walk, HandOut, which splits a range at the file borders. Reads and writes open
 * the files on demand; the other calls work on what is already mapped.
 */
#include "Agent/P2P/Storage/TorrentStorage.h"

#include <strings.h>

#include <algorithm>

#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"

namespace Shared {
namespace BitTorrent {

namespace F = Tarnwell::File;

namespace {

// Demanded on top of the missing bytes, so a torrent with nothing left to fetch still needs more
// than this much free space to open.
constexpr int64_t kSpaceReserve = 1048576;

// Compares the last path component only, ignoring case: "x/Alignment" matches, "alignment.bin"
// does not.
bool IsAlignmentName(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return strcasecmp(name.c_str(), "alignment") == 0;
}

}  // namespace

bool TagProgressCallback::Wants(const std::vector<std::string>& tags) {
    if (m_accepted.empty()) return true;
    for (const std::string& tag : tags)
        if (std::find(m_accepted.begin(), m_accepted.end(), tag) == m_accepted.end()) return false;
    return true;
}

// Goes through the path component by component, so only a component that is exactly ".." is
// refused: "a/../b" throws, "a..b" passes. An embedded NUL is refused too, since the file calls
// take C strings and would see a shorter path.
std::string JoinInsideSavePath(const std::string& savePath, const std::string& path) {
    bool unsafe = path.empty() || path[0] == '/' || path.find('\0') != std::string::npos;
    std::size_t start = 0;
    while (!unsafe && start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) unsafe = true;
        start = end + 1;
    }
    if (unsafe) throw StorageException(F::kErrorFailed, path);
    if (savePath.empty()) return path;
    return savePath.back() == '/' ? savePath + path : savePath + "/" + path;
}

TorrentStorage::TorrentStorage(std::string savePath, std::vector<StorageFileEntry> entries, int64_t pieceLength,
                               std::unique_ptr<ProgressCallback> callback)
    : m_savePath(std::move(savePath)),
      m_entries(std::move(entries)),
      m_pieceLength(pieceLength),
      m_callback(std::move(callback)) {
    int64_t offset = 0;
    // An empty entry shares its offset with the next one: sizes 10, 0 and 5 start at 0, 10 and 10.
    for (const StorageFileEntry& entry : m_entries) {
        m_offsets.push_back(offset);
        offset += entry.size;
    }
}

void TorrentStorage::CheckSpace() {
    if (!m_savePath.empty() && !F::CreateDirectory(m_savePath.c_str(), true))
        throw StorageException(F::GetLastError(), m_savePath);
    int64_t needed = kSpaceReserve;
    for (const StorageFileEntry& entry : m_entries) {
        if (IsAlignmentName(entry.path) || strcasecmp(entry.keys.type.c_str(), "alignment") == 0) continue;
        if (m_callback && !m_callback->Wants(entry.keys.tags)) continue;
        F::FileInfo info;
        std::string full = JoinInsideSavePath(m_savePath, entry.path);
        int64_t existing = F::GetFileInfo(full.c_str(), &info) ? static_cast<int64_t>(info.size) : 0;
        // Only growth counts: an entry of 100 bytes with 40 on disk adds 60, and one already
        // longer than its entry adds nothing.
        if (entry.size > existing) needed += entry.size - existing;
    }
    if (static_cast<uint64_t>(needed) >= F::GetFreeSpace(m_savePath.empty() ? "." : m_savePath.c_str()))
        throw StorageException(F::kErrorDiskFull, m_savePath);
}

bool TorrentStorage::Open() {
    if (m_open) return true;
    CheckSpace();
    // An earlier attempt may have stopped halfway; without this reset its sizes would be counted
    // twice.
    m_files.clear();
    m_totalSize = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        F::SetLastError(0);
        StorageFileEntry full = m_entries[i];
        full.path = JoinInsideSavePath(m_savePath, full.path);
        std::unique_ptr<StorageFile> file = MakeStorageFile(full, m_callback.get());
        m_totalSize += full.size;
        if (!file) return false;
        // Empty files stay out of the map: they share the next file's offset, and emplace would
        // keep the empty one and drop the file with the data.
        if (file->GetSize() > 0) m_files.emplace(m_offsets[i], std::move(file));
    }
    m_open = true;
    F::SetLastError(0);
    return true;
}

int64_t TorrentStorage::PieceSize(int64_t piece) const {
    // Rounds up, and the last piece gets the remainder: 250 bytes in pieces of 100 make 3 pieces,
    // the last of 50.
    int64_t pieces = m_pieceLength > 0 ? (m_totalSize + m_pieceLength - 1) / m_pieceLength : 0;
    if (piece == pieces - 1) return m_totalSize - piece * m_pieceLength;
    return m_pieceLength;
}

StorageFile* TorrentStorage::FileAt(int64_t offset) {
    auto found = m_files.find(offset);
    return found == m_files.end() ? nullptr : found->second.get();
}

// Callers compare the result with the length they asked for; anything less means the range was not
// fully served. With files of 10 and 20 bytes, a range of 6 from address 8 becomes 2 bytes at
// offset 8 of the first and 4 at offset 0 of the second.
int64_t TorrentStorage::HandOut(int64_t piece, int64_t offset, int64_t length, char* buffer, Op op) {
    const int64_t start = piece * m_pieceLength + offset;
    // The file holding start is the last one that begins at or before it, hence one step back from
    // the first that begins after it.
    auto it = m_files.upper_bound(start);
    if (it == m_files.begin()) return 0;
    --it;
    int64_t moved = 0;
    int64_t fileOffset = start - it->first;
    bool first = true;
    while (moved < length && it != m_files.end()) {
        StorageFile* file = it->second.get();
        int64_t part = std::min(length - moved, file->GetSize() - fileOffset);
        if (part <= 0 && first) return -1;
        if (op == Op::kHas) {
            if (!file->HasRange(fileOffset, part)) return moved;
        } else if (op == Op::kDiscard) {
            file->Discard(fileOffset, part);
        } else if (op == Op::kConfirm) {
            file->Confirm(fileOffset, part);
        } else {
            int32_t count = static_cast<int32_t>(part);
            // Cleared so that an error found after a failed call belongs to that call: a set error
            // is thrown, a failure without one becomes -1.
            F::SetLastError(0);
            bool ok = op == Op::kRead          ? file->Read(fileOffset, buffer + moved, &count)
                      : op == Op::kReadToCheck ? file->ReadToCheck(fileOffset, buffer + moved, &count)
                                               : file->WriteConsuming(fileOffset, buffer + moved, &count);
            if (!ok && F::GetLastError() != 0) throw StorageException(F::GetLastError(), file->GetPath());
            if (!ok || (first && count < part)) return -1;
            part = count;
        }
        moved += part;
        first = false;
        fileOffset = 0;
        ++it;
    }
    return moved;
}

int TorrentStorage::Read(int64_t piece, int64_t offset, int64_t length, char* buffer) {
    // Must come before the bounds check, because PieceSize relies on the total that Open adds up.
    if (!Open()) return 1;
    if (offset + length > PieceSize(piece)) return 4;
    return HandOut(piece, offset, length, buffer, Op::kRead) == length ? 0 : 1;
}

int TorrentStorage::ReadToCheck(int64_t piece, int64_t offset, int64_t length, char* buffer) {
    if (!Open()) return 1;
    if (offset + length > PieceSize(piece)) return 4;
    return HandOut(piece, offset, length, buffer, Op::kReadToCheck) == length ? 0 : 1;
}

void TorrentStorage::ConfirmPiece(int64_t piece) { HandOut(piece, 0, PieceSize(piece), nullptr, Op::kConfirm); }

int TorrentStorage::WriteConsuming(int64_t piece, int64_t offset, int64_t length, char* buffer) {
    if (!Open()) return 5;
    return HandOut(piece, offset, length, buffer, Op::kWriteConsuming) == length ? 0 : 5;
}

bool TorrentStorage::HasPiece(int64_t piece) {
    int64_t size = PieceSize(piece);
    // Without the size test an empty piece would count as present, as 0 bytes found equals 0
    // wanted.
    return size > 0 && HandOut(piece, 0, size, nullptr, Op::kHas) == size;
}

bool TorrentStorage::HoldsUncheckedBytes(int64_t piece) {
    const int64_t start = piece * m_pieceLength;
    const int64_t end = start + PieceSize(piece);
    // The step back may land on a file that ends before the piece, which the loop's end test rules
    // out: for a piece from 200, a file at 150 counts with 60 bytes but not with 50.
    auto it = m_files.upper_bound(start);
    if (it != m_files.begin()) --it;
    for (; it != m_files.end() && it->first < end; ++it)
        if (it->first + it->second->GetSize() > start && it->second->HoldsUncheckedData()) return true;
    return false;
}

bool TorrentStorage::HoldsData() {
    for (auto& item : m_files)
        if (item.second->HoldsData()) return true;
    return false;
}

void TorrentStorage::DiscardPiece(int64_t piece) { HandOut(piece, 0, PieceSize(piece), nullptr, Op::kDiscard); }

bool TorrentStorage::Finalize(int fileIndex) {
    if (fileIndex < 0 || static_cast<std::size_t>(fileIndex) >= m_entries.size()) return true;
    // Has to be answered before the lookup, which would otherwise find the next file at the same
    // offset and finalize that one.
    if (m_entries[static_cast<std::size_t>(fileIndex)].size == 0) return true;
    StorageFile* file = FileAt(m_offsets[static_cast<std::size_t>(fileIndex)]);
    return !file || file->Finalize();
}

bool TorrentStorage::FinalizeComplete() {
    int32_t firstError = 0;
    for (auto& item : m_files) {
        F::SetLastError(0);
        // The order of the tests matters: Finalize runs before firstError is looked at, so files
        // after a failed one are still written out while the first error is kept.
        if (!item.second->IsComplete() || item.second->Finalize() || firstError != 0) continue;
        firstError = F::GetLastError() != 0 ? F::GetLastError() : F::kErrorFailed;
    }
    F::SetLastError(firstError);
    return firstError == 0;
}

void TorrentStorage::CloseAll() {
    // The objects stay mapped and the storage still counts as open, so a later Open returns at
    // once without making them anew.
    for (auto& item : m_files) item.second->Close();
}

}  // namespace BitTorrent
}  // namespace Shared
