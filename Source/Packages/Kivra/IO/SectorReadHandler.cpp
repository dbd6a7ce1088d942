/*
 * Turns reads of a compressed file into reads of its stored sectors. The first read loads and
 * checks the sector offsets and optional checksums under the mutex; a file stored as a single unit
 * gets a made-up table of one sector instead. ReadData then picks the direct or the cached path,
 * and both end in ReadAndDecompressData, which fetches a run of sectors and has ProcessSectors
 * transform them one by one. Several failures are reported and then offered to the stream's error
 * handler, which may let the read go on.
 */
#include "Source/Packages/Kivra/IO/SectorReadHandler.h"

#include <cstdio>
#include <cstring>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Compression/KCompOneShot.h"
#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {
namespace {

// Becomes the stream's readFn once the tables are loaded. The count goes in as a local copy, so
// the caller's value cannot change.
bool ReadStep(IOHandler* h, void* b, int64_t o, uint32_t c) { return h->ReadData(b, o, &c); }

void Report(uint32_t code, const char* text) { ReportText(code, text); }

}  // namespace

SectorReadHandler::SectorReadHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset,
                                     uint32_t sectorSize)
    : KivraReadHandler(stream, source, dataOffset), m_sectorSize(sectorSize) {
    const KvrBlockEntry& e = stream->entry;
    // One sector as large as the file, stored from 0 to storedSize, lets the general sector
    // arithmetic serve this case too. There is no table to read, so it counts as loaded.
    if (e.flags & kFileSingleUnit) {
        m_sectorCount = 1;
        m_offsets = {0, uint32_t(e.storedSize)};
        m_sectorSize = uint32_t(e.fileSize);
        m_tablesLoaded = true;
    }
    if (e.flags & kFileScrambled) {
        m_transform = Transform::kUnscramble;
        m_fileKey = KvrFileKey(stream->name, e.dataOffset, e.fileSize, e.flags & kFileAdjustedKey);
    }
    // True only when kFileCompressed is the one compression bit set; otherwise Decompress uses the
    // implode decoder for sectors that are shorter than their output.
    m_multiMethod = (e.flags & kFileAnyCompression) == kFileCompressed;
}

uint32_t SectorReadHandler::GetReadableCount(uint32_t count, const StreamRecord* stream, int64_t offset) {
    return IOHandler::GetReadableCount(count, stream, offset);
}

void SectorReadHandler::ReportEntry(const char* text, uint32_t code) const {
    const KvrBlockEntry& e = m_stream->entry;
    char full[400];
    std::snprintf(full, sizeof full, "%s entry: %lld %llu %llu %u %d", text, (long long)e.dataOffset,
                  (unsigned long long)e.storedSize, (unsigned long long)e.fileSize, e.flags, int(e.extraFlag));
    Report(code, full);
}

bool SectorReadHandler::InitializeAndRead(void* buffer, int64_t offset, uint32_t* count) {
    if (!InitializeSectorTable()) return false;
    return ReadData(buffer, offset, count);
}

bool SectorReadHandler::InitializeSectorTable() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Checked under the lock, so a thread that waited for another's load does not repeat it.
    if (m_tablesLoaded) return true;
    const uint64_t n64 = SectorCount(m_stream->entry.fileSize, m_sectorSize);
    // Offsets inside a compressed file are 32-bit: the table must fit the stored size.
    if (n64 == 0 || (n64 + 1) * 4 > m_stream->entry.storedSize) {
        ReportEntry("ValidateSectorTable - fail to validate sector count", KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    m_sectorCount = uint32_t(n64);
    // The table has n + 1 offsets, and one more word that ends the checksum data if there is any:
    // 3 sectors give 20 bytes. A very small file may end before that last word, so the read is cut
    // to the stored size and the rest stays zero.
    const uint32_t length = m_sectorCount * 4 + 8;
    m_offsets.assign(m_sectorCount + 2, 0);
    uint32_t toRead = uint32_t(std::min<uint64_t>(length, m_stream->entry.storedSize));
    if (!ReadRaw(m_offsets.data(), 0, toRead)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s - fail to read sector table of size:%u, streaming:%d",
                      "InitializeSectorTable", length, int(ArchiveIsStreamed()));
        Report(KFILE_ERROR_FILE_IO_ERROR, text);
        // For a streamed archive the handler may supply the table in m_offsets. What it leaves
        // there still goes through the unscrambling and validation below.
        if (!ArchiveIsStreamed() || !m_stream->errorHandler ||
            !m_stream->errorHandler->HandleInitSectorTableError(m_stream, m_offsets.data(), 0, length))
            return false;
    }
    // The table uses the file key minus 1, while sector i uses the key plus i. Unscrambling comes
    // first because it works on the words as stored; only then are they converted to host byte
    // order.
    if (m_stream->entry.flags & kFileScrambled) KvrDescramble(m_offsets.data(), length, m_fileKey - 1);
    for (uint32_t& w : m_offsets) w = Le32(reinterpret_cast<const uint8_t*>(&w));
    if (!ValidateSectorTable() || !InitializeChecksumTable()) return false;
    // Set only after every check has passed, so a failed load is tried again by the next read.
    m_tablesLoaded = true;
    m_stream->readFn = &ReadStep;
    return true;
}

bool SectorReadHandler::ValidateSectorTable() {
    const uint64_t stored = m_stream->entry.storedSize;
    // The first sector must start behind the n + 1 offsets, at 16 or later for 3 sectors, and
    // inside the stored data.
    if (m_offsets[0] < m_sectorCount * 4 + 4 || m_offsets[0] > stored) {
        ReportEntry("ValidateSectorTable - fail to validate table length", KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    // Offsets must rise strictly, and no sector may store more than m_sectorSize bytes. With
    // 4096-byte sectors, 16, 2016, 6112, 7000 passes with lengths 2000, 4096 and 888. The upper
    // bound is skipped from 4 GiB of stored data on, as a 32-bit offset cannot exceed it.
    for (uint32_t i = 1; i <= m_sectorCount; ++i) {
        const bool rises = m_offsets[i] > m_offsets[i - 1];
        const bool fits = stored >= (1ull << 32) || m_offsets[i] <= stored;
        const bool sane = m_offsets[i] - m_offsets[i - 1] <= m_sectorSize;
        if (rises && fits && sane) continue;
        char text[200];
        std::snprintf(text, sizeof text, "%s - fail to validate %u %u %u", "ValidateSectorTable", i, m_offsets[i],
                      m_offsets[i - 1]);
        ReportEntry(text, KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    return true;
}

// True means the handler accepts reading without checksums. That works because m_transform gains
// its checksum step only after a successful load.
bool SectorReadHandler::ChecksumTableFailed(const char* text, uint32_t code) {
    Report(code, text);
    m_checksums.clear();
    return m_stream->errorHandler && m_stream->errorHandler->HandleReadChecksumError(m_stream);
}

bool SectorReadHandler::InitializeChecksumTable() {
    const uint32_t n = m_sectorCount;
    // No checksums: either the first offset leaves no room for the extra word, so that word is
    // really sector data (16 for 3 sectors, where 20 is needed), or the checksum data is empty.
    if (m_offsets[0] < n * 4 + 8 || m_offsets[n] == m_offsets[n + 1]) return true;
    char text[160];
    // The order is tested first because the unsigned difference would wrap. Limiting the length to
    // n * 4 also makes it fit the byte vector, which serves as both input and output of the
    // decoding.
    if (m_offsets[n + 1] < m_offsets[n] || m_offsets[n + 1] - m_offsets[n] > n * 4 ||
        m_offsets[n + 1] > m_stream->entry.storedSize) {
        std::snprintf(text, sizeof text, "%s - fail to validate checksum %u %u", "InitializeChecksumTable",
                      m_offsets[n + 1] - m_offsets[n], n * 4);
        return ChecksumTableFailed(text, KFILE_ERROR_FILE_IO_ERROR);
    }
    const uint32_t length = m_offsets[n + 1] - m_offsets[n];
    std::vector<uint8_t> bytes(size_t(n) * 4);
    if (!ReadRaw(bytes.data(), m_offsets[n], length)) {
        std::snprintf(text, sizeof text, "%s - fail to read checksum %u %u", "InitializeChecksumTable", m_offsets[n],
                      length);
        return ChecksumTableFailed(text, KFILE_ERROR_FILE_IO_ERROR);
    }
    uint32_t produced = n * 4;
    if (!System_KComp::Decompress(bytes.data(), &produced, bytes.data(), length) || produced != n * 4) {
        std::snprintf(text, sizeof text, "%s - fail to decompress checksum %u", "InitializeChecksumTable", length);
        return ChecksumTableFailed(text, KFILE_ERROR_FILE_INVALID);
    }
    m_checksums.resize(n);
    for (uint32_t i = 0; i < n; ++i) m_checksums[i] = Le32(bytes.data() + 4 * i);
    m_transform = m_transform == Transform::kUnscramble ? Transform::kUnscrambleAndChecksum : Transform::kChecksum;
    return true;
}

// The last sector holds the remainder, or a full sector when there is none. With 4096-byte
// sectors, a file of 10000 bytes ends in one of 1808, and a file of 8192 in one of 4096.
uint32_t SectorReadHandler::SectorLength(uint32_t sector) const {
    if (sector + 1 < m_sectorCount) return m_sectorSize;
    const uint32_t rest = uint32_t(m_stream->entry.fileSize % m_sectorSize);
    return rest ? rest : m_sectorSize;
}

bool SectorReadHandler::Decompress(uint8_t* out, uint32_t expected, const uint8_t* in, uint32_t stored) {
    uint32_t produced = expected;
    // A sector stored at its full length goes this way whatever the file's method, so the implode
    // decoder never sees one. Output of any length other than the expected one is a failure.
    if (m_multiMethod || stored == expected) {
        if (!System_KComp::Decompress(out, &produced, in, stored)) return false;
    } else {
        // The implode decoder cannot work over its own input: decode apart.
        std::vector<uint8_t> copy(in, in + stored);
        if (!System_KComp::ExplodeDecompress(out, &produced, copy.data(), stored)) return false;
    }
    return produced == expected;
}

// The order matters: the checksum covers the unscrambled but still compressed bytes, and decoding
// may overwrite them because input and output share a buffer. The key depends on the sector's
// index in the file, not in the read.
bool SectorReadHandler::RunTransform(uint8_t* in, uint32_t stored, uint8_t* out, uint32_t expected, uint32_t sector) {
    if (m_transform == Transform::kUnscramble || m_transform == Transform::kUnscrambleAndChecksum)
        KvrDescramble(in, stored, m_fileKey + sector);
    if ((m_transform == Transform::kChecksum || m_transform == Transform::kUnscrambleAndChecksum) &&
        !SectorChecksumMatches(m_checksums[sector], in, stored))
        return false;
    return Decompress(out, expected, in, stored);
}

bool SectorReadHandler::ProcessSectors(uint8_t* in, uint8_t* out, uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) {
        const uint32_t stored = m_offsets[i + 1] - m_offsets[i];
        const uint32_t expected = SectorLength(i);
        if (!RunTransform(in, stored, out, expected, i)) {
            char text[200];
            std::snprintf(text, sizeof text, "%s - transform error %u, %u %u", "ProcessSectors", i, stored, expected);
            ReportEntry(text, KFILE_ERROR_FILE_INVALID);
            // If the handler takes note of a bad sector, the loop goes on, and both pointers still
            // advance so that later sectors land in their places.
            if (!m_stream->errorHandler || !m_stream->errorHandler->NoteBadSector(i)) return false;
        }
        in += stored;
        out += expected;
    }
    return true;
}

// Writes whole sectors, so the offset must be on a sector boundary, the end on a boundary or at
// the file's end, and the count above 0; otherwise the output would overrun the requested range.
bool SectorReadHandler::ReadAndDecompressData(uint8_t* buffer, int64_t offset, uint32_t count) {
    const uint32_t first = uint32_t(offset / m_sectorSize);
    const uint32_t last = uint32_t((offset + count - 1) / m_sectorSize);
    if (last >= m_sectorCount) return false;
    const uint32_t stored = m_offsets[last + 1] - m_offsets[first];
    const uint64_t output = uint64_t(last - first) * m_sectorSize + SectorLength(last);
    if (stored > output) return false;  // validated tables never store a sector longer than it decodes
    // The stored bytes go to the end of the caller's buffer and are decoded towards its start,
    // which saves a second buffer. With the offsets 16, 2016, 6112, 7000 of a 10000-byte file,
    // reading 5904 bytes at 4096 takes sectors 1 and 2: 4984 stored bytes, placed at buffer + 920.
    uint8_t* tail = buffer + (output - stored);
    if (!ReadRaw(tail, m_offsets[first], stored)) {
        char text[200];
        std::snprintf(text, sizeof text, "%s - PerformRead error %u %u %u %u", "ReadAndDecompressData", count,
                      m_offsets[first], stored, uint32_t(output));
        ReportEntry(text, KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    return ProcessSectors(tail, buffer, first, last);
}

bool SectorReadHandler::FillCache(uint32_t sector) {
    if (m_cachedSector == int64_t(sector)) return true;
    // Cleared before the read, since a failed one may leave the cache partly overwritten and it
    // must not pass for the old sector.
    m_cachedSector = -1;
    if (!ReadAndDecompressData(m_cache.data(), int64_t(sector) * m_sectorSize, SectorLength(sector))) return false;
    m_cachedSector = sector;
    return true;
}

// Splits the read into a partial first sector, whole sectors decoded in place and a partial last
// one. With 4096-byte sectors in a 10000-byte file, 8000 bytes at 1000 become 3096 from cached
// sector 0, 4096 direct and 808 from cached sector 2.
bool SectorReadHandler::CachedRead(uint8_t* buffer, int64_t offset, uint32_t count) {
    // For a single-unit file the sector size is the file size, so the cache then holds the entire
    // decoded file.
    if (m_cache.empty()) m_cache.assign(m_sectorSize, 0);
    const int64_t end = offset + count;
    if (offset % m_sectorSize != 0) {
        const uint32_t sector = uint32_t(offset / m_sectorSize);
        if (!FillCache(sector)) return false;
        const uint32_t at = uint32_t(offset % m_sectorSize);
        const uint32_t n = uint32_t(std::min<int64_t>(SectorLength(sector) - at, end - offset));
        std::memcpy(buffer, m_cache.data() + at, n);
        buffer += n;
        offset += n;
    }
    const int64_t fileSize = int64_t(m_stream->entry.fileSize);
    if (end - offset >= m_sectorSize) {
        // A read up to the file's end can take the short last sector directly as well; any other
        // end is rounded down to whole sectors.
        const int64_t whole = end == fileSize ? end - offset : (end - offset) / m_sectorSize * m_sectorSize;
        if (!ReadAndDecompressData(buffer, offset, uint32_t(whole))) return false;
        buffer += whole;
        offset += whole;
    }
    if (offset < end) {
        const uint32_t sector = uint32_t(offset / m_sectorSize);
        if (!FillCache(sector)) return false;
        std::memcpy(buffer, m_cache.data(), size_t(end - offset));
    }
    return true;
}

bool SectorReadHandler::ReadData(void* buffer, int64_t offset, uint32_t* count) {
    if (!m_tablesLoaded && !InitializeSectorTable()) return false;
    const int64_t end = offset + *count;
    auto* out = static_cast<uint8_t*>(buffer);
    // Ending at the file's end counts as aligned, because the last sector then decodes to exactly
    // the bytes asked for.
    const bool aligned =
        offset % m_sectorSize == 0 && (end == int64_t(m_stream->entry.fileSize) || end % m_sectorSize == 0);
    if (*count == 0 || (aligned ? ReadAndDecompressData(out, offset, *count) : CachedRead(out, offset, *count)))
        return true;
    // A failed read from a streamed archive returns at once. Otherwise the handler may fill the
    // buffer itself, and its success counts as the read's.
    if (!m_stream->archive || ArchiveIsStreamed()) return false;
    if (m_stream->errorHandler &&
        m_stream->errorHandler->HandleNonStreamableFileError(m_stream, buffer, offset, *count))
        return true;
    char text[160];
    std::snprintf(text, sizeof text, "%s - fail to repair non-streamed file offset %lld amount %d", "ReadData",
                  (long long)offset, int(*count));
    Report(KFILE_ERROR_INVALID_PARAMETER, text);
    return false;
}

}  // namespace System_Kivra
