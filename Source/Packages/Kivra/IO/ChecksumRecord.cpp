/*
 * Hashes a file's bytes as they pass from its start and, once the last has been fed, stores the
 * digests in the stream's entry or compares them with it. Create chooses an update and a finish
 * function by flavour, FeedChecksum drives both, and PresetChecksum replaces them when the digests
 * are known beforehand. All of this rests on the count of bytes fed so far: data that does not
 * continue that prefix is ignored, so a pass that leaves a gap does not reach finish.
 */
#include "Source/Packages/Kivra/IO/ChecksumRecord.h"

#include <cstring>
#include <new>

#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"

namespace System_Kivra {
namespace {

void UpdateCrc(ChecksumRecord* r, const uint8_t* bytes, uint32_t length) {
    r->crc = ComputeCrc32(bytes, length, r->crc);
}

void UpdateMd5(ChecksumRecord* r, const uint8_t* bytes, uint32_t length) {
    Tarnwell::MD5::UpdateCallback(&r->md5, bytes, length);
}

void UpdateBoth(ChecksumRecord* r, const uint8_t* bytes, uint32_t length) {
    UpdateCrc(r, bytes, length);
    UpdateMd5(r, bytes, length);
}

// Without an archive or a callback there is nothing to write back, which counts as success.
bool WriteBack(ChecksumRecord* r, StreamRecord* s) { return !s->archive || !r->writeBack || r->writeBack(s); }

bool FinishCrc(ChecksumRecord* r, StreamRecord* s) {
    s->entry.crc32 = r->crc;
    return WriteBack(r, s);
}

bool FinishMd5(ChecksumRecord* r, StreamRecord* s) {
    Tarnwell::MD5::Final(&r->md5, s->entry.md5);
    return WriteBack(r, s);
}

bool FinishBoth(ChecksumRecord* r, StreamRecord* s) {
    s->entry.crc32 = r->crc;
    Tarnwell::MD5::Final(&r->md5, s->entry.md5);
    return WriteBack(r, s);
}

// The digest goes into a local buffer, so the entry's MD5 is only compared and stays unchanged.
bool FinishCheck(ChecksumRecord* r, StreamRecord* s) {
    uint8_t digest[16];
    Tarnwell::MD5::Final(&r->md5, digest);
    return std::memcmp(digest, s->entry.md5, sizeof digest) == 0;
}

bool FinishGiven(ChecksumRecord* r, StreamRecord* s) {
    if (r->flavour != ChecksumFlavour::kMd5) s->entry.crc32 = r->crc;
    if (r->flavour != ChecksumFlavour::kCrc32) std::memcpy(s->entry.md5, r->givenMd5, sizeof r->givenMd5);
    return WriteBack(r, s);
}

}  // namespace

ChecksumRecord* ChecksumRecord::Create(ChecksumFlavour flavour, int64_t size) {
    auto* r = new (std::nothrow) ChecksumRecord;
    if (!r) return nullptr;
    r->size = size;
    r->flavour = flavour;
    switch (flavour) {
        case ChecksumFlavour::kCrc32:
            r->update = UpdateCrc;
            r->finish = FinishCrc;
            break;
        case ChecksumFlavour::kMd5:
            r->update = UpdateMd5;
            r->finish = FinishMd5;
            break;
        case ChecksumFlavour::kCrc32AndMd5:
            r->update = UpdateBoth;
            r->finish = FinishBoth;
            break;
        case ChecksumFlavour::kMd5Check:
            r->update = UpdateMd5;
            r->finish = FinishCheck;
            break;
    }
    r->Reset();
    return r;
}

void ChecksumRecord::Reset() {
    crc = 0;
    Tarnwell::MD5::Init(&md5);
    fed = 0;
}

bool PresetChecksum(ChecksumRecord* r, uint32_t crc, const uint8_t md5[16]) {
    if (!r || r->fed != 0 || r->flavour == ChecksumFlavour::kMd5Check) return false;
    r->crc = crc;
    std::memcpy(r->givenMd5, md5, sizeof r->givenMd5);
    // With no update function FeedChecksum still advances the prefix but hashes nothing; finish
    // then stores the given values.
    r->update = nullptr;
    r->finish = FinishGiven;
    return true;
}

bool FeedChecksum(ChecksumRecord* r, StreamRecord* s, const uint8_t* bytes, int64_t offset, uint32_t count) {
    // With 100 bytes fed, 80 bytes at offset 60 skip 40 and add 40, making 140. Bytes at offset
    // 120 would leave a gap, and 80 bytes at offset 20 bring nothing new; both return true unused.
    if (!r || count == 0 || offset > r->fed || r->fed >= offset + int64_t(count)) return true;
    const uint32_t skip = uint32_t(r->fed - offset);
    const uint32_t n = count - skip;
    if (r->update) r->update(r, bytes + skip, n);
    r->fed += n;
    if (r->fed >= r->size && r->finish) return r->finish(r, s);
    return true;
}

}  // namespace System_Kivra
