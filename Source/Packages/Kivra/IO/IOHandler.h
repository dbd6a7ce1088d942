// How the archive-file base moves an archived file's bytes: an io handler
// knows how the file is stored (as is, or in compressed, scrambled and
// checksummed sectors) and turns reads of the file into reads of the stored
// bytes in its source stream (normally the archive's own stream). The error
// handler is asked what to do when stored bytes cannot be read or decoded.
#pragma once

#include <cstdint>
#include <vector>

struct KvrArchive;

namespace System_Kivra {

struct StreamRecord;

// Reads and writes the stored bytes unchanged.
class IOHandler {
public:
    // Takes a reference on source (may be null).
    IOHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset);
    virtual ~IOHandler();
    IOHandler(const IOHandler&) = delete;
    IOHandler& operator=(const IOHandler&) = delete;

    virtual bool ReadData(void* buffer, int64_t offset, uint32_t* count);
    // The first read of a handler whose tables load on demand; the base
    // switches the stream's read step to ReadData and reads.
    virtual bool InitializeAndRead(void* buffer, int64_t offset, uint32_t* count);
    virtual bool Write(const void* buffer, int64_t offset, uint32_t count);
    virtual bool Finish() { return true; }
    virtual uint32_t GetReadableCount(uint32_t count, const StreamRecord* stream, int64_t offset);
    // Takes the data offset again from the stream's entry.
    virtual void Rebase();
    // count stored bytes at offset of the file's stored data, as stored.
    bool ReadStored(void* buffer, int64_t offset, uint32_t count) { return ReadRaw(buffer, offset, count); }
    // count bytes at offset of the stored data, as they are (an offset below
    // 0 reaches a header in front of the data).
    bool WriteStoredBytes(const void* buffer, int64_t offset, uint32_t count);
    // The chunk digest view the handler writes through (if any) starts at base.
    void RebaseView(uint64_t base);
    // The chunk digest view the handler writes through (if any) puts its
    // digests on the archive now.
    bool WriteViewDigests();
    // The stored bytes pass through a chunk digest view already.
    bool ReadsThroughView() const;
    // Reads and writes the stored bytes through another stream (a chunk
    // digest view over the old source); takes a reference on it.
    void SetSource(StreamRecord* source);
    // SetSize raised the file's size to newSize.
    virtual bool Grow(int64_t) { return true; }
    virtual void SetExpectedSize(int64_t) {}

protected:
    // count stored bytes at the data offset + offset, from the source stream.
    bool ReadRaw(void* buffer, int64_t offset, uint32_t count);
    // The owning archive's own file is served by streaming storage.
    bool ArchiveIsStreamed() const;

    StreamRecord* m_stream;
    StreamRecord* m_source;
    uint64_t m_dataOffset;
};

// A file stored without compression.
class KivraReadHandler : public IOHandler {
public:
    using IOHandler::IOHandler;
    bool ReadData(void* buffer, int64_t offset, uint32_t* count) override;
    bool Write(const void*, int64_t, uint32_t) override { return false; }
    uint32_t GetReadableCount(uint32_t count, const StreamRecord* stream, int64_t offset) override;
};

// How the archive-file base moves data through its io handler.
using IoDataFn = bool (*)(IOHandler* handler, void* buffer, int64_t offset, uint32_t count);

}  // namespace System_Kivra

namespace Tarnwell::Kivra {

// The plain error handler: nothing is repaired. Each Handle operation
// records that handling is disabled for the file and answers false.
class KvrErrorHandler {
public:
    virtual ~KvrErrorHandler() = default;
    using StreamRecord = System_Kivra::StreamRecord;
    // True: the sector table is now in the buffer.
    virtual bool HandleInitSectorTableError(StreamRecord* file, void*, int64_t, uint32_t);
    // True: go on without sector checksums.
    virtual bool HandleReadChecksumError(StreamRecord* file);
    // True: go on with the next sector.
    virtual bool NoteBadSector(uint32_t) { return false; }
    // True: the failed read was handled (it still answers false).
    virtual bool HandleReadKVRFileError(StreamRecord* file, void*, int64_t, uint32_t);
    // A write of the archive-file base failed; the answer does not change the result.
    virtual bool HandleWriteFileError(StreamRecord* file, const void*, int64_t);
    // A chunk's MD5 differs from its digest; true when the chunk was fetched again.
    virtual bool HandleMD5BlockError(StreamRecord* file, uint8_t*, uint64_t, uint32_t, uint32_t, uint32_t, uint8_t*);
    // True: the data is now in the buffer.
    virtual bool HandleNonStreamableFileError(StreamRecord* file, void*, int64_t, uint32_t);
    // The sectors noted as bad; false when the handler keeps no list.
    virtual bool GetBadSectors(std::vector<uint32_t>*) const { return false; }

protected:
    // Records "'<operation>' error handler disabled for '<file>'."; false.
    static bool Disabled(const char* operation, const StreamRecord* file);
};

// Reads on past damaged sectors and keeps their indexes.
class KvrStandaloneRepairErrorHandler : public KvrErrorHandler {
public:
    bool NoteBadSector(uint32_t sector) override {
        badSectors.push_back(sector);
        return true;
    }
    bool GetBadSectors(std::vector<uint32_t>* out) const override {
        *out = badSectors;
        return true;
    }
    std::vector<uint32_t> badSectors;
};

}  // namespace Tarnwell::Kivra
