// Files rebuilt from patch chains: a patch file read by name is opened on
// the metadata layer (mask bit 0x200); its first read takes the 28-byte
// patch information, moves the stream onto the patch layer (0x400), opens
// the copy the patch applies to in the older archives, and applies every
// patch of the chain from the oldest to the newest, checking each digest.
#pragma once

#include <cstdint>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Util/Patch/PatchHeader.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {

struct StreamRecord;

// The code of a patch that cannot be opened or applied.
constexpr uint32_t kPatchErrorCode = 131;
// Archive open flag and open mode bit: patch files read as their patch data.
constexpr uint32_t kOpenRawPatches = 0x2000;

// The state of one open patch file (the stream's patchData). The digests
// (base and result, from "MD5_") and the header sizes are those of the
// target base class.
struct PatchRecord : Tarnwell::Patch::PatchHeaderTarget {
    uint32_t patchSize = 0;   // decoded patch data, from the patch information
    uint64_t resultSize = 0;  // the entry's file size at open
    bool hasApplied = false;
    std::vector<uint8_t> applied;  // the rebuilt file, kept for partial reads
    StreamRecord* stream = nullptr;
    HKFile source = nullptr;  // the file the patch applies to
    uint8_t patchMd5[16] = {};

    // A patch file being written: where its patch information goes (the
    // data follows it), the room reserved there, and the patch data so far.
    bool writing = false;
    bool parsed = false;  // the header was read and its first write went through
    bool failed = false;  // a write went wrong: the file is dropped at close
    uint64_t dataPosition = ~0ull;
    uint64_t reserved = 0;
    Tarnwell::MD5::Context written{};

    bool HasDataPosition() const override { return dataPosition != ~0ull; }
    bool ReserveData(uint64_t firstWrite) override;
};

// Repairs a stream's stored data and reopens it; false when it cannot.
using StreamRepairFn = bool (*)(StreamRecord* stream);
// The repair the chain tries once before a second read of a base or patch
// data whose digest does not match. By default that is repair on demand
// (the file's data fetched again where it is streamed); a stream whose chain
// is incomplete is refused.
void SetStreamRepair(StreamRepairFn repair);

// Reads the patch information and restacks the stream onto the patch
// layer; true at once when the stream is not on the metadata layer.
bool ReadAndInitializeMetadata(StreamRecord* stream);

}  // namespace System_Kivra

// The base and result digests of an open patch file's chain step; false
// when the handle has no patch state.
bool KFileGetPatchDigests(HKFile file, uint8_t base[16], uint8_t result[16]);
// The MD5 in the open file's entry; true when it is not all zero.
bool KFileGetFileMD5(HKFile file, uint8_t out[16]);
