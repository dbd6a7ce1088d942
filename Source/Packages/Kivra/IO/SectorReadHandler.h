// The io handler of a compressed file: its sectors are read through the
// sector offset table (and the checksum table when there is one), checked,
// unscrambled and decompressed. Aligned reads decode straight into the
// caller's buffer; other reads go through a one-sector cache.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <mutex>
#include "Source/Packages/Kivra/IO/IOHandler.h"

namespace System_Kivra {

class SectorReadHandler : public KivraReadHandler {
public:
    // sectorSize: the archive's; the stream's entry gives size, flags and key.
    SectorReadHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset, uint32_t sectorSize);

    bool ReadData(void* buffer, int64_t offset, uint32_t* count) override;
    bool InitializeAndRead(void* buffer, int64_t offset, uint32_t* count) override;
    uint32_t GetReadableCount(uint32_t count, const StreamRecord* stream, int64_t offset) override;

    // The read step the stream starts with.
    bool NeedsTables() const { return !m_tablesLoaded; }

private:
    enum class Transform { kPlain, kUnscramble, kChecksum, kUnscrambleAndChecksum };

    bool InitializeSectorTable();
    bool ValidateSectorTable();
    bool InitializeChecksumTable();
    bool ChecksumTableFailed(const char* text, uint32_t code);
    bool ReadAndDecompressData(uint8_t* buffer, int64_t offset, uint32_t count);
    bool ProcessSectors(uint8_t* in, uint8_t* out, uint32_t first, uint32_t last);
    bool RunTransform(uint8_t* in, uint32_t stored, uint8_t* out, uint32_t expected, uint32_t sector);
    bool Decompress(uint8_t* out, uint32_t expected, const uint8_t* in, uint32_t stored);
    bool CachedRead(uint8_t* buffer, int64_t offset, uint32_t count);
    bool FillCache(uint32_t sector);
    uint32_t SectorLength(uint32_t sector) const;
    void ReportEntry(const char* text, uint32_t code) const;

    uint32_t m_sectorSize;
    uint32_t m_fileKey = 0;
    uint32_t m_sectorCount = 0;
    std::vector<uint32_t> m_offsets;    // n + 1 words (and the checksum word)
    std::vector<uint32_t> m_checksums;  // n words, empty when unchecked
    std::vector<uint8_t> m_cache;
    int64_t m_cachedSector = -1;
    Transform m_transform = Transform::kPlain;
    bool m_multiMethod = false;
    bool m_tablesLoaded = false;
    std::recursive_mutex m_mutex;
};

}  // namespace System_Kivra
