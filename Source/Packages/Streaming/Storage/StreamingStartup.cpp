/*
 * Prepares the process for streaming storage and undoes the factory part at shut-down; the
 * initialised flag is independent of both calls.
 */
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"

#include <atomic>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Tarnwell::Streaming {
namespace {

std::atomic<bool> g_initialized{false};

}  // namespace

void StartupStreamingStorage(const void* argument) {
    if (argument) return;
    Tarnwell::System::RaiseFileLimit();
    Tarnwell::Storage::InstallSharedLocalityFactory();
}

void ShutdownStreamingStorage() { Tarnwell::Storage::RemoveBitfieldFactory(); }

bool IsStreamingInitialized() { return g_initialized.load(std::memory_order_acquire); }

// Pairs with the acquire load above: a thread that reads true also sees what was written before
// the store.
void SetStreamingInitialized(bool initialized) { g_initialized.store(initialized, std::memory_order_release); }

}  // namespace Tarnwell::Streaming
