/*
 * Fills an archive's lookup tables from its base stream and reads named files out of the archive
 * by means of them. LoadArchiveTables picks the packed or the classic route. Raw tables pass
 * through ReadStored, which checks their bounds and, in archives with chunk digests, their MD5
 * before they are decoded. Lookups in ReadArchivedFile use the hash table while it has entries and
 * the HET and BET pair otherwise, so clearing hashes is what switches an archive over. The
 * attributes come last, because finding them needs working tables.
 */
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Source/Packages/Kivra/Archive/ArchiveLog.h"
#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Format/KvrExtTables.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {
namespace {

using Bytes = std::vector<uint8_t>;

// A compressed table decodes to no more than its stored size allows
// (MaxUnpackedTable) and never beyond kMaxTableBytes.
constexpr uint64_t kMaxSpecialFile = 64ull << 20;
const char* const kSpecialNames[] = {"(signature)", "(listfile)", "(attributes)"};

bool ReadStored(KvrArchive* a, uint64_t position, uint64_t stored, const uint8_t* md5, Bytes* out) {
    // Comparing against the size less stored, once stored is known to fit, avoids a sum that could
    // wrap. In an archive of 1000 bytes, 200 stored bytes may start at 800 at the latest.
    if (stored > a->header.archiveSize || position > a->header.archiveSize - stored || stored > kMaxTableBytes)
        return false;
    out->resize(size_t(stored));
    uint32_t got = 0;
    if (stored &&
        (!Stream::ReadAt(a->baseStream, out->data(), int64_t(position), uint32_t(stored), &got) || got != stored))
        return false;
    // Without a raw chunk size no digest is compared and the bytes are taken as read.
    if (a->RawChunkSize() == 0) return true;
    uint8_t digest[16];
    Tarnwell::MD5::Compute(out->data(), uint32_t(out->size()), digest);
    if (std::memcmp(digest, md5, 16) == 0) return true;
    // A streamed archive fetches a damaged table again.
    return stored && !GetArchiveOptions().standaloneRepair &&
           Tarnwell::Kivra::HandleLoadAndVerify(a, out->data(), int64_t(position), uint32_t(stored), md5);
}

// A classic table of count 16-byte entries: descrambled, then decompressed
// when its stored size differs from the table's.
bool ReadClassic(KvrArchive* a, uint64_t position, uint64_t stored, uint32_t count, uint32_t key, const uint8_t* md5,
                 Bytes* out) {
    const uint64_t size = uint64_t(count) * 16;
    // A table may be stored smaller than its entries but not larger. 1000 entries make 16,000
    // bytes: a stored size of 16,000 is copied by Decompress, and a smaller one is decompressed.
    // The bounds are checked before memory is set aside for the table.
    if (stored == 0 || stored > size || size > std::min(kMaxTableBytes, MaxUnpackedTable(stored))) return false;
    Bytes raw;
    if (!ReadStored(a, position, stored, md5, &raw)) return false;
    KvrDescramble(raw.data(), raw.size(), key);
    out->assign(size_t(size), 0);
    uint32_t length = uint32_t(size);
    return System_KComp::Decompress(out->data(), &length, raw.data(), uint32_t(raw.size())) && length == size;
}

bool ReadExt(KvrArchive* a, uint64_t position, uint64_t stored, uint32_t signature, uint32_t key, const uint8_t* md5,
             Bytes* data) {
    Bytes raw;
    // A position of 0 counts as no table and fails before anything is read.
    return position && ReadStored(a, position, stored, md5, &raw) &&
           DecodeExtTable(raw.data(), raw.size(), signature, key, data);
}

void PrintProblem(const char* what, const KvrArchive* a) {
    LogArchiveProblem("Unable to read %s: \"%s\"\n", what, a->name);
}

void ResetTables(KvrArchive* a) {
    a->blocks.clear();
    a->het.reset();
    a->AttachBet(nullptr);
    a->header.blockCount = 0;
    // One default entry, not an empty list, keeps lookups on the hash path. With tablesLoaded set
    // as well, the failure sticks: later loads return at once and do not read the tables again.
    a->hashes.assign(1, KvrHashEntry());
    a->header.hashCount = 1;
    a->tablesLoaded = true;
    a->md5IndexBuilt = false;
}

bool LoadPacked(KvrArchive* a) {
    const KvrHeader& h = a->header;
    Bytes betData, hetData;
    // Both tables are built in local objects and handed over only when all checks have passed, so
    // a failure leaves the archive's tables as they were and the caller can turn to the classic
    // ones.
    auto bet = std::make_unique<KvrBetTable>();
    auto het = std::make_unique<KvrHetTable>();
    if (!ReadExt(a, h.betPos, h.betSize, kBetSignature, kBlockTableKey, h.betMd5, &betData) ||
        !KvrBetTable::Parse(betData.data(), betData.size(), a->openFlags, bet.get()) ||
        bet->EntryCount() != h.blockCount ||
        !ReadExt(a, h.hetPos, h.hetSize, kHetSignature, kHashTableKey, h.hetMd5, &hetData) ||
        !KvrHetTable::Parse(hetData.data(), hetData.size(), het.get()))
        return false;
    a->AttachBet(std::move(bet));
    a->het = std::move(het);
    a->hashes.clear();
    return true;
}

bool LoadClassic(KvrArchive* a) {
    const KvrHeader& h = a->header;
    const uint64_t hashPos = h.HashTablePos(), blockPos = h.BlockTablePos();
    const bool v3 = h.formatVersion >= 3;
    // Below format 3 the stored sizes come from the gaps between the tables, which relies on the
    // order hash table, block table, then high-block table or archive end. With the hash table at
    // 1000, the block table at 1400 and the end at 2000, the sizes are 400 and 600 bytes.
    const uint64_t hashStored = v3 ? h.hashTableSize : blockPos - hashPos;
    const uint64_t blockEnd = h.highBlockPos ? h.highBlockPos : h.archiveSize;
    const uint64_t blockStored = v3 ? h.blockTableSize : (blockEnd > blockPos ? blockEnd - blockPos : 0);
    Bytes bytes;
    if (!ReadClassic(a, hashPos, hashStored, h.hashCount, kHashTableKey, h.hashTableMd5, &bytes) ||
        !ReadHashEntries(bytes.data(), bytes.size(), h.hashCount, h.blockCount, &a->hashes)) {
        PrintProblem("archive hash table", a);
        return false;
    }
    if (!ReadClassic(a, blockPos, blockStored, h.blockCount, kBlockTableKey, h.blockTableMd5, &bytes) ||
        !ReadBlockRecords(bytes.data(), bytes.size(), h.blockCount, &a->blocks)) {
        PrintProblem("archive block table", a);
        return false;
    }
    // This table adds 2 bytes for each block to the records just read, so it has to follow the
    // block table.
    if (h.highBlockPos && (!ReadStored(a, h.highBlockPos, uint64_t(h.blockCount) * 2, h.highBlockMd5, &bytes) ||
                           !ApplyHighBlockTable(bytes.data(), bytes.size(), &a->blocks))) {
        PrintProblem("extended block table", a);
        return false;
    }
    return true;
}

std::vector<std::string> SplitLines(const Bytes& text) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t c : text) {
        if (c == '\r' || c == '\n') {
            // Empty lines are dropped, so a CR LF pair ends one line and does not add a second.
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += char(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The HET and BET objects made from the classic tables and the listfile.
void BuildPacked(KvrArchive* a) {
    // The hash table must still be in place here, since this read and the FindName calls below go
    // through it.
    Bytes listfile;
    const bool haveList = ReadArchivedFile(a, "(listfile)", kMaxSpecialFile, &listfile);
    if (haveList) SetListfileText(a, reinterpret_cast<const char*>(listfile.data()), listfile.size());
    auto bet = std::make_unique<KvrBetTable>(KvrBetTable::Build(a->blocks, 64, a->openFlags));
    auto het = std::make_unique<KvrHetTable>(KvrHetTable::Create(uint32_t(a->blocks.size())));
    std::vector<std::string> names = haveList ? SplitLines(listfile) : std::vector<std::string>();
    bool ok = true;
    // Taken before the special names are appended: a lower index is a name from the listfile, and
    // one from here on is a name added below.
    const size_t listed = names.size();
    for (const char* special : kSpecialNames) {
        bool present = false;
        for (size_t i = 0; i < listed && !present; ++i)
            present = KvrNameHash(names[i].c_str(), 1) == KvrNameHash(special, 1) &&
                      KvrNameHash(names[i].c_str(), 2) == KvrNameHash(special, 2);
        if (!present) names.push_back(special);
    }
    for (size_t i = 0; i < names.size() && ok && haveList; ++i) {
        uint32_t slot;
        if (!a->FindName(names[i].c_str(), &slot)) {
            ok = i >= listed;  // a special name the table lacks is skipped
            continue;
        }
        ok = het->Insert(KvrJenkinsNameHash(names[i].c_str()), a->hashes[slot].blockIndex, bet.get());
    }
    a->AttachBet(std::move(bet));
    // A listed name that was not found or could not be inserted ends here. The BET stays attached,
    // but the hash table is kept and goes on serving lookups.
    if (!ok) return;
    a->het = std::move(het);
    a->hashes.clear();
}

}  // namespace

bool AttachChunkDigestView(StreamRecord* file, const KvrArchive* tables) {
    const uint32_t chunk = tables->RawChunkSize();
    // There is nothing to wrap without chunk digests or a handler, and a file already read through
    // a view does not get a second one.
    if (chunk == 0 || !file->ioHandler || file->ioHandler->ReadsThroughView()) return true;
    StreamRecord* view = nullptr;
    if (!Stream::OpenChunkDigestView(file, chunk, 0, &view)) return false;
    file->ioHandler->SetSource(view);
    return true;
}

bool ReadArchivedFile(KvrArchive* a, const char* name, uint64_t limit, Bytes* out) {
    // Signed and 64 bits wide, so that -1 can mean "not found" beside every 32-bit block index.
    int64_t index = -1;
    uint32_t slot;
    if (!a->hashes.empty()) {
        if (a->FindName(name, &slot)) index = a->hashes[slot].blockIndex;
    } else if (a->het && a->bet) {
        index = a->het->Find(KvrJenkinsNameHash(name), *a->bet);
    }
    KvrBlockEntry entry;
    // The caller's limit is applied here, before the buffer is sized from fileSize, so it bounds
    // the memory a table entry can ask for.
    if (index < 0 || !a->GetBlockEntry(uint32_t(index), &entry) || !IsUsableEntry(entry) || entry.fileSize > limit)
        return false;
    IORequest open;
    open.path = name;
    open.secondPath = a;
    open.entry = &entry;
    open.entryIndex = int32_t(index);
    StreamRecord* s = Stream::Create(kMaskArchiveFile | kMaskNoBaseOffset, &open);
    if (!s) return false;
    KFileHolder holder{s};
    // Both ways out below give this reference back with Release.
    Stream::AddRef(s);
    if (!AttachChunkDigestView(s, a)) {
        Stream::Release(s);
        return false;
    }
    out->resize(size_t(entry.fileSize));
    uint32_t got = 0;
    // A short read counts as a failure, and out may then hold only part of the content.
    const bool ok = Stream::ReadAt(&holder, out->data(), 0, uint32_t(entry.fileSize), &got) && got == entry.fileSize;
    Stream::Release(s);
    return ok;
}

bool LoadListfile(KvrArchive* a) {
    if (a->listfileLoaded) return true;
    Bytes text;
    if (!ReadArchivedFile(a, "(listfile)", kMaxSpecialFile, &text)) return false;
    SetListfileText(a, reinterpret_cast<const char*>(text.data()), text.size());
    return true;
}

void SetListfileText(KvrArchive* a, const char* text, size_t length) {
    // Null text makes an empty listfile that still counts as loaded. After any call, LoadListfile
    // returns without reading the archive, so text set by a caller is not replaced by it.
    a->listfile.assign(text ? text : "", text ? length : 0);
    a->listfileLoaded = true;
}

bool LoadArchiveTables(KvrArchive* archive) {
    if (!archive) return false;
    ArchivePtrGuard guard(archive->handle);
    KvrArchive* a = guard ? guard.Get() : archive;
    if (a->tablesLoaded) return true;
    // An archive with a base passes the call on and takes over its result. Its own tables and its
    // tablesLoaded flag stay untouched.
    if (a->baseArchive) {
        KvrArchive* base = GetArchivePtr(a->baseArchive, false);
        return base && LoadArchiveTables(base);
    }
    if (!a->hashes.empty() || a->bet) return true;
    if (a->header.hashCount == 0 || a->header.blockCount == 0) {
        PrintProblem("archive hash/block table", a);
        ResetTables(a);
        return false;
    }
    const bool packed = (a->openFlags & kOpenPackedTables) && !(a->openFlags & kOpenWritable);
    // LoadPacked is tried only for format 3 and up, opened with packed tables and not for writing.
    // When it is not tried or fails, the classic tables are read, and BuildPacked then works from
    // those if packed tables were asked for.
    if (!(packed && a->header.formatVersion >= 3 && LoadPacked(a))) {
        a->het.reset();
        a->AttachBet(nullptr);
        if (!LoadClassic(a)) {
            ResetTables(a);
            return false;
        }
        if (packed) BuildPacked(a);
    }
    Bytes attributes;
    // Attributes that do not apply are printed but do not fail the load, and a file that cannot be
    // read is passed over silently. The size limit grows with the archive: 100 blocks allow 51,208
    // bytes.
    if (ReadArchivedFile(a, "(attributes)", uint64_t(a->BlockCount()) * 512 + 8, &attributes) &&
        !a->ApplyAttributes(attributes.data(), attributes.size()))
        PrintProblem("extra attributes", a);
    a->tablesLoaded = true;
    a->md5IndexBuilt = false;
    return true;
}

}  // namespace System_Kivra
