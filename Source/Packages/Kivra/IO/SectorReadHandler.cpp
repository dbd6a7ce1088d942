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

bool ReadStep(IOHandler* h, void* b, int64_t o, uint32_t c) { return h->ReadData(b, o, &c); }

void Report(uint32_t code, const char* text) { ReportText(code, text); }

}  // namespace

SectorReadHandler::SectorReadHandler(StreamRecord* stream, StreamRecord* source, uint64_t dataOffset,
                                     uint32_t sectorSize)
    : KivraReadHandler(stream, source, dataOffset), sectorSize_(sectorSize) {
    const KvrBlockEntry& e = stream->entry;
    if (e.flags & kFileSingleUnit) {
        sectorCount_ = 1;
        offsets_ = {0, uint32_t(e.storedSize)};
        sectorSize_ = uint32_t(e.fileSize);
        tablesLoaded_ = true;
    }
    if (e.flags & kFileScrambled) {
        transform_ = Transform::Unscramble;
        fileKey_ = KvrFileKey(stream->name, e.dataOffset, e.fileSize, e.flags & kFileAdjustedKey);
    }
    multiMethod_ = (e.flags & kFileAnyCompression) == kFileCompressed;
}

uint32_t SectorReadHandler::GetReadableCount(uint32_t count, const StreamRecord* stream, int64_t offset) {
    return IOHandler::GetReadableCount(count, stream, offset);
}

void SectorReadHandler::ReportEntry(const char* text, uint32_t code) const {
    const KvrBlockEntry& e = stream_->entry;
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
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (tablesLoaded_) return true;
    const uint64_t n64 = SectorCount(stream_->entry.fileSize, sectorSize_);
    // Offsets inside a compressed file are 32-bit: the table must fit the stored size.
    if (n64 == 0 || (n64 + 1) * 4 > stream_->entry.storedSize) {
        ReportEntry("ValidateSectorTable - fail to validate sector count", KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    sectorCount_ = uint32_t(n64);
    const uint32_t length = sectorCount_ * 4 + 8;
    offsets_.assign(sectorCount_ + 2, 0);
    uint32_t toRead = uint32_t(std::min<uint64_t>(length, stream_->entry.storedSize));
    if (!ReadRaw(offsets_.data(), 0, toRead)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s - fail to read sector table of size:%u, streaming:%d",
                      "InitializeSectorTable", length, int(ArchiveIsStreamed()));
        Report(KFILE_ERROR_FILE_IO_ERROR, text);
        if (!ArchiveIsStreamed() || !stream_->errorHandler ||
            !stream_->errorHandler->HandleInitSectorTableError(stream_, offsets_.data(), 0, length))
            return false;
    }
    if (stream_->entry.flags & kFileScrambled) KvrDescramble(offsets_.data(), length, fileKey_ - 1);
    for (uint32_t& w : offsets_) w = Le32(reinterpret_cast<const uint8_t*>(&w));
    if (!ValidateSectorTable() || !InitializeChecksumTable()) return false;
    tablesLoaded_ = true;
    stream_->readFn = &ReadStep;
    return true;
}

bool SectorReadHandler::ValidateSectorTable() {
    const uint64_t stored = stream_->entry.storedSize;
    if (offsets_[0] < sectorCount_ * 4 + 4 || offsets_[0] > stored) {
        ReportEntry("ValidateSectorTable - fail to validate table length", KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    for (uint32_t i = 1; i <= sectorCount_; ++i) {
        const bool rises = offsets_[i] > offsets_[i - 1];
        const bool fits = stored >= (1ull << 32) || offsets_[i] <= stored;
        const bool sane = offsets_[i] - offsets_[i - 1] <= sectorSize_;
        if (rises && fits && sane) continue;
        char text[200];
        std::snprintf(text, sizeof text, "%s - fail to validate %u %u %u", "ValidateSectorTable", i, offsets_[i],
                      offsets_[i - 1]);
        ReportEntry(text, KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    return true;
}

bool SectorReadHandler::ChecksumTableFailed(const char* text, uint32_t code) {
    Report(code, text);
    checksums_.clear();
    return stream_->errorHandler && stream_->errorHandler->HandleReadChecksumError(stream_);
}

bool SectorReadHandler::InitializeChecksumTable() {
    const uint32_t n = sectorCount_;
    if (offsets_[0] < n * 4 + 8 || offsets_[n] == offsets_[n + 1]) return true;
    char text[160];
    if (offsets_[n + 1] < offsets_[n] || offsets_[n + 1] - offsets_[n] > n * 4 ||
        offsets_[n + 1] > stream_->entry.storedSize) {
        std::snprintf(text, sizeof text, "%s - fail to validate checksum %u %u", "InitializeChecksumTable",
                      offsets_[n + 1] - offsets_[n], n * 4);
        return ChecksumTableFailed(text, KFILE_ERROR_FILE_IO_ERROR);
    }
    const uint32_t length = offsets_[n + 1] - offsets_[n];
    std::vector<uint8_t> bytes(size_t(n) * 4);
    if (!ReadRaw(bytes.data(), offsets_[n], length)) {
        std::snprintf(text, sizeof text, "%s - fail to read checksum %u %u", "InitializeChecksumTable", offsets_[n],
                      length);
        return ChecksumTableFailed(text, KFILE_ERROR_FILE_IO_ERROR);
    }
    uint32_t produced = n * 4;
    if (!System_KComp::Decompress(bytes.data(), &produced, bytes.data(), length) || produced != n * 4) {
        std::snprintf(text, sizeof text, "%s - fail to decompress checksum %u", "InitializeChecksumTable", length);
        return ChecksumTableFailed(text, KFILE_ERROR_FILE_INVALID);
    }
    checksums_.resize(n);
    for (uint32_t i = 0; i < n; ++i) checksums_[i] = Le32(bytes.data() + 4 * i);
    transform_ = transform_ == Transform::Unscramble ? Transform::UnscrambleAndChecksum : Transform::Checksum;
    return true;
}

uint32_t SectorReadHandler::SectorLength(uint32_t sector) const {
    if (sector + 1 < sectorCount_) return sectorSize_;
    const uint32_t rest = uint32_t(stream_->entry.fileSize % sectorSize_);
    return rest ? rest : sectorSize_;
}

bool SectorReadHandler::Decompress(uint8_t* out, uint32_t expected, const uint8_t* in, uint32_t stored) {
    uint32_t produced = expected;
    if (multiMethod_ || stored == expected) {
        if (!System_KComp::Decompress(out, &produced, in, stored)) return false;
    } else {
        // The implode decoder cannot work over its own input: decode apart.
        std::vector<uint8_t> copy(in, in + stored);
        if (!System_KComp::ExplodeDecompress(out, &produced, copy.data(), stored)) return false;
    }
    return produced == expected;
}

bool SectorReadHandler::RunTransform(uint8_t* in, uint32_t stored, uint8_t* out, uint32_t expected, uint32_t sector) {
    if (transform_ == Transform::Unscramble || transform_ == Transform::UnscrambleAndChecksum)
        KvrDescramble(in, stored, fileKey_ + sector);
    if ((transform_ == Transform::Checksum || transform_ == Transform::UnscrambleAndChecksum) &&
        !SectorChecksumMatches(checksums_[sector], in, stored))
        return false;
    return Decompress(out, expected, in, stored);
}

bool SectorReadHandler::ProcessSectors(uint8_t* in, uint8_t* out, uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) {
        const uint32_t stored = offsets_[i + 1] - offsets_[i];
        const uint32_t expected = SectorLength(i);
        if (!RunTransform(in, stored, out, expected, i)) {
            char text[200];
            std::snprintf(text, sizeof text, "%s - transform error %u, %u %u", "ProcessSectors", i, stored, expected);
            ReportEntry(text, KFILE_ERROR_FILE_INVALID);
            if (!stream_->errorHandler || !stream_->errorHandler->NoteBadSector(i)) return false;
        }
        in += stored;
        out += expected;
    }
    return true;
}

bool SectorReadHandler::ReadAndDecompressData(uint8_t* buffer, int64_t offset, uint32_t count) {
    const uint32_t first = uint32_t(offset / sectorSize_);
    const uint32_t last = uint32_t((offset + count - 1) / sectorSize_);
    if (last >= sectorCount_) return false;
    const uint32_t stored = offsets_[last + 1] - offsets_[first];
    const uint64_t output = uint64_t(last - first) * sectorSize_ + SectorLength(last);
    if (stored > output) return false;  // validated tables never store a sector longer than it decodes
    uint8_t* tail = buffer + (output - stored);
    if (!ReadRaw(tail, offsets_[first], stored)) {
        char text[200];
        std::snprintf(text, sizeof text, "%s - PerformRead error %u %u %u %u", "ReadAndDecompressData", count,
                      offsets_[first], stored, uint32_t(output));
        ReportEntry(text, KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    return ProcessSectors(tail, buffer, first, last);
}

bool SectorReadHandler::FillCache(uint32_t sector) {
    if (cachedSector_ == int64_t(sector)) return true;
    cachedSector_ = -1;
    if (!ReadAndDecompressData(cache_.data(), int64_t(sector) * sectorSize_, SectorLength(sector))) return false;
    cachedSector_ = sector;
    return true;
}

bool SectorReadHandler::CachedRead(uint8_t* buffer, int64_t offset, uint32_t count) {
    if (cache_.empty()) cache_.assign(sectorSize_, 0);
    const int64_t end = offset + count;
    if (offset % sectorSize_ != 0) {
        const uint32_t sector = uint32_t(offset / sectorSize_);
        if (!FillCache(sector)) return false;
        const uint32_t at = uint32_t(offset % sectorSize_);
        const uint32_t n = uint32_t(std::min<int64_t>(SectorLength(sector) - at, end - offset));
        std::memcpy(buffer, cache_.data() + at, n);
        buffer += n;
        offset += n;
    }
    const int64_t fileSize = int64_t(stream_->entry.fileSize);
    if (end - offset >= sectorSize_) {
        const int64_t whole = end == fileSize ? end - offset : (end - offset) / sectorSize_ * sectorSize_;
        if (!ReadAndDecompressData(buffer, offset, uint32_t(whole))) return false;
        buffer += whole;
        offset += whole;
    }
    if (offset < end) {
        const uint32_t sector = uint32_t(offset / sectorSize_);
        if (!FillCache(sector)) return false;
        std::memcpy(buffer, cache_.data(), size_t(end - offset));
    }
    return true;
}

bool SectorReadHandler::ReadData(void* buffer, int64_t offset, uint32_t* count) {
    if (!tablesLoaded_ && !InitializeSectorTable()) return false;
    const int64_t end = offset + *count;
    auto* out = static_cast<uint8_t*>(buffer);
    const bool aligned =
        offset % sectorSize_ == 0 && (end == int64_t(stream_->entry.fileSize) || end % sectorSize_ == 0);
    if (*count == 0 || (aligned ? ReadAndDecompressData(out, offset, *count) : CachedRead(out, offset, *count)))
        return true;
    if (!stream_->archive || ArchiveIsStreamed()) return false;
    if (stream_->errorHandler && stream_->errorHandler->HandleNonStreamableFileError(stream_, buffer, offset, *count))
        return true;
    char text[160];
    std::snprintf(text, sizeof text, "%s - fail to repair non-streamed file offset %lld amount %d", "ReadData",
                  (long long)offset, int(*count));
    Report(KFILE_ERROR_INVALID_PARAMETER, text);
    return false;
}

bool SectorReadHandler::GetPhysicalAddressSpan(int64_t* offset, uint32_t* length) {
    const int64_t size = int64_t(stream_->entry.fileSize);
    const uint32_t stored = uint32_t(stream_->entry.storedSize);
    if (*offset >= size) {
        *offset = stored;
        *length = 0;
        return true;
    }
    if (*offset == 0 && int64_t(*length) >= size) {
        *length = stored;
        return true;
    }
    if (!InitializeSectorTable()) {
        char text[160];
        std::snprintf(text, sizeof text, "%s - fail to initialize sector table for read offset %lld amount %d",
                      "GetPhysicalAddressSpan", (long long)*offset, int(*length));
        Report(KFILE_ERROR_INVALID_PARAMETER, text);
        return false;
    }
    if (stream_->entry.flags & kFileSingleUnit) {
        *offset = 0;
        *length = offsets_[1];
        return true;
    }
    const uint32_t first = uint32_t(*offset / sectorSize_);
    const uint32_t last = std::min(uint32_t((*offset + *length) / sectorSize_), sectorCount_ - 1);
    *offset = offsets_[first];
    *length = offsets_[last + 1] - offsets_[first];
    return true;
}

}  // namespace System_Kivra
