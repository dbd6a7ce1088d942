// The io handlers of archived files being written: uncompressed files
// written sequentially (placed on the first write) or rewritten whole in the
// room their entry already has, and compressed files cut into sectors,
// compressed, checksummed and committed into the archive's space.
#pragma once

#include <cstdint>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrBlockEntry.h"
#include "Source/Packages/Kivra/IO/IOHandler.h"
#include "Source/Packages/Kivra/IO/SectorReadHandler.h"

namespace System_Kivra {

// The last offset an entry can hold, where no file lies: a new file not
// placed yet.
constexpr uint64_t kUnplacedOffset = KvrTableEntry::kOffsetLimit - 1;
constexpr uint32_t kFileSectorChecksums = 0x04000000;

// Writes the stream's entry into its archive's block table (never for a
// stream without a block index); false when the table cannot hold it.
bool StoreStreamEntry(StreamRecord* stream);
// Points the chunk digest view a handler writes through at a new base.
void RebaseChunkDigestView(StreamRecord* source, uint64_t base);
// Writes the digests of the chunks written so far behind them (no-op for a
// stream that is not a writing chunk digest view).
bool WriteChunkDigestView(StreamRecord* source);

// Picks the write handler of an open mode: 0x4 on a writable archive or
// 0x200 in place; null when the mode asks for none.
IOHandler* MakeWriteHandler(StreamRecord* stream, KvrArchive* archive, uint32_t mode);

class KivraReadWriteHandler : public KivraReadHandler {
public:
    using KivraReadHandler::KivraReadHandler;
    bool Write(const void* buffer, int64_t offset, uint32_t count) override;
    bool Finish() override;
    void SetExpectedSize(int64_t size) override { m_expected = uint64_t(size); }

protected:
    bool WriteStored(const void* buffer, uint64_t offset, uint32_t count);
    bool Place(uint64_t size, bool useFreeSpace);

    uint32_t m_written = 0;
    uint64_t m_expected = 0;
    uint64_t m_allocated = 0;
};

class KivraInPlaceReadWriteHandler : public KivraReadWriteHandler {
public:
    using KivraReadWriteHandler::KivraReadWriteHandler;
    bool Write(const void* buffer, int64_t offset, uint32_t count) override;
    bool Finish() override { return true; }
};

class SectorReadWriteHandler : public SectorReadHandler {
public:
    SectorReadWriteHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset, uint32_t sectorSize,
                           const std::vector<uint16_t>& methods, bool inPlace);
    ~SectorReadWriteHandler() override;

    bool Write(const void* buffer, int64_t offset, uint32_t count) override;
    bool Finish() override;
    bool Grow(int64_t size) override;
    void SetExpectedSize(int64_t size) override { m_expected = uint64_t(size); }

private:
    bool WriteSequential(const uint8_t* buffer, uint32_t offset, uint32_t count);
    bool WriteWhole(const uint8_t* buffer, uint32_t offset, uint32_t count);
    void SetUpTable();
    void MakeSingleUnit();
    uint32_t CountFor(uint64_t size) const;
    uint32_t LengthOf(uint32_t sector) const;
    bool WriteSectors(const uint8_t* data, uint32_t first, uint32_t count);
    bool WriteRaw(const void* buffer, uint64_t offset, uint32_t count);
    bool WriteChecksums();
    bool FinishSectors();
    bool Commit();
    bool FitsRoom(uint64_t end) const;
    bool Place();
    uint64_t MostStoredBytes() const;

    uint32_t m_sectorBytes;
    uint32_t m_position = 0;
    uint64_t m_expected = 0;
    uint32_t m_count = 0;
    std::vector<uint16_t> m_methods;
    std::vector<uint32_t> m_table;
    std::vector<uint32_t> m_sums;
    std::vector<uint8_t> m_cache;
    bool m_inPlace;
    bool m_started = false;
    bool m_spaceHeld = false;
    // Placed in a free area of the archive: its holder entry and the room.
    uint32_t m_holder = 0;
    uint64_t m_room = 0;
};

}  // namespace System_Kivra
