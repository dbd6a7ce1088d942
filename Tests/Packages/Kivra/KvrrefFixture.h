// Archives written at test time by the reference tool, and a small loader
// that puts one into a registered archive object (header at a known
// position, classic tables) so that its files can be opened through the
// archive-file base.
#pragma once

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Support/TestSupport.h"

namespace KvrrefFixture {

using Bytes = std::vector<uint8_t>;

// KVRREF names the tool itself and is used as it stands. Otherwise the source directory comes from
// the environment at run time, or else from the value built in.
inline std::string ToolPath() {
    if (const char* k = std::getenv("KVRREF")) return k;
    const char* source = std::getenv("TARNWELL_SOURCE_DIR");
    return std::string(source ? source : TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref";
}

inline void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just like an empty file; Load turns both
    // away with its check of p against the size.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs "kvrref <args>"; true when it exits 0.
inline bool Tool(const std::string& args) {
    // Only the tool's path is quoted here; callers must quote the paths inside args for the shell
    // themselves.
    const std::string command = "python3 '" + ToolPath() + "' " + args + " > /dev/null";
    return std::system(command.c_str()) == 0;
}

// Compressible bytes with zero runs and some noise.
inline Bytes Content(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    // Every third run of 700 bytes is zero, beginning with bytes 700 to 1399. Elsewhere the
    // 13-character text repeats, with about one byte in four raised by one. The same seed gives
    // the same bytes.
    for (size_t i = 0; i < n; ++i) b[i] = (i / 700) % 3 == 1 ? 0 : uint8_t("archive data "[i % 13] + (g() % 4 == 0));
    return b;
}

// Stays null and 0 unless Load succeeds; afterwards the holder must call Unload.
struct Loaded {
    KvrArchive* archive = nullptr;
    HKArchive handle = 0;
};

// Reads the tables at header position p of the file and registers the archive.
inline bool Load(const std::string& path, uint64_t p, Loaded* out) {
    using namespace System_Kivra;
    const Bytes file = ReadFile(path);
    KvrHeader h;
    if (p >= file.size() || ReadHeader(file.data() + p, file.size() - p, true, &h) != HeaderResult::kOk) return false;
    const uint8_t* base = file.data() + p;
    const size_t room = file.size() - p;
    // Turns a stored table into plain entries of 16 bytes. Positions count from the header, not
    // from the start of the file. The bytes are descrambled first, because the compressed form
    // lies beneath the scrambling.
    auto table = [&](uint64_t pos, uint64_t stored, uint32_t count, uint32_t key, Bytes* plain) {
        if (pos + stored > room) return false;
        Bytes raw(base + pos, base + pos + stored);
        KvrDescramble(raw.data(), raw.size(), key);
        plain->assign(size_t(count) * 16, 0);
        // Goes in as the room available and comes back as the length produced; anything but
        // exactly count * 16 bytes fails the load.
        uint32_t length = uint32_t(plain->size());
        return System_KComp::Decompress(plain->data(), &length, raw.data(), uint32_t(raw.size())) &&
               length == plain->size();
    };
    Bytes hashes, blocks;
    if (!table(h.HashTablePos(), h.hashTableSize, h.hashCount, kHashTableKey, &hashes) ||
        !table(h.BlockTablePos(), h.blockTableSize, h.blockCount, kBlockTableKey, &blocks))
        return false;
    KvrArchive* a = KvrArchive::Create(0);
    a->header = h;
    a->createOptions.sectorSize = h.SectorSize();
    a->archiveOffset = p;
    bool ok = ReadHashEntries(hashes.data(), hashes.size(), h.hashCount, h.blockCount, &a->hashes) &&
              ReadBlockRecords(blocks.data(), blocks.size(), h.blockCount, &a->blocks);
    if (ok && h.highBlockPos) ok = ApplyHighBlockTable(base + h.highBlockPos, room - h.highBlockPos, &a->blocks);
    ok = ok && Stream::OpenArchiveFile(path.c_str(), 0, nullptr, &a->baseStream);
    // Lets the stream count positions from the header too, as the table positions do.
    if (ok) a->baseStream->record->baseOffset = int64_t(p);
    a->tablesLoaded = ok;
    out->handle = ok ? RegisterArchive(a) : 0;
    if (!out->handle) {
        // Without a handle the archive is still this function's own, so it is deleted here; a
        // registered one is given back through Unload.
        delete a;
        return false;
    }
    out->archive = a;
    return true;
}

// Opens a file of a loaded archive through the archive-file base.
inline HKFile OpenFile(const Loaded& l, const char* name, uint32_t mode = 0) {
    using namespace System_Kivra;
    uint32_t slot;
    if (!l.archive->FindName(name, &slot)) return nullptr;
    const uint32_t index = l.archive->hashes[slot].blockIndex;
    KvrBlockEntry entry;
    if (!l.archive->GetBlockEntry(index, &entry)) return nullptr;
    IORequest open;
    open.path = name;
    // For the archive-file base this field carries the archive object, not a path.
    open.secondPath = l.archive;
    open.entry = &entry;
    open.entryIndex = int32_t(index);
    open.mode = mode;
    StreamRecord* s = Stream::Create(kMaskArchiveFile | kMaskNoBaseOffset, &open);
    return s ? Stream::MakeHolder(s) : nullptr;
}

// A failed or short read gives an empty result, so callers compare contents or size to notice it.
inline Bytes ReadAll(HKFile f, size_t size) {
    Bytes b(size);
    uint32_t got = 0;
    if (!System_Kivra::Stream::ReadAt(f, b.data(), 0, uint32_t(size), &got) || got != size) return {};
    return b;
}

// The pointer in l is left as it was and must not be used afterwards.
inline void Unload(const Loaded& l) { ReleaseArchivePtr(l.archive); }

}  // namespace KvrrefFixture
