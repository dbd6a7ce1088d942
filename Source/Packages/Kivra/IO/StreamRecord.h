// One open stream of the archive library and the HKFile handle on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Source/Packages/Kivra/Format/KvrBlockEntry.h"
#include "Source/Packages/Kivra/IO/IOHandler.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Tarnwell/Sys/File/File.h"

struct KvrArchive;

namespace Tarnwell::Lock {
struct Mutex;
}

namespace System_Kivra {

struct ChecksumRecord;
struct MemoryBufferHolder;
struct CipherState;
class WriteBehind;

constexpr int32_t kNoBlockIndex = -2;

// State of the layer of mask bit 0x100.
struct BlockUnit {
    uint32_t words[3] = {};
    uint32_t zero[2] = {};
    uint32_t unitSize = 0;
    int64_t fileSize = 0;
};

struct StreamRecord {
    KvrBlockEntry entry;
    int32_t blockIndex = kNoBlockIndex;
    int64_t cursor = 0;
    Tarnwell::File::FileHandle file = nullptr;  // disk base
    char* name = nullptr;
    uint32_t openMode = 0;               // the mode the disk base opened with
    WriteBehind* writeBehind = nullptr;  // disk base: small writes gathered (Stream::BufferWrites)
    ChecksumRecord* checksum = nullptr;
    std::recursive_mutex* mutex = nullptr;
    IOHandler* ioHandler = nullptr;
    Tarnwell::Kivra::KvrErrorHandler* errorHandler = nullptr;
    IoDataFn readFn = nullptr;
    IoDataFn writeFn = nullptr;
    IOLayer* stack = nullptr;
    KvrArchive* archive = nullptr;
    uint64_t sourceArchive = 0;
    CipherState* cipherState = nullptr;
    std::atomic<int32_t> refCount{0};
    MemoryBufferHolder* memoryBuffer = nullptr;
    void* alignUnit = nullptr;
    BlockUnit* blockUnit = nullptr;
    void* patchData = nullptr;
    void* chunkChecksums = nullptr;
    int64_t baseOffset = 0;
    uint8_t repaired = 0;
    uint8_t valid = 1;  // the patch chain under the file is complete
};

}  // namespace System_Kivra

// An HKFile points at a one-word holder that owns one reference of its record.
struct KFileHolder {
    System_Kivra::StreamRecord* record = nullptr;
};
using HKFile = KFileHolder*;
