// The write-check layer (mask bit 8): feeds the stream's bytes into its
// checksum record as they pass. Which digests a stream keeps is decided by
// the archive reader when it opens the file and attaches the record.
#include <cstdint>

#include "Source/Packages/Kivra/ChecksumRecord.h"
#include "Source/Packages/Kivra/IOLayer.h"
#include "Source/Packages/Kivra/StreamRecord.h"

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

bool CheckOpen(IOLayer* layer, IORequest* r) { return Forward(layer, r); }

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
    return FeedChecksum(r->stream->checksum, r->stream, static_cast<const uint8_t*>(r->buffer),
                        r->position, r->count);
}

bool CheckSetSize(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    if (r->stream->checksum) r->stream->checksum->size = r->position;
    return true;
}

}  // namespace

const IOLayer kWriteCheckLayer = {kMaskWriteCheck,
                                  nullptr,
                                  {CheckOpen, CheckClose, CheckRead, CheckWrite, nullptr, nullptr,
                                   CheckSetSize, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra
