// The write-check layer (mask bit 8): feeds the stream's bytes into its
// checksum record as they pass. A reader that wants a check attaches its own
// record; otherwise a stream of an archive gets the digests its archive's
// checksum flags ask for (CRC-32 for bit 1, MD5 for bit 4), stored into the
// entry and the archive's block table once the whole file has passed.
#include <cstdint>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/ChecksumRecord.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kCatchUpStep = 1024;

// A read that starts beyond the fed prefix first reads the gap from below,
// unless the gap is both above one step and above a tenth of the file.
bool CatchUp(IOLayer* layer, IORequest* r, ChecksumRecord* c) {
    const int64_t gap = r->position - c->fed;
    if (gap <= 0) return true;
    if (gap > kCatchUpStep && gap > c->size / 10) return true;
    uint8_t step[kCatchUpStep];
    while (c->fed < r->position) {
        const int64_t left = r->position - c->fed;
        IORequest read;
        read.code = IoRead;
        read.stream = r->stream;
        read.buffer = step;
        read.position = c->fed;
        read.count = uint32_t(left < kCatchUpStep ? left : kCatchUpStep);
        if (!Forward(layer, &read) || read.count == 0) return false;
        if (!FeedChecksum(c, r->stream, step, read.position, read.count)) return false;
    }
    return true;
}

bool StoreInArchive(StreamRecord* s) {
    KvrArchive* a = s->archive;
    if (s->blockIndex < 0) return true;
    std::lock_guard<std::recursive_mutex> lock(a->mutex);
    return a->PutBlockEntry(uint32_t(s->blockIndex), s->entry);
}

bool ChooseFlavour(uint32_t checksumFlags, ChecksumFlavour* out) {
    const bool crc = checksumFlags & kChecksumCrc32;
    const bool md5 = checksumFlags & kChecksumMd5;
    if (!crc && !md5) return false;
    *out = crc && md5 ? ChecksumFlavour::kCrc32AndMd5 : crc ? ChecksumFlavour::kCrc32 : ChecksumFlavour::kMd5;
    return true;
}

bool CheckOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    StreamRecord* s = r->stream;
    ChecksumFlavour flavour;
    if (s->checksum || !s->archive || !ChooseFlavour(s->archive->checksumFlags, &flavour)) return true;
    s->checksum = ChecksumRecord::Create(flavour, int64_t(s->entry.fileSize));
    if (!s->checksum) {
        UndoOpenBelow(layer, r);
        return false;
    }
    s->checksum->writeBack = &StoreInArchive;
    return true;
}

bool CheckClose(IOLayer* layer, IORequest* r) {
    delete r->stream->checksum;
    r->stream->checksum = nullptr;
    return Forward(layer, r);
}

bool CheckRead(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    ChecksumRecord* c = r->stream->checksum;
    if (!c) return true;
    if (!CatchUp(layer, r, c)) return false;
    return FeedChecksum(c, r->stream, static_cast<const uint8_t*>(r->buffer), r->position, r->count);
}

bool CheckWrite(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    return FeedChecksum(r->stream->checksum, r->stream, static_cast<const uint8_t*>(r->buffer), r->position, r->count);
}

bool CheckSetSize(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    if (r->stream->checksum) r->stream->checksum->size = r->position;
    return true;
}

}  // namespace

const IOLayer kWriteCheckLayer = {
    kMaskWriteCheck,
    nullptr,
    {CheckOpen, CheckClose, CheckRead, CheckWrite, nullptr, nullptr, CheckSetSize, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra
