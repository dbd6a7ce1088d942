// The process-wide pool of 128 fixed-size blocks from which the streaming
// storage takes runs. A run handle is start | count << 7 (0: no run).
#pragma once

#include <cstdint>
#include <mutex>

namespace Tarnwell {
namespace Storage {

struct BlockPool {
    static constexpr std::uint32_t kCapacity = 128;

    std::uint32_t reserved = 0;
    std::recursive_mutex mutex;  // guards counts and statistics
    std::uint8_t* blocks = nullptr;
    std::uint8_t* useCounts = nullptr;
    std::uint32_t blockSize = 0;
    std::uint32_t capacity = 0;
    std::uint32_t highWater = 0;
    std::uint32_t largestRun = 0;
    std::uint32_t totalAllocated = 0;
    std::uint32_t inUse = 0;
    std::uint32_t peakInUse = 0;

    static constexpr std::uint32_t RunStart(std::uint32_t run) { return run & 0x7F; }
    static constexpr std::uint32_t RunCount(std::uint32_t run) { return (run >> 7) & 0x7F; }
    static constexpr std::uint32_t MakeRun(std::uint32_t start, std::uint32_t count) {
        return (start & 0x7F) | (count & 0x7F) << 7;
    }

    // Blocks of blockSize bytes each (the storage layer's setting); false
    // when the size is 0 or the memory is missing.
    static bool Init(BlockPool* pool, std::uint32_t blockSize);
    static void Destroy(BlockPool* pool);
    // The first free run of at least n blocks (its first n); 0 when none.
    static std::uint32_t AllocateExact(BlockPool* pool, std::uint32_t n);
    // The first free run of n blocks, else the longest free run; 0 when none is free.
    static std::uint32_t AllocateRun(BlockPool* pool, std::uint32_t n);
    static void Release(BlockPool* pool, std::uint32_t run);
    static std::uint8_t* BlockAddress(BlockPool* pool, std::uint32_t run);

    // The process-wide pool, built on first use with the block size given
    // then; later calls get that pool whatever size they give.
    static BlockPool* Shared(std::uint32_t blockSize);
};

}  // namespace Storage
}  // namespace Tarnwell
