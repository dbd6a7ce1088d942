#include "Agent/P2P/Storage/TarnwellDiskIo.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <boost/asio/post.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/hasher.hpp>

#include "Tarnwell/Sys/File/File.h"

namespace Shared {
namespace BitTorrent {

namespace {

// Writes queued beyond this make libtorrent wait for the disk. Each peer
// still hands over what its socket already holds after the wait begins, so
// the queue overshoots by about a receive buffer per peer: a small bound
// keeps the worker busy all the same and the memory near the overshoot.
constexpr int64_t kMaxQueuedBytes = 2 << 20;
// Blocks held for their piece's hash beyond this go to the files unchecked,
// the leading ones of the oldest piece first, hashed on the way so that its
// hash job reads nothing back. A download's first seconds, when blocks of
// many pieces come at once, held several times this.
constexpr int64_t kMaxHeldBytes = 4 << 20;
constexpr int kBlockSize = 16384;
// Piece buffers kept for reuse: a fresh mapping costs the system a zeroed
// page for each of its pages (with only two spares kept, a fifth of all
// pieces got one), but every spare stays resident. Held and spare bytes
// together stay within the most bytes held at once over the last
// kSpareWindow buffers handed out (and the spares within kMaxSpareBuffers):
// a steady download then maps almost no buffer anew while resident no more
// than it lately held, and the many pieces of a download's first seconds do
// not stay resident for the rest of it.
constexpr std::size_t kMaxSpareBuffers = 8;
constexpr int kSpareWindow = 64;
// Answers posted to the session at once, at most.
constexpr std::size_t kRepliesPerPost = 64;

int ErrnoFor(int32_t code) {
    switch (code) {
        case 1: return EEXIST;
        case 2: return ENOENT;
        case 3:
        case 4: return EACCES;
        case 11:
        // A write that found the disk full reports the system's error.
        case Tarnwell::File::kErrorSystemBase + ENOSPC: return ENOSPC;
        default: return EIO;
    }
}

// Read buffers can outlive the disk layer: handlers still queued when the
// session shuts down are destroyed after it, and each frees its buffer then.
// So buffers are freed through an allocator that lives as long as the process.
class HeapBuffers final : public lt::buffer_allocator_interface {
public:
    void free_disk_buffer(char* buffer) override { delete[] buffer; }
};

lt::buffer_allocator_interface& ReadBuffers() {
    static HeapBuffers* const buffers = new HeapBuffers;
    return *buffers;
}

lt::storage_error Failure(int err, lt::operation_t op) {
    return lt::storage_error(lt::error_code(err, boost::system::generic_category()), op);
}

}  // namespace

lt::storage_error StorageErrorFor(const StorageException& e, lt::operation_t op) {
    // Every file error is a failure; none may read as success.
    if (e.code == 0) return lt::storage_error();
    return Failure(ErrnoFor(e.code), op);
}

TarnwellDiskIo::TarnwellDiskIo(lt::io_context& ioc)
    : m_ioc(ioc), m_work(boost::asio::make_work_guard(ioc)), m_worker([this] { Run(); }) {}

TarnwellDiskIo::~TarnwellDiskIo() { abort(true); }

void TarnwellDiskIo::Register(const lt::sha1_hash& hash, StorageSetup setup) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_setups[hash] = std::move(setup);
}

lt::storage_holder TarnwellDiskIo::new_torrent(lt::storage_params const& p, std::shared_ptr<void> const&) {
    StorageSetup setup;
    std::vector<StorageFileEntry> entries;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto found = m_setups.find(p.info_hash);
        if (found != m_setups.end()) setup = found->second;
    }
    for (lt::file_index_t i : p.files.file_range()) {
        StorageFileEntry entry;
        std::size_t index = static_cast<std::size_t>(static_cast<int>(i));
        if (index < setup.keys.files.size()) entry.keys = setup.keys.files[index];
        entry.path = entry.keys.path.empty() ? p.files.file_path(i) : entry.keys.path;
        entry.size = p.files.file_size(i);
        entries.push_back(std::move(entry));
    }
    Torrent torrent;
    torrent.pieceLength = p.files.piece_length();
    torrent.totalSize = p.files.total_size();
    torrent.storage = std::make_unique<TorrentStorage>(p.path, std::move(entries), p.files.piece_length(),
                                                       std::make_unique<TagProgressCallback>(setup.tags, setup.flag));
    torrent.info = setup.info;
    torrent.hash = p.info_hash;
    std::lock_guard<std::mutex> hold(m_mutex);
    int index = m_nextIndex++;
    m_torrents.emplace(index, std::move(torrent));
    return lt::storage_holder(lt::storage_index_t(index), *this);
}

void TarnwellDiskIo::remove_torrent(lt::storage_index_t index) {
    Queue([this, index] {
        bool none = false;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            auto found = m_torrents.find(static_cast<int>(index));
            if (found == m_torrents.end()) return;
            for (const auto& item : found->second.held) m_heldBytes -= item.second.Resident();
            m_torrents.erase(found);
            none = m_torrents.empty();
        }
        // With no torrent left, nothing is coming that the spares would serve.
        if (none) DropSpares();
    });
}

TarnwellDiskIo::Torrent* TarnwellDiskIo::Find(lt::storage_index_t index) {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto found = m_torrents.find(static_cast<int>(index));
    return found == m_torrents.end() ? nullptr : &found->second;
}

void TarnwellDiskIo::Queue(Job job, int64_t bytes) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_jobs.emplace_back(std::move(job), bytes);
    m_queuedBytes += bytes;
    m_wake.notify_one();
}

void TarnwellDiskIo::Run() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            m_work.reset();
            return;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        hold.unlock();
        job.first();
        if (m_replies.size() >= kRepliesPerPost) PostReplies();
        hold.lock();
        if (m_jobs.empty()) {
            hold.unlock();
            PostReplies();
            hold.lock();
        }
        m_queuedBytes -= job.second;
        if (m_queuedBytes < kMaxQueuedBytes / 2 && !m_observers.empty()) {
            auto observers = std::move(m_observers);
            m_observers.clear();
            boost::asio::post(m_ioc, [observers] {
                for (const auto& weak : observers)
                    if (auto observer = weak.lock()) observer->on_disk();
            });
        }
    }
}

void TarnwellDiskIo::PostReplies() {
    if (m_replies.empty()) return;
    boost::asio::post(m_ioc, [replies = std::move(m_replies)] {
        for (const auto& reply : replies) reply();
    });
    m_replies.clear();
}

void TarnwellDiskIo::abort(bool wait) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    // Without wait the worker finishes the queue and is joined at destruction.
    if (wait && m_worker.joinable()) m_worker.join();
}

void TarnwellDiskIo::async_read(lt::storage_index_t storage, lt::peer_request const& r,
                                std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
                                lt::disk_job_flags_t) {
    Queue([this, storage, r, handler = std::move(handler)] {
        lt::storage_error error;
        std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(r.length)]);
        Torrent* torrent = Find(storage);
        try {
            m_reads.fetch_add(1);
            if (!torrent || torrent->storage->Read(static_cast<int>(r.piece), r.start, r.length, buffer.get()) != 0)
                error = Failure(EIO, lt::operation_t::file_read);
        } catch (const StorageException& e) {
            error = StorageErrorFor(e, lt::operation_t::file_read);
        }
        char* raw = buffer.release();
        Reply([handler, raw, length = r.length, error] {
            handler(lt::disk_buffer_holder(ReadBuffers(), raw, length), error);
        });
    });
}

bool TarnwellDiskIo::async_write(lt::storage_index_t storage, lt::peer_request const& r, char const* buf,
                                 std::shared_ptr<lt::disk_observer> o,
                                 std::function<void(lt::storage_error const&)> handler, lt::disk_job_flags_t) {
    // The block goes straight into its piece's buffer; the worker answers
    // in order with the other jobs and writes held bytes out past the bound.
    lt::storage_error error = Hold(storage, r, buf);
    Queue(
        [this, error, handler = std::move(handler)] {
            SpillOverBound();
            Reply([handler, error] { handler(error); });
        },
        r.length);
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_queuedBytes <= kMaxQueuedBytes) return false;
    if (o) m_observers.push_back(o);
    return true;
}

void TarnwellDiskIo::PageFree::operator()(char* p) const { ::munmap(p, size); }

TarnwellDiskIo::PieceBuffer TarnwellDiskIo::NewPieceBuffer(int64_t size) {
    const std::size_t length = static_cast<std::size_t>(size);
    // Populated at once: a piece is filled whole, and one call costs less
    // than a fault for each of its pages.
    void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return PieceBuffer(static_cast<char*>(pages), PageFree{length});
}

int64_t TarnwellDiskIo::Torrent::PieceSize(int piece) const {
    const int64_t start = static_cast<int64_t>(piece) * pieceLength;
    return piece < 0 || start >= totalSize ? 0 : std::min<int64_t>(pieceLength, totalSize - start);
}

lt::storage_error TarnwellDiskIo::Hold(lt::storage_index_t storage, lt::peer_request const& r, const char* data) {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto found = m_torrents.find(static_cast<int>(storage));
    if (found == m_torrents.end()) return Failure(EIO, lt::operation_t::file_write);
    Torrent& torrent = found->second;
    const int p = static_cast<int>(r.piece);
    const int64_t size = torrent.PieceSize(p);
    if (r.start < 0 || r.length <= 0 || r.start + r.length > size || r.start % kBlockSize != 0)
        return Failure(EIO, lt::operation_t::file_write);
    HeldPiece& held = torrent.held[p];
    if (held.blocks.empty()) {
        held.size = size;
        held.blocks.assign(static_cast<std::size_t>((size + kBlockSize - 1) / kBlockSize), false);
    }
    // A block comes in once: bytes already hashed or written stay as they were.
    std::vector<bool>::reference block = held.blocks[static_cast<std::size_t>(r.start / kBlockSize)];
    if (block) return lt::storage_error();
    if (!held.data) {
        if (size == m_spareSize && !m_spare.empty()) {
            held.data = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            held.data = NewPieceBuffer(size);
        }
        m_heldBytes += size;
        m_windowHigh = std::max(m_windowHigh, m_heldBytes);
        if (++m_handedOut % kSpareWindow == 0) {
            m_lastWindowHigh = m_windowHigh;
            m_windowHigh = m_heldBytes;
        }
    }
    std::memcpy(held.data.get() + r.start, data, static_cast<std::size_t>(r.length));
    ++held.received;
    block = true;
    held.touched = ++m_clock;
    return lt::storage_error();
}

bool TarnwellDiskIo::Take(Torrent& torrent, int piece, HeldPiece& out) {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto found = torrent.held.find(piece);
    if (found == torrent.held.end()) return false;
    out = std::move(found->second);
    m_heldBytes -= out.Resident();
    torrent.held.erase(found);
    return true;
}

void TarnwellDiskIo::DropPending(Torrent& torrent) {
    std::vector<HeldPiece> dropped;  // unmapped after the lock
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (auto& item : torrent.held) {
            m_heldBytes -= item.second.Resident();
            dropped.push_back(std::move(item.second));
        }
        torrent.held.clear();
    }
    torrent.failedWrites.clear();
}

void TarnwellDiskIo::Recycle(HeldPiece& held) { Recycle(std::move(held.data), held.size); }

void TarnwellDiskIo::Recycle(PieceBuffer buffer, int64_t size) {
    if (!buffer) return;
    std::vector<PieceBuffer> unmapped;  // after the lock: unmapping takes a while
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_spare.empty()) m_spareSize = size;
    if (size == m_spareSize) m_spare.push_back(std::move(buffer));
    const int64_t wanted = std::max(m_windowHigh, m_lastWindowHigh);
    while (!m_spare.empty() && (m_spare.size() > kMaxSpareBuffers ||
                                m_heldBytes + static_cast<int64_t>(m_spare.size()) * m_spareSize > wanted)) {
        unmapped.push_back(std::move(m_spare.back()));
        m_spare.pop_back();
    }
}

void TarnwellDiskIo::DropSpares() {
    std::vector<PieceBuffer> unmapped;
    std::lock_guard<std::mutex> hold(m_mutex);
    unmapped.swap(m_spare);
    m_windowHigh = m_lastWindowHigh = 0;
}

void TarnwellDiskIo::Spill(Torrent& torrent, int piece) {
    HeldPiece held;
    if (!Take(torrent, piece, held)) return;
    Spill(torrent, piece, held);
    Recycle(held);
}

void TarnwellDiskIo::Spill(Torrent& torrent, int piece, HeldPiece& held) {
    lt::storage_error error;
    // Runs of blocks that came in a row go as one write; the leading ones
    // went already.
    for (std::size_t b = held.written; held.data && b < held.blocks.size() && !error;) {
        if (!held.blocks[b]) {
            ++b;
            continue;
        }
        std::size_t end = b;
        while (end < held.blocks.size() && held.blocks[end]) ++end;
        const int64_t start = static_cast<int64_t>(b) * kBlockSize;
        const int64_t length = std::min<int64_t>(held.size, static_cast<int64_t>(end) * kBlockSize) - start;
        try {
            if (torrent.storage->WriteConsuming(piece, start, length, held.data.get() + start) != 0)
                error = Failure(EIO, lt::operation_t::file_write);
        } catch (const StorageException& e) {
            error = StorageErrorFor(e, lt::operation_t::file_write);
        }
        b = end;
    }
    if (error) torrent.failedWrites[piece] = error;
}

bool TarnwellDiskIo::WriteLeading(Torrent& torrent, int piece, HeldPiece& held) {
    std::size_t end = held.written;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        while (end < held.blocks.size() && held.blocks[end]) ++end;
    }
    // Blocks before end are never copied again, so they are read unlocked;
    // nor are they read once written, so the files may move them about.
    if (end > held.written) {
        const int64_t start = static_cast<int64_t>(held.written) * kBlockSize;
        const int64_t length = std::min<int64_t>(held.size, static_cast<int64_t>(end) * kBlockSize) - start;
        held.hash.update(held.data.get() + start, static_cast<int>(length));
        try {
            if (torrent.storage->WriteConsuming(piece, start, length, held.data.get() + start) != 0)
                torrent.failedWrites[piece] = Failure(EIO, lt::operation_t::file_write);
        } catch (const StorageException& e) {
            torrent.failedWrites[piece] = StorageErrorFor(e, lt::operation_t::file_write);
        }
    }
    PieceBuffer freed;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        held.written = end;
        for (std::size_t b = end; b < held.blocks.size(); ++b)
            if (held.blocks[b]) return false;
        m_heldBytes -= held.Resident();
        freed = std::move(held.data);
    }
    Recycle(std::move(freed), held.size);
    return true;
}

void TarnwellDiskIo::SpillOverBound() {
    for (;;) {
        Torrent* oldest = nullptr;
        int piece = -1;
        HeldPiece* held = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_heldBytes <= kMaxHeldBytes) return;
            uint64_t touched = UINT64_MAX;
            for (auto& item : m_torrents)
                for (auto& entry : item.second.held)
                    if (entry.second.data && entry.second.touched < touched) {
                        touched = entry.second.touched;
                        oldest = &item.second;
                        piece = entry.first;
                        held = &entry.second;
                    }
            if (!oldest) return;
        }
        // Only this thread takes pieces out of the map, so held stays valid.
        if (WriteLeading(*oldest, piece, *held)) continue;
        HeldPiece gapped;
        Take(*oldest, piece, gapped);
        Spill(*oldest, piece, gapped);
        Recycle(gapped);
    }
}

void TarnwellDiskIo::SpillAll(Torrent& torrent) {
    for (;;) {
        int piece = -1;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (torrent.held.empty()) return;
            piece = torrent.held.begin()->first;
        }
        Spill(torrent, piece);
    }
}

namespace {

void HashBlocks(const char* data, std::size_t size, lt::span<lt::sha256_hash> v2) {
    for (std::size_t block = 0; block < static_cast<std::size_t>(v2.size()); ++block) {
        std::size_t start = block * kBlockSize;
        std::size_t length = std::min<std::size_t>(kBlockSize, size > start ? size - start : 0);
        v2[static_cast<std::ptrdiff_t>(block)] = lt::hasher256(data + start, static_cast<int>(length)).final();
    }
}

}  // namespace

lt::sha1_hash TarnwellDiskIo::HashPiece(Torrent& torrent, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                                        lt::disk_job_flags_t flags, lt::storage_error& error) {
    TorrentStorage& storage = *torrent.storage;
    const int p = static_cast<int>(piece);
    // libtorrent checks existing data with these flags; a download's own
    // check of a finished piece comes without them.
    const bool checking =
        (flags & lt::disk_interface::volatile_read) && (flags & lt::disk_interface::sequential_access);
    if (checking && !m_fullCheck.load()) {
        m_fastChecks.fetch_add(1);
        if (!torrent.info || !storage.HasPiece(p)) return lt::sha1_hash();
        // Bytes logged before their piece's check may be those of a piece
        // that failed it: only their hash may say they are there.
        if (!storage.HoldsUncheckedBytes(p)) return torrent.info->hash_for_piece(piece);
    }
    const auto expected = [&](const lt::sha1_hash& hash) {
        return torrent.info && hash == torrent.info->hash_for_piece(piece);
    };
    HeldPiece whole;
    if (Take(torrent, p, whole) && whole.Whole() && (whole.written == 0 || v2.empty())) {
        const int64_t start = std::min<int64_t>(whole.size, static_cast<int64_t>(whole.written) * kBlockSize);
        if (start < whole.size) whole.hash.update(whole.data.get() + start, static_cast<int>(whole.size - start));
        const lt::sha1_hash hash = whole.hash.final();
        if (whole.written == 0) HashBlocks(whole.data.get(), static_cast<std::size_t>(whole.size), v2);
        auto failed = torrent.failedWrites.find(p);
        const bool leadingFailed = failed != torrent.failedWrites.end();
        if (leadingFailed) {
            error = failed->second;
            torrent.failedWrites.erase(failed);
        } else if (expected(hash)) {
            // A piece that failed is dropped with what is still held; one
            // that passed is written, the rest of it at once, and only then
            // claimed.
            try {
                if (start < whole.size &&
                    storage.WriteConsuming(p, start, whole.size - start, whole.data.get() + start) != 0)
                    error = Failure(EIO, lt::operation_t::file_write);
                else storage.ConfirmPiece(p);
            } catch (const StorageException& e) {
                error = StorageErrorFor(e, lt::operation_t::file_write);
            }
        }
        Recycle(whole);
        return leadingFailed ? lt::sha1_hash() : hash;
    }
    if (whole.data) {
        Spill(torrent, p, whole);
        Recycle(whole);
    }
    auto failed = torrent.failedWrites.find(p);
    if (failed != torrent.failedWrites.end()) {
        error = failed->second;
        torrent.failedWrites.erase(failed);
        return lt::sha1_hash();
    }
    const int64_t size = storage.PieceSize(p);
    std::vector<char> data(static_cast<std::size_t>(size > 0 ? size : 0));
    m_reads.fetch_add(1);
    if (size <= 0 || storage.ReadToCheck(p, 0, size, data.data()) != 0) {
        // Missing bytes hash to nothing that could match.
        if (!checking) error = Failure(EIO, lt::operation_t::file_read);
        return lt::sha1_hash();
    }
    HashBlocks(data.data(), data.size(), v2);
    const lt::sha1_hash hash = lt::hasher(data.data(), static_cast<int>(data.size())).final();
    if (expected(hash)) storage.ConfirmPiece(p);
    return hash;
}

void TarnwellDiskIo::async_hash(
    lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2, lt::disk_job_flags_t flags,
    std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)> handler) {
    Queue([this, storage, piece, v2, flags, handler = std::move(handler)] {
        lt::storage_error error;
        lt::sha1_hash hash;
        Torrent* torrent = Find(storage);
        try {
            if (torrent) hash = HashPiece(*torrent, piece, v2, flags, error);
        } catch (const StorageException& e) {
            error = StorageErrorFor(e, lt::operation_t::file_read);
        }
        Reply([handler, piece, hash, error] { handler(piece, hash, error); });
    });
}

void TarnwellDiskIo::async_hash2(
    lt::storage_index_t, lt::piece_index_t piece, int, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)> handler) {
    // Only v1 torrents are published.
    Queue([this, piece, handler = std::move(handler)] {
        Reply([handler, piece] { handler(piece, lt::sha256_hash(), Failure(ENOTSUP, lt::operation_t::file_read)); });
    });
}

void TarnwellDiskIo::async_move_storage(
    lt::storage_index_t, std::string p, lt::move_flags_t,
    std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler) {
    // Data stay where the storage laid them; the move is answered as done.
    Queue([this, p = std::move(p), handler = std::move(handler)] {
        Reply([handler, p] { handler(lt::status_t::no_error, p, lt::storage_error()); });
    });
}

void TarnwellDiskIo::async_release_files(lt::storage_index_t storage, std::function<void()> handler) {
    Queue([this, storage, handler = std::move(handler)] {
        if (Torrent* torrent = Find(storage)) {
            // Blocks still held are all the files may ever get of them.
            SpillAll(*torrent);
            torrent->storage->CloseAll();
        }
        if (handler) Reply(handler);
    });
}

void TarnwellDiskIo::async_check_files(lt::storage_index_t storage, lt::add_torrent_params const*,
                                       lt::aux::vector<std::string, lt::file_index_t>,
                                       std::function<void(lt::status_t, lt::storage_error const&)> handler) {
    Queue([this, storage, handler = std::move(handler)] {
        lt::status_t status = lt::status_t::no_error;
        lt::storage_error error;
        Torrent* torrent = Find(storage);
        // A write that failed before (a full disk) belongs to a piece the
        // check finds missing; its next download must not report it again.
        if (torrent) DropPending(*torrent);
        try {
            if (!torrent || !torrent->storage->Open()) {
                status = lt::status_t::fatal_disk_error;
                error = Failure(EIO, lt::operation_t::file_open);
            } else if (m_fullCheck.load() || torrent->storage->HoldsData()) {
                // Resume data are never trusted: the files are asked again.
                status = lt::status_t::need_full_check;
            }
        } catch (const StorageException& e) {
            status = lt::status_t::fatal_disk_error;
            error = StorageErrorFor(e, lt::operation_t::file_open);
        }
        Reply([handler, status, error] { handler(status, error); });
    });
}

void TarnwellDiskIo::async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) {
    async_release_files(storage, std::move(handler));
}

void TarnwellDiskIo::async_rename_file(
    lt::storage_index_t, lt::file_index_t index, std::string name,
    std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler) {
    Queue([this, index, name = std::move(name), handler = std::move(handler)] {
        Reply([handler, name, index] { handler(name, index, lt::storage_error()); });
    });
}

void TarnwellDiskIo::async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                                        std::function<void(lt::storage_error const&)> handler) {
    Queue([this, handler = std::move(handler)] { Reply([handler] { handler(lt::storage_error()); }); });
}

void TarnwellDiskIo::async_set_file_priority(
    lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(lt::storage_error const&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler) {
    Queue([this, prio = std::move(prio), handler = std::move(handler)] {
        Reply([handler, prio] { handler(lt::storage_error(), prio); });
    });
}

void TarnwellDiskIo::async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                                       std::function<void(lt::piece_index_t)> handler) {
    Queue([this, storage, index, handler = std::move(handler)] {
        if (Torrent* torrent = Find(storage)) {
            HeldPiece dropped;
            Take(*torrent, static_cast<int>(index), dropped);
            torrent->failedWrites.erase(static_cast<int>(index));
            torrent->storage->DiscardPiece(static_cast<int>(index));
        }
        Reply([handler, index] { handler(index); });
    });
}

TorrentStorage* TarnwellDiskIo::FindOpen(const lt::sha1_hash& hash) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto& item : m_torrents)
        if (item.second.hash == hash && item.second.storage->IsOpen()) return item.second.storage.get();
    return nullptr;
}

void TarnwellDiskIo::FinalizeFile(const lt::sha1_hash& hash, int fileIndex) {
    // A failure leaves the file loose; the torrent's finish tries it again.
    Queue([this, hash, fileIndex] {
        if (TorrentStorage* storage = FindOpen(hash)) storage->Finalize(fileIndex);
    });
}

void TarnwellDiskIo::FinalizeComplete(const lt::sha1_hash& hash, std::function<void(const lt::error_code&)> done) {
    Queue([this, hash, done = std::move(done)] {
        TorrentStorage* storage = FindOpen(hash);
        if (!storage || storage->FinalizeComplete()) return done(lt::error_code());
        done(Failure(ErrnoFor(Tarnwell::File::GetLastError()), lt::operation_t::file_write).ec);
    });
}

std::function<std::unique_ptr<lt::disk_interface>(lt::io_context&, lt::settings_interface const&, lt::counters&)>
MakeDiskIoConstructor(std::function<void(TarnwellDiskIo*)> made) {
    return [made](lt::io_context& ioc, lt::settings_interface const&, lt::counters&) {
        auto disk = std::make_unique<TarnwellDiskIo>(ioc);
        if (made) made(disk.get());
        return std::unique_ptr<lt::disk_interface>(std::move(disk));
    };
}

}  // namespace BitTorrent
}  // namespace Shared
