/*
 * Keeps one process-wide function pointer that builds the self-updater. It is stored with release
 * and read with acquire order, so setting and making may happen on different threads.
 */
#include "Agent/Service/Tasks/TaskMakers.h"

#include <atomic>

namespace Agent {

namespace {

std::atomic<SelfUpdaterMaker> g_selfUpdaterMaker{nullptr};

}  // namespace

void SetSelfUpdaterMaker(SelfUpdaterMaker make) { g_selfUpdaterMaker.store(make, std::memory_order_release); }

AsyncHandlerPtr MakeSelfUpdater(const std::string& updateUrl, const std::string& bundlePath,
                                const std::string& releaseType) {
    SelfUpdaterMaker make = g_selfUpdaterMaker.load(std::memory_order_acquire);
    if (!make) return AsyncHandlerPtr();
    return AsyncHandlerPtr(make(updateUrl, bundlePath, releaseType));
}

}  // namespace Agent
