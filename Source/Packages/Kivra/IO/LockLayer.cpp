// The locking layer (mask bit 0x10, always on top): every operation but Open,
// Close and AdjustRange runs under the stream's own recursive mutex.
#include <mutex>
#include <new>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {
namespace {

// Accepts a null mutex and then locks nothing, which is the case for a stream whose LockOpen has
// not finished or whose LockClose has run.
class StreamLock {
public:
    explicit StreamLock(std::recursive_mutex* m) : m_mutex(m) {
        if (m_mutex) m_mutex->lock();
    }
    ~StreamLock() {
        if (m_mutex) m_mutex->unlock();
    }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    std::recursive_mutex* m_mutex;
};

bool LockOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    auto* m = new (std::nothrow) std::recursive_mutex;
    if (!m) {
        // The layers below are already open here, so they are closed again before the failure is
        // reported.
        UndoOpenBelow(layer, r);
        return false;
    }
    r->stream->mutex = m;
    return true;
}

// Runs without the lock because it destroys the mutex, even when the close below fails; no other
// request may be running on the stream.
bool LockClose(IOLayer* layer, IORequest* r) {
    const bool ok = Forward(layer, r);
    delete r->stream->mutex;
    r->stream->mutex = nullptr;
    return ok;
}

bool LockedForward(IOLayer* layer, IORequest* r) {
    // Held across all layers below, so steps such as CipherRead's Seek and ProcessData cannot
    // interleave between threads.
    StreamLock hold(r->stream->mutex);
    return Forward(layer, r);
}

}  // namespace

const IOLayer kLockLayer = {kMaskLock,
                            nullptr,
                            {LockOpen, LockClose, LockedForward, LockedForward, LockedForward, LockedForward,
                             LockedForward, LockedForward, LockedForward, LockedForward, nullptr}};

}  // namespace System_Kivra
