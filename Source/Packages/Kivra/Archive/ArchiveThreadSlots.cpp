/*
 * Gives each thread two heap blocks, a one-byte flag and a scratch area, which the slots'
 * callbacks allocate on demand and release through FreeValue.
 */
#include "Source/Packages/Kivra/Archive/ArchiveThreadSlots.h"

#include <cstdlib>

#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"

namespace System_Kivra {
namespace {

Tarnwell::ThreadLocalStorage::Slot g_retrySlot{};
Tarnwell::ThreadLocalStorage::Slot g_scratchSlot{};

// calloc rather than malloc, so a thread that never set its flag reads 0.
void* MakeFlag(void*) { return std::calloc(1, 1); }
void* MakeScratch(void*) { return std::malloc(kCompressorScratchBytes); }
void FreeValue(void* value) { std::free(value); }

}  // namespace

std::uint8_t* GetReadRetryFlag() {
    return static_cast<std::uint8_t*>(Tarnwell::ThreadLocalStorage::Get(&g_retrySlot, &MakeFlag, nullptr, &FreeValue));
}

std::uint8_t* SetReadRetryFlag(std::uint8_t value) {
    std::uint8_t* flag = GetReadRetryFlag();
    // With no flag to write to, the value is dropped and the caller gets the null.
    if (flag) *flag = value;
    return flag;
}

void* GetCompressorScratch() {
    return Tarnwell::ThreadLocalStorage::Get(&g_scratchSlot, &MakeScratch, nullptr, &FreeValue);
}

}  // namespace System_Kivra
