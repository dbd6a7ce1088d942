/*
 * Moves an archived file's bytes by adding the data offset to the offset within the file and
 * passing the transfer to the source stream. ReadRaw and Write both make that sum on each call, so
 * Rebase and SetSource redirect later transfers just by changing a field. The handler holds a
 * reference on its source but takes none on the stream it serves, which must stay alive while the
 * handler is used.
 */
#include "Source/Packages/Kivra/IO/IOHandler.h"

#include <cstdio>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/ReadWriteHandler.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"

namespace System_Kivra {

IOHandler::IOHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset)
    : m_stream(stream), m_source(source), m_dataOffset(dataOffset) {
    Stream::AddRef(m_source);
}

IOHandler::~IOHandler() { Stream::Release(m_source); }

bool IOHandler::ReadData(void* buffer, int64_t offset, uint32_t* count) { return ReadRaw(buffer, offset, *count); }

bool IOHandler::InitializeAndRead(void* buffer, int64_t offset, uint32_t* count) {
    // Later reads through readFn go straight to ReadData; c is the lambda's own copy, so a count
    // changed there does not reach the caller.
    m_stream->readFn = [](IOHandler* h, void* b, int64_t o, uint32_t c) { return h->ReadData(b, o, &c); };
    return ReadData(buffer, offset, count);
}

bool IOHandler::Write(const void* buffer, int64_t offset, uint32_t count) {
    if (!m_source) return false;
    KFileHolder holder{m_source};
    return Stream::WriteAt(&holder, buffer, int64_t(m_dataOffset) + offset, count);
}

uint32_t IOHandler::GetReadableCount(uint32_t count, const StreamRecord* stream, int64_t offset) {
    const int64_t left = int64_t(stream->entry.fileSize) - offset;
    // With a file size of 1000, 200 bytes asked at offset 900 give 100, and at offset 1000 or
    // beyond give 0.
    return left <= 0 ? 0 : uint32_t(std::min<int64_t>(count, left));
}

bool IOHandler::WriteStoredBytes(const void* buffer, int64_t offset, uint32_t count) {
    // The qualified call bypasses virtual dispatch, so this also writes for KivraReadHandler,
    // whose own Write refuses.
    return IOHandler::Write(buffer, offset, count);
}

void IOHandler::RebaseView(uint64_t base) { RebaseChunkDigestView(m_source, base); }

bool IOHandler::WriteViewDigests() { return WriteChunkDigestView(m_source); }

bool IOHandler::ReadsThroughView() const { return m_source && m_source->chunkChecksums; }

void IOHandler::Rebase() { m_dataOffset = m_stream->entry.dataOffset; }

void IOHandler::SetSource(StreamRecord* source) {
    // Referencing first keeps the stream alive when the current source is passed in again.
    Stream::AddRef(source);
    Stream::Release(m_source);
    m_source = source;
}

bool IOHandler::ReadRaw(void* buffer, int64_t offset, uint32_t count) {
    if (!m_source) return false;
    KFileHolder holder{m_source};
    uint32_t got = 0;
    return Stream::ReadAt(&holder, buffer, int64_t(m_dataOffset) + offset, count, &got) && got == count;
}

bool IOHandler::ArchiveIsStreamed() const {
    const KvrArchive* a = m_stream->archive;
    const StreamRecord* base = a && a->baseStream ? a->baseStream->record : nullptr;
    // Opened through the streaming layer; any other handle has file information too.
    return base && Tarnwell::Streaming::StreamedFileOf(base->file) != nullptr;
}

bool KivraReadHandler::ReadData(void* buffer, int64_t offset, uint32_t* count) {
    if (ReadRaw(buffer, offset, *count)) return true;
    char text[128];
    std::snprintf(text, sizeof text, "%s - PerformRead error %lld %d", "ReadData", (long long)offset, int(*count));
    ReportText(KFILE_ERROR_FILE_IO_ERROR, text);
    // Only a file in an archive that is not streamed gets a second chance: the error handler may
    // fill the buffer, and its answer becomes the result.
    if (!m_stream->archive || ArchiveIsStreamed()) return false;
    return m_stream->errorHandler &&
           m_stream->errorHandler->HandleNonStreamableFileError(m_stream, buffer, offset, *count);
}

uint32_t KivraReadHandler::GetReadableCount(uint32_t count, const StreamRecord* stream, int64_t offset) {
    const int64_t left = int64_t(stream->entry.storedSize) - offset;
    return left <= 0 ? 0 : uint32_t(std::min<int64_t>(count, left));
}

}  // namespace System_Kivra
