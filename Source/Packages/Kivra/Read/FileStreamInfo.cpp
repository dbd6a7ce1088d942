/*
 * Brings the stored bytes of a file, and of the files below it in a patch chain, onto the local
 * disk. A stream is first described by its archive position, which is then turned into a range of
 * the archive's file and requested. Once a range is there, CheckFileDigest decides whether the
 * chain goes on from the updated position. The blocking form loops over this, while the
 * asynchronous form starts a new self-deleting callback for each file and passes the parent
 * callback along.
 */
#include "Source/Packages/Kivra/Read/FileStreamInfo.h"

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"

namespace Tarnwell::Streaming {
namespace {

// A chain is never longer than the archives that can be open at once.
constexpr int kMaxChainDepth = 256;

// The parent's result is only ever lowered to false, so a success cannot hide another part's
// failure. It is stored before Release, after which the parent must not be touched.
void Finish(CompletionCallback* parent, bool result) {
    if (!parent) return;
    if (!result) parent->result.store(false);
    parent->Release();
}

// The table's entry: an open patch's own entry was moved past its patch
// information when its stream was put on the patch layer.
KvrBlockEntry TableEntry(const System_Kivra::StreamRecord& s) {
    KvrBlockEntry entry = s.entry;
    if (s.archive && s.blockIndex >= 0) s.archive->GetBlockEntry(uint32_t(s.blockIndex), &entry);
    return entry;
}

bool Synchronous(StreamInfo* info, const char* name, int* outcome, std::int32_t priority) {
    for (int depth = 0; depth < kMaxChainDepth; ++depth) {
        File::FileHandle file = nullptr;
        std::int64_t offset = 0, length = 0;
        if (!GetStreamRegion(*info, &file, &offset, &length)) return false;
        int got = kOutcomeLocal;
        const bool made = MakeRangeLocal(file, offset, length, &got, priority);
        if (outcome) *outcome = got;
        // A pending range has no bytes to check yet, so the walk stops without looking at the
        // digest or at files further down.
        if (!made || got == kOutcomePending) return made;
        const int below = CheckFileDigest(&info->position, name);
        // 1 goes on with the file below, 0 ends the chain with success, and other values fail.
        if (below != 1) return below == 0;
    }
    return false;
}

bool Step(bool synchronous, StreamInfo* info, const char* name, int* outcome, CompletionCallback* parent,
          std::int32_t priority, int depth) {
    if (synchronous) {
        const bool made = Synchronous(info, name, outcome, priority);
        Finish(parent, made);
        return made;
    }
    File::FileHandle file = nullptr;
    std::int64_t offset = 0, length = 0;
    if (depth >= kMaxChainDepth || !GetStreamRegion(*info, &file, &offset, &length)) {
        Finish(parent, false);
        return false;
    }
    // The callback keeps its own copies of the info and the name, so the caller's may go away
    // while the range is pending.
    auto* step = new DeltaCompletionCallback(*info, name, parent, priority, depth);
    return MakeRangeLocalAsync(file, offset, length, step, priority);
}

}  // namespace

bool GetFileStreamInfo(HKFile file, StreamInfo* out) {
    const System_Kivra::StreamRecord* s = file ? file->record : nullptr;
    if (!s || !out) return false;
    *out = StreamInfo{};
    out->size = int64_t(s->entry.fileSize);
    out->storage = s->file;
    if (!s->archive) return true;
    out->position.archive = s->sourceArchive ? s->sourceArchive : s->archive->handle;
    out->position.entry = TableEntry(*s);
    // Replaces the size set above: for an open patch the stream's entry holds the patch data's
    // size, the table's the rebuilt file's.
    out->size = int64_t(out->position.entry.fileSize);
    const System_Kivra::StreamRecord* base = s->archive->baseStream ? s->archive->baseStream->record : nullptr;
    out->position.file = base ? base->file : nullptr;
    out->storage = out->position.file;
    return true;
}

bool GetStreamRegion(const StreamInfo& info, File::FileHandle* file, std::int64_t* offset, std::int64_t* length) {
    if (!info.position.archive) {
        *file = info.storage;
        *offset = 0;
        *length = info.size;
        return info.storage != nullptr;
    }
    ArchivePtrGuard archive(info.position.archive);
    // A view's bytes are those of the archive it shows.
    if (archive && archive->baseArchive) {
        // Copied out first, because Reset replaces the archive this handle is read from.
        const HKArchive owner = archive->baseArchive;
        archive.Reset(owner);
    }
    const System_Kivra::StreamRecord* base = archive && archive->baseStream ? archive->baseStream->record : nullptr;
    if (!base || !base->file) return false;
    const KvrBlockEntry& entry = info.position.entry;
    // An entry without a stored size falls back to its file size for the length of the range.
    const uint64_t stored = entry.storedSize ? entry.storedSize : entry.fileSize;
    *file = base->file;
    *offset = base->baseOffset + int64_t(entry.dataOffset);
    *length = int64_t(System_Kivra::RegionSize(stored, uint32_t(archive->header.rawChunkSize)));
    return true;
}

bool MakeFileRangeLocal(bool synchronous, StreamInfo* info, const char* name, int* outcome, CompletionCallback* parent,
                        std::int32_t priority) {
    if (!info || !name) {
        Finish(parent, false);
        return false;
    }
    return Step(synchronous, info, name, outcome, parent, priority, 0);
}

DeltaCompletionCallback::DeltaCompletionCallback(const StreamInfo& info, const char* name, CompletionCallback* parent,
                                                 std::int32_t priority, int depth)
    : m_info(info), m_name(name), m_parent(parent), m_priority(priority), m_depth(depth) {}

void DeltaCompletionCallback::OnCompletion() {
    CompletionCallback* parent = m_parent;
    bool made = result.load();
    if (made) {
        const int below = CheckFileDigest(&m_info.position, m_name.c_str());
        if (below == 1) {
            // The next step holds the parent from here on.
            Step(false, &m_info, m_name.c_str(), nullptr, parent, m_priority, m_depth + 1);
            // Cleared so that the Finish below does not release the parent a second time.
            parent = nullptr;
        }
        made = below != 2;
    }
    Finish(parent, made);
    // Comes last, since the callback was created with new in Step and nothing else here frees it.
    delete this;
}

}  // namespace Tarnwell::Streaming
