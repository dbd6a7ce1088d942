#include "Agent/P2P/Storage/LooseFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace Shared {
namespace BitTorrent {

namespace F = Tarnwell::File;

namespace {

// The real file is written in pieces of this size.
constexpr int64_t kCopyChunk = 4 << 20;
int64_t RoundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

void PutLittle(unsigned char* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLittle(const unsigned char* in) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

bool ReadExactly(F::FileHandle handle, void* buffer, int64_t offset, uint32_t count) {
    uint32_t done = count;
    return F::ReadFileAt(handle, buffer, offset, &done) && done == count;
}

bool WriteExactly(F::FileHandle handle, const void* data, int64_t offset, uint32_t count) {
    uint32_t done = count;
    return F::WriteFileAt(handle, data, offset, &done) && done == count;
}

int64_t HandleSize(F::FileHandle handle) {
    F::FileInfo info;
    if (!F::GetFileInfo(handle, &info)) return -1;
    return static_cast<int64_t>(info.size);
}

}  // namespace

LooseInternal::~LooseInternal() { CloseHandle(); }

void LooseInternal::CloseHandle() {
    // The log's blocks are checked against their pieces when it is opened again,
    // so a close that lost some costs only their download.
    if (handle) F::CloseUnwritten(handle);
    handle = nullptr;
}

bool CompleteFile::Ensure() { return handle || F::OpenFile(path.c_str(), kLooseOpenMode, &handle); }

bool CompleteFile::Open(ProgressCallback*) { return Ensure(); }

bool CompleteFile::Read(int64_t offset, void* buffer, int32_t* count) {
    if (*count < 0 || !Ensure()) return false;
    uint32_t done = static_cast<uint32_t>(*count);
    bool ok = F::ReadFileAt(handle, buffer, offset, &done);
    *count = static_cast<int32_t>(done);
    return ok;
}

bool CompleteFile::Write(int64_t offset, const void* buffer, int32_t* count) {
    if (*count < 0 || !Ensure()) return false;
    uint32_t done = static_cast<uint32_t>(*count);
    bool ok = F::WriteFileAt(handle, buffer, offset, &done);
    *count = static_cast<int32_t>(done);
    return ok;
}

bool LooseFile::Ensure() {
    if (handle) return true;
    m_end = -1;
    return F::OpenFile(PartPath().c_str(), kLooseOpenMode, &handle);
}

LooseFile::IndexResult LooseFile::ReadIndex(std::map<int64_t, Block>& index, ProgressCallback* callback,
                                            int64_t* goodEnd, std::map<int64_t, Block>* dead) {
    index.clear();
    if (dead) dead->clear();
    if (goodEnd) *goodEnd = 0;
    int64_t end = HandleSize(handle);
    if (end < 0) return IndexResult::kDamaged;
    int64_t position = 0;
    while (position < end) {
        unsigned char header[kBlockHeaderSize];
        if (!ReadExactly(handle, header, position, sizeof header)) return IndexResult::kDamaged;
        const uint64_t word = GetLittle(header);
        const bool isDead = (word & kDeadBlock) != 0;
        int64_t offset = static_cast<int64_t>(word & ~kDeadBlock);
        int64_t length = static_cast<int64_t>(GetLittle(header + 8));
        if (length < 0 || length > end - position - kBlockHeaderSize) return IndexResult::kDamaged;
        // A later block of the same offset replaced an earlier one.
        const Block block{position, offset, length};
        if (!isDead) index[offset] = block;
        else if (dead) (*dead)[offset] = block;
        position += kBlockHeaderSize + length;
        if (goodEnd) *goodEnd = position;
        if (callback && !callback->Progress(1)) return IndexResult::kStopped;
    }
    return IndexResult::kRead;
}

bool LooseFile::WriteHeader(const Block& block, bool dead) {
    unsigned char header[kBlockHeaderSize];
    PutLittle(header, static_cast<uint64_t>(block.offset) | (dead ? kDeadBlock : 0));
    PutLittle(header + 8, static_cast<uint64_t>(block.length));
    return WriteExactly(handle, header, block.position, sizeof header);
}

bool LooseFile::Open(ProgressCallback* callback) {
    // What a temporary real file of an earlier run holds is not known; one
    // that cannot go is truncated by the next open of that name.
    (void)F::DeleteFile(TemporaryPath().c_str());
    if (!Ensure()) return false;
    int64_t goodEnd = 0;
    IndexResult result = ReadIndex(m_index, callback, &goodEnd, &m_dropped);
    if (result == IndexResult::kStopped) return false;
    if (result == IndexResult::kRead) return true;
    // A block torn by a crash: the blocks before it are kept, the tail goes.
    m_end = -1;
    if (F::SetFileSize(handle, goodEnd)) return true;
    m_index.clear();
    m_dropped.clear();
    CloseHandle();
    // A log that cannot go is made anew by Ensure, which truncates it.
    (void)F::DeleteFile(PartPath().c_str());
    return Ensure();
}

bool LooseFile::OverwriteInPlace(Block block, const void* buffer, int32_t count) {
    if (!WriteExactly(handle, buffer, block.position + kBlockHeaderSize, static_cast<uint32_t>(count))) return false;
    // A dead block lives again only once its new bytes are in place.
    if (m_dropped.count(block.offset) && !WriteHeader(block, false)) return false;
    m_dropped.erase(block.offset);
    m_index[block.offset] = block;
    Place(block.offset, buffer, count);
    return true;
}

bool LooseFile::Append(int64_t offset, const void* buffer, int32_t count, char* movable) {
    if (m_end < 0) m_end = HandleSize(handle);
    if (m_end < 0) return false;
    const Block block{m_end, offset, count};
    if (!WriteHeader(block, false) || !WriteLogData(m_end + kBlockHeaderSize, buffer, count, movable)) {
        // A torn block left at the end (a full disk) would hide from the next
        // read of the log every block written after it, once it is reopened.
        const int32_t error = F::GetLastError();
        (void)F::SetFileSize(handle, m_end);
        F::SetLastError(error);
        return false;
    }
    m_end += kBlockHeaderSize + count;
    m_dropped.erase(offset);
    m_index[offset] = block;
    if (!movable) Place(offset, buffer, count);
    return true;
}

bool LooseFile::WriteLogData(int64_t position, const void* buffer, int32_t count, char* movable) {
    const char* data = static_cast<const char*>(buffer);
    const int64_t end = position + count;
    const int64_t first = std::min(end, RoundUp(position, kUncachedAlignment));
    const int64_t pages = (end - first) / kUncachedAlignment * kUncachedAlignment;
    if (!movable || pages == 0 || reinterpret_cast<std::uintptr_t>(movable) % kUncachedAlignment != 0)
        return WriteExactly(handle, data, position, static_cast<uint32_t>(count));
    // The header's page first, so that the file ends where the pages begin.
    if (first > position && !WriteExactly(handle, data, position, static_cast<uint32_t>(first - position)))
        return false;
    // The whole pages move to the buffer's aligned start, where nothing is
    // needed any more; the bytes after them stay where they are.
    std::memmove(movable, data + (first - position), static_cast<std::size_t>(pages));
    const int64_t written = m_uncachedLog.Write(PartPath(), first, movable, pages);
    // What the uncached writes did not take goes cached, from where it lies now.
    if (written < pages &&
        !WriteExactly(handle, movable + written, first + written, static_cast<uint32_t>(pages - written)))
        return false;
    return WriteExactly(handle, data + (first + pages - position), first + pages,
                        static_cast<uint32_t>(end - first - pages));
}

LooseFile::~LooseFile() {
    CloseTemporary();
    (void)F::DeleteFile(TemporaryPath().c_str());  // the next Open removes it too
}

void LooseFile::CloseHandle() {
    m_uncachedLog.Close();
    LooseInternal::CloseHandle();
    CloseTemporary();
}

void LooseFile::Place(int64_t offset, const void* buffer, int32_t count) {
    if (m_temporaryFailed) return;
    if ((!m_temporary && !F::OpenFile(TemporaryPath().c_str(), kLooseOpenMode, &m_temporary)) ||
        (!PlaceDirect(offset, buffer, count) &&
         !WriteExactly(m_temporary, buffer, offset, static_cast<uint32_t>(count)))) {
        DropTemporary();
        return;
    }
    int64_t first = offset;
    int64_t end = offset + count;
    // Ranges that touch merge into one.
    auto it = m_placed.upper_bound(first);
    if (it != m_placed.begin() && std::prev(it)->second >= first) --it;
    while (it != m_placed.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = m_placed.erase(it);
    }
    m_placed[first] = end;
}

int64_t UncachedFile::Write(const std::string& path, int64_t offset, const void* buffer, int64_t count) {
    if (m_refused) return 0;
    if (m_fd < 0) m_fd = ::open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (m_fd < 0) {
        m_refused = true;
        return 0;
    }
    const char* data = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_fd, data + done, static_cast<std::size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        // The cached write tries the rest again and reports its own
        // failure; a filesystem that takes no uncached writes is not asked again.
        if (n < 0 && errno == EINVAL) {
            Close();
            m_refused = true;
        }
        if (n <= 0) break;
        done += n;
    }
    return done;
}

void UncachedFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool LooseFile::PlaceDirect(int64_t offset, const void* buffer, int32_t count) {
    if (count <= 0 || offset % kUncachedAlignment != 0 || count % kUncachedAlignment != 0 ||
        reinterpret_cast<std::uintptr_t>(buffer) % kUncachedAlignment != 0)
        return false;
    return m_uncachedTemporary.Write(TemporaryPath(), offset, buffer, count) == count;
}

void LooseFile::CloseTemporary() {
    m_uncachedTemporary.Close();
    if (m_temporary) F::CloseUnwritten(m_temporary);  // given up: it is removed or rebuilt
    m_temporary = nullptr;
}

void LooseFile::DropTemporary() {
    CloseTemporary();
    (void)F::DeleteFile(TemporaryPath().c_str());  // the next Open removes it too
    m_temporaryFailed = true;
    m_placed.clear();
}

bool LooseFile::FillTemporary() {
    std::vector<char> data;
    int64_t p = 0;
    auto placed = m_placed.begin();
    while (p < size) {
        if (placed != m_placed.end() && placed->first <= p) {
            p = std::max(p, placed->second);
            ++placed;
            continue;
        }
        const int64_t end = std::min({size, p + kCopyChunk, placed != m_placed.end() ? placed->first : size});
        data.resize(static_cast<std::size_t>(end - p));
        int32_t count = static_cast<int32_t>(end - p);
        if (!Read(p, data.data(), &count) || !WriteExactly(m_temporary, data.data(), p, static_cast<uint32_t>(count)))
            return false;
        p = end;
    }
    return true;
}

bool LooseFile::MoveIntoPlace() {
    if (m_temporaryFailed || !Ensure()) return false;
    if (!m_temporary && !F::OpenFile(TemporaryPath().c_str(), kLooseOpenMode, &m_temporary)) {
        DropTemporary();
        return false;
    }
    F::FileInfo info;
    const bool ready = FillTemporary() && F::SetFileSize(m_temporary, size) && F::GetFileInfo(m_temporary, &info) &&
                       static_cast<int64_t>(info.size) == size;
    CloseTemporary();
    if (!ready || !F::MoveFileReplacing(TemporaryPath().c_str(), path.c_str())) {
        DropTemporary();
        return false;
    }
    return true;
}

LooseFile::Block* LooseFile::Replaceable(int64_t offset, int32_t count) {
    for (auto* map : {&m_index, &m_dropped}) {
        auto found = map->find(offset);
        if (found != map->end() && found->second.length == count) return &found->second;
    }
    return nullptr;
}

bool LooseFile::Write(int64_t offset, const void* buffer, int32_t* count) {
    if (*count < 0 || offset < 0 || !Ensure()) return false;
    // libtorrent sends the same offsets again after a failed check: the new
    // bytes replace the old ones where the block fits.
    if (Block* block = Replaceable(offset, *count)) return OverwriteInPlace(*block, buffer, *count);
    return Append(offset, buffer, *count, nullptr);
}

bool LooseFile::WriteConsuming(int64_t offset, void* buffer, int32_t* count) {
    if (*count < 0 || offset < 0 || !Ensure()) return false;
    if (Block* block = Replaceable(offset, *count)) return OverwriteInPlace(*block, buffer, *count);
    // The temporary file first: writing the log moves the bytes about.
    Place(offset, buffer, *count);
    return Append(offset, buffer, *count, static_cast<char*>(buffer));
}

bool LooseFile::Read(int64_t offset, void* buffer, int32_t* count) {
    if (m_index.empty() || *count < 0 || !Ensure()) return false;
    const int64_t wanted = *count;
    int64_t p = offset;
    char* out = static_cast<char*>(buffer);
    while (p < offset + wanted) {
        auto it = m_index.upper_bound(p);
        if (it == m_index.begin()) break;
        const Block& block = (--it)->second;
        if (block.offset + block.length <= p) break;
        int64_t n = std::min(offset + wanted - p, block.offset + block.length - p);
        uint32_t done = static_cast<uint32_t>(n);
        if (!F::ReadFileAt(handle, out + (p - offset), block.position + kBlockHeaderSize + (p - block.offset), &done) ||
            done == 0)
            break;
        p += done;
    }
    *count = static_cast<int32_t>(p - offset);
    return p == offset + wanted;
}

bool LooseFile::HasRange(int64_t offset, int64_t length) {
    // Blocks arrive at 16 KiB while pieces are larger: a range counts as
    // present when stored blocks cover it without a gap.
    int64_t p = offset;
    const int64_t end = offset + length;
    while (p < end) {
        auto it = m_index.upper_bound(p);
        if (it == m_index.begin()) return false;
        const Block& block = (--it)->second;
        if (block.offset + block.length <= p) return false;
        p = block.offset + block.length;
    }
    return length > 0 || m_index.count(offset) != 0;
}

// Every live block of the range goes dead in the log too, also an older
// copy of the same offset that a later block had replaced in the index.
void LooseFile::Discard(int64_t offset, int64_t length) {
    // The temporary file's bytes there are those of the failed piece.
    std::map<int64_t, int64_t> kept;
    for (const auto& range : m_placed) {
        if (range.first < offset) kept[range.first] = std::min(range.second, offset);
        if (range.second > offset + length) kept[std::max(range.first, offset + length)] = range.second;
    }
    m_placed = std::move(kept);
    auto it = m_index.lower_bound(offset);
    while (it != m_index.end() && it->first < offset + length) {
        m_dropped[it->first] = it->second;
        it = m_index.erase(it);
    }
    if (!Ensure()) return;
    const int64_t end = HandleSize(handle);
    for (int64_t position = 0; position < end;) {
        unsigned char header[kBlockHeaderSize];
        if (!ReadExactly(handle, header, position, sizeof header)) return;
        const uint64_t word = GetLittle(header);
        const Block block{position, static_cast<int64_t>(word & ~kDeadBlock),
                          static_cast<int64_t>(GetLittle(header + 8))};
        if (block.length < 0) return;
        const bool live = (word & kDeadBlock) == 0;
        if (live && block.offset >= offset && block.offset < offset + length) WriteHeader(block, true);
        position += kBlockHeaderSize + block.length;
    }
}

bool LooseFile::CopyTo(F::FileHandle target) {
    if (!Ensure()) return false;
    std::map<int64_t, Block> fresh;
    if (ReadIndex(fresh, nullptr, nullptr) != IndexResult::kRead) return false;
    // Only the blocks still trusted go into the real file, in offset order;
    // they are gathered into large writes.
    for (const auto& item : m_dropped) fresh.erase(item.first);
    std::vector<char> data(static_cast<std::size_t>(std::min<int64_t>(size, kCopyChunk)));
    int64_t written = 0;
    while (written < size) {
        const int64_t start = written;
        const int64_t end = std::min(size, start + kCopyChunk);
        for (int64_t p = start; p < end;) {
            auto it = fresh.upper_bound(p);
            if (it == fresh.begin()) return false;
            const Block& block = (--it)->second;
            if (block.offset + block.length <= p) return false;  // a gap
            const int64_t n = std::min(end, block.offset + block.length) - p;
            if (!ReadExactly(handle, data.data() + (p - start), block.position + kBlockHeaderSize + (p - block.offset),
                             static_cast<uint32_t>(n)))
                return false;
            p += n;
        }
        if (!WriteExactly(target, data.data(), start, static_cast<uint32_t>(end - start))) return false;
        written = end;
    }
    return true;
}

}  // namespace BitTorrent
}  // namespace Shared
