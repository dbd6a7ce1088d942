// The running digest of a stream that the write-check layer feeds: CRC-32
// and/or MD5 of the file's bytes from its start, finished once the whole
// file has passed.
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {

struct StreamRecord;

enum class ChecksumFlavour {
    kCrc32,        // stores the CRC-32 into the entry
    kMd5,          // stores the MD5 into the entry
    kCrc32AndMd5,  // stores both
    kMd5Check,     // compares the MD5 with the one the entry holds
};

struct ChecksumRecord {
    ChecksumFlavour flavour = ChecksumFlavour::kCrc32;
    uint32_t crc = 0;
    Tarnwell::MD5::Context md5;
    uint8_t givenMd5[16] = {};
    int64_t fed = 0;   // bytes from the start of the file fed so far (always a prefix)
    int64_t size = 0;  // the file size; finish runs when fed reaches it
    void (*update)(ChecksumRecord* record, const uint8_t* bytes, uint32_t length) = nullptr;
    bool (*finish)(ChecksumRecord* record, StreamRecord* stream) = nullptr;
    // Writes a stream's entry back into its archive's table; the storing
    // finishers call it for streams that belong to an archive.
    bool (*writeBack)(StreamRecord* stream) = nullptr;

    static ChecksumRecord* Create(ChecksumFlavour flavour, int64_t size);
    // crc 0, md5 restarted, fed 0; size and callbacks stay.
    void Reset();
};

// Takes the digests of the file's whole bytes, computed beforehand from the
// very bytes that will be written: they still advance the fed prefix, but
// are not hashed a second time, and finish stores these. Only a storing
// record that has been fed nothing takes them; false otherwise.
bool PresetChecksum(ChecksumRecord* record, uint32_t crc, const uint8_t md5[16]);

// Feeds the bytes of a read or write at offset when they continue the prefix
// already fed; runs finish when the prefix reaches the size. False only when
// finish fails.
bool FeedChecksum(ChecksumRecord* record, StreamRecord* stream, const uint8_t* bytes, int64_t offset, uint32_t count);

}  // namespace System_Kivra
