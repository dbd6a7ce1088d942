#include "Source/Packages/Streaming/Storage/StreamingStartup.h"

#include <atomic>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Tarnwell::Streaming {
namespace {

std::atomic<bool> gInitialized{false};

}  // namespace

void StartupStreamingStorage(const void* argument) {
    if (argument) return;
    Tarnwell::System::RaiseFileLimit();
    Tarnwell::Storage::InstallSharedLocalityFactory();
}

void ShutdownStreamingStorage() { Tarnwell::Storage::RemoveBitfieldFactory(); }

bool IsStreamingInitialized() { return gInitialized.load(std::memory_order_acquire); }

void SetStreamingInitialized(bool initialized) { gInitialized.store(initialized, std::memory_order_release); }

}  // namespace Tarnwell::Streaming
