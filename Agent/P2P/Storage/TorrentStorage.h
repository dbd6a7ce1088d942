// One torrent's storage: its file objects by start offset, libtorrent's
// piece addresses mapped onto them, and the answer to "is this piece on
// disk" taken from what the files say they hold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Agent/P2P/Storage/StorageFile.h"

namespace Shared {
namespace BitTorrent {

// Decides which streamed files are wanted: every tag of a file must be
// accepted; a file without tags, or a storage without tags, takes all.
class TagProgressCallback : public ProgressCallback {
public:
    TagProgressCallback(std::vector<std::string> accepted, int32_t flag)
        : m_accepted(std::move(accepted)), m_flag(flag) {}
    bool Progress(int64_t) override { return true; }
    bool Wants(const std::vector<std::string>& tags) override;
    int32_t Flag() override { return m_flag; }

private:
    std::vector<std::string> m_accepted;
    int32_t m_flag;
};

class TorrentStorage {
public:
    // entries: in torrent order with paths below the save path.
    TorrentStorage(std::string savePath, std::vector<StorageFileEntry> entries, int64_t pieceLength,
                   std::unique_ptr<ProgressCallback> callback);
    // Opens the file objects unless they are open. False when one could not
    // be made (tried again next time); StorageException for a file error.
    bool Open();
    bool IsOpen() const { return m_open; }
    // 0 success; 4 beyond the piece; 1 short read; 5 short write. Each first
    // opens the files when an earlier open failed (a full disk, say), so a
    // download started again once there is room finds them.
    int Read(int64_t piece, int64_t offset, int64_t length, char* buffer);
    // Writes bytes the caller no longer needs: the buffer may hold other
    // bytes afterwards (see StorageFile::WriteConsuming).
    int WriteConsuming(int64_t piece, int64_t offset, int64_t length, char* buffer);
    // As Read, but also the bytes written and not yet confirmed: for checks.
    int ReadToCheck(int64_t piece, int64_t offset, int64_t length, char* buffer);
    // The piece passed its check: its bytes count as present from now on.
    void ConfirmPiece(int64_t piece);
    bool HasPiece(int64_t piece);
    // A file of the piece holds bytes not known good (see StorageFile).
    bool HoldsUncheckedBytes(int64_t piece);
    // Any file holds stored bytes: only then is there something to check.
    bool HoldsData();
    // Forgets the stored bytes of a piece that failed its check.
    void DiscardPiece(int64_t piece);
    // False when a loose file could not be written out.
    bool Finalize(int fileIndex);
    // Writes out every file whose bytes are all present; false when one of
    // them could not be, and the thread's file error is then the first
    // failure's.
    bool FinalizeComplete();
    void CloseAll();
    int64_t PieceSize(int64_t piece) const;
    int64_t TotalSize() const { return m_totalSize; }
    std::size_t MappedFiles() const { return m_files.size(); }
    StorageFile* FileAt(int64_t offset);

private:
    enum class Op { kRead, kReadToCheck, kWriteConsuming, kHas, kDiscard, kConfirm };
    // Bytes the parts moved (or found present), -1 on a failed part.
    int64_t HandOut(int64_t piece, int64_t offset, int64_t length, char* buffer, Op op);
    void CheckSpace();

    std::string m_savePath;
    std::vector<StorageFileEntry> m_entries;
    std::vector<int64_t> m_offsets;
    int64_t m_pieceLength;
    std::unique_ptr<ProgressCallback> m_callback;
    std::map<int64_t, std::unique_ptr<StorageFile>> m_files;
    int64_t m_totalSize = 0;
    bool m_open = false;
};

// The save path joined with a path from the torrent; refused (StorageException
// 8) when the path could leave the save path.
std::string JoinInsideSavePath(const std::string& savePath, const std::string& path);

}  // namespace BitTorrent
}  // namespace Shared
