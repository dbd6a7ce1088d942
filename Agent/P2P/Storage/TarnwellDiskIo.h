// The engine's own disk layer under libtorrent: every torrent's data go
// through a TorrentStorage. Jobs run in order on one worker thread, so a
// read or hash after a write sees its data. The blocks of a piece are held
// in memory until its hash job: a piece that is whole there is hashed from
// memory and, when it matches, written once as one run; a piece that failed
// never reaches the disk. Past a bound on held bytes the oldest piece's
// leading blocks are hashed and go to the files unchecked, and its buffer is
// freed: its hash job finishes the hash from the rest without reading the
// files. Only a piece whose blocks came with a gap goes out whole unchecked
// and is read back for the hash. A piece that
// passed is confirmed to its files, so streamed files claim its chunks only
// then. The check of existing data asks the files what they hold instead of
// reading them, unless a full check is switched on; only bytes a part log
// holds are read and hashed, since they were stored before their piece's
// check.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/P2P/Engine/TorrentKeys.h"
#include "Agent/P2P/Storage/TorrentStorage.h"

namespace Shared {
namespace BitTorrent {

// What the downloader tells the disk layer about a torrent before adding it.
struct StorageSetup {
    std::shared_ptr<const lt::torrent_info> info;
    TorrentKeys keys;
    std::vector<std::string> tags;
    int32_t flag = 0;
};

class TarnwellDiskIo final : public lt::disk_interface {
public:
    explicit TarnwellDiskIo(lt::io_context& ioc);
    ~TarnwellDiskIo() override;

    void Register(const lt::sha1_hash& hash, StorageSetup setup);
    // On: checks read and hash every piece.
    void SetFullFileCheck(bool on) { m_fullCheck.store(on); }
    // Queues the finalization of a completed file.
    void FinalizeFile(const lt::sha1_hash& hash, int fileIndex);
    // Queues the finalization of every complete file of the torrent (those
    // written out already cost nothing); done gets, on the worker thread
    // after every job queued before, no error when all are in place, else
    // why the first could not be written out.
    void FinalizeComplete(const lt::sha1_hash& hash, std::function<void(const lt::error_code&)> done);
    // Reads of torrent data through the storages so far.
    int64_t ReadCount() const { return m_reads.load(); }
    // Pieces answered from what the files hold, without reading.
    int64_t FastCheckCount() const { return m_fastChecks.load(); }

    lt::storage_holder new_torrent(lt::storage_params const& p, std::shared_ptr<void> const& torrent) override;
    void remove_torrent(lt::storage_index_t) override;
    void async_read(lt::storage_index_t storage, lt::peer_request const& r,
                    std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
                    lt::disk_job_flags_t flags) override;
    bool async_write(lt::storage_index_t storage, lt::peer_request const& r, char const* buf,
                     std::shared_ptr<lt::disk_observer> o, std::function<void(lt::storage_error const&)> handler,
                     lt::disk_job_flags_t flags) override;
    void async_hash(
        lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2, lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)> handler) override;
    void async_hash2(
        lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)> handler) override;
    void async_move_storage(
        lt::storage_index_t storage, std::string p, lt::move_flags_t flags,
        std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler) override;
    void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override;
    void async_check_files(lt::storage_index_t storage, lt::add_torrent_params const* resumeData,
                           lt::aux::vector<std::string, lt::file_index_t> links,
                           std::function<void(lt::status_t, lt::storage_error const&)> handler) override;
    void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override;
    void async_rename_file(
        lt::storage_index_t storage, lt::file_index_t index, std::string name,
        std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler) override;
    void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                            std::function<void(lt::storage_error const&)> handler) override;
    void async_set_file_priority(
        lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
        std::function<void(lt::storage_error const&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
            handler) override;
    void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                           std::function<void(lt::piece_index_t)> handler) override;
    void update_stats_counters(lt::counters&) const override {}
    std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
    void abort(bool wait) override;
    void submit_jobs() override {}
    void settings_updated() override {}

private:
    // Mapped pages of their own, so that the files can take whole pages
    // past the cache, and a freed piece's memory goes back to the system at
    // once: from the heap, freed pieces stayed resident in the session
    // thread's arena, and the peak was the arena's size, not the bound.
    struct PageFree {
        std::size_t size;  // of the mapping; only read for a buffer that is there
        void operator()(char* p) const;
    };
    using PieceBuffer = std::unique_ptr<char[], PageFree>;
    static PieceBuffer NewPieceBuffer(int64_t size);
    // A piece's blocks as they came, before its hash job. Leading blocks
    // may have gone to the files already (hashed on the way); data then
    // holds only the later ones, or is gone until one comes.
    struct HeldPiece {
        PieceBuffer data;
        int64_t size = 0;
        std::vector<bool> blocks;
        std::size_t received = 0;
        uint64_t touched = 0;  // for spilling the oldest first
        lt::hasher hash;       // of the leading blocks written
        std::size_t written = 0;
        bool Whole() const { return received == blocks.size(); }
        int64_t Resident() const { return data ? size : 0; }
    };
    struct Torrent {
        std::unique_ptr<TorrentStorage> storage;
        std::shared_ptr<const lt::torrent_info> info;
        lt::sha1_hash hash;
        int64_t pieceLength = 0;
        int64_t totalSize = 0;
        std::map<int, HeldPiece> held;  // under the mutex: the session's thread fills it
        // Pieces whose spilled bytes could not be written: their hash job
        // reports the error.
        std::map<int, lt::storage_error> failedWrites;
        int64_t PieceSize(int piece) const;
    };
    using Job = std::function<void()>;

    void Queue(Job job, int64_t bytes = 0);
    void Run();
    Torrent* Find(lt::storage_index_t index);
    TorrentStorage* FindOpen(const lt::sha1_hash& hash);
    // Answers run on the session's thread, posted in batches.
    void Reply(std::function<void()> answer) { m_replies.push_back(std::move(answer)); }
    void PostReplies();
    lt::sha1_hash HashPiece(Torrent& torrent, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                            lt::disk_job_flags_t flags, lt::storage_error& error);
    lt::storage_error Hold(lt::storage_index_t storage, lt::peer_request const& r, const char* data);
    // Moves a held piece out of the map; false when none is held.
    bool Take(Torrent& torrent, int piece, HeldPiece& out);
    // Forgets the held blocks and failed writes of every piece: a check
    // decides anew what is there, and the rest is asked for again whole.
    void DropPending(Torrent& torrent);
    // Writes a held piece's blocks to its files unchecked and forgets it;
    // the buffer's bytes are of no use afterwards.
    void Spill(Torrent& torrent, int piece);
    void Spill(Torrent& torrent, int piece, HeldPiece& held);
    // Hashes and writes the piece's leading blocks and frees its buffer;
    // false when blocks past a gap keep the buffer.
    bool WriteLeading(Torrent& torrent, int piece, HeldPiece& held);
    void SpillOverBound();
    void SpillAll(Torrent& torrent);
    // Keeps piece buffers for the next pieces while recent pieces needed
    // them, sparing the pages fresh memory costs; unmaps the rest.
    void Recycle(HeldPiece& held);
    void Recycle(PieceBuffer buffer, int64_t size);
    void DropSpares();

    lt::io_context& m_ioc;
    // Keeps the session's loop running until the worker has drained its queue and
    // posted every answer, so no answer is left unrun when the session goes.
    boost::asio::executor_work_guard<lt::io_context::executor_type> m_work;
    std::atomic<bool> m_fullCheck{false};
    std::atomic<int64_t> m_reads{0};
    std::atomic<int64_t> m_fastChecks{0};
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_wake;
    std::deque<std::pair<Job, int64_t>> m_jobs;
    int64_t m_queuedBytes = 0;
    std::vector<std::weak_ptr<lt::disk_observer>> m_observers;
    bool m_stop = false;
    std::map<lt::sha1_hash, StorageSetup> m_setups;
    std::map<int, Torrent> m_torrents;  // touched on the worker thread only, but made under the mutex
    int m_nextIndex = 0;
    int64_t m_heldBytes = 0;           // under the mutex
    uint64_t m_clock = 0;              // under the mutex
    std::vector<PieceBuffer> m_spare;  // under the mutex, each m_spareSize bytes
    int64_t m_spareSize = 0;
    // The most bytes held at once in this window of buffers handed out and
    // in the one before (under the mutex).
    int64_t m_windowHigh = 0;
    int64_t m_lastWindowHigh = 0;
    uint64_t m_handedOut = 0;
    std::vector<std::function<void()>> m_replies;  // worker thread only
    std::thread m_worker;
};

// For session_params::disk_io_constructor; made is told the new object,
// which the session owns.
std::function<std::unique_ptr<lt::disk_interface>(lt::io_context&, lt::settings_interface const&, lt::counters&)>
MakeDiskIoConstructor(std::function<void(TarnwellDiskIo*)> made);

// libtorrent's error for a file error of the storage.
lt::storage_error StorageErrorFor(const StorageException& e, lt::operation_t op);

}  // namespace BitTorrent
}  // namespace Shared
