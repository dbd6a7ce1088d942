// The locking layer (mask bit 0x10, always on top): every operation but Open,
// Close and AdjustRange runs under the stream's own recursive mutex.
#include <new>

#include "Source/Packages/Kivra/IOLayer.h"
#include "Source/Packages/Kivra/StreamRecord.h"
#include "Tarnwell/Sys/Lock/Mutex.h"

namespace System_Kivra {
namespace {

using Tarnwell::Lock::Mutex;

// Holds a stream's mutex for a scope; with a null mutex it does nothing.
class StreamLock {
public:
    explicit StreamLock(Mutex* m) : m_(m) { if (m_) Mutex::Lock(m_); }
    ~StreamLock() { if (m_) Mutex::Unlock(m_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    Mutex* m_;
};

// The mutex is made last, so a failed open below leaves none behind; if it cannot be allocated,
// the open below is undone.
bool LockOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    Mutex* m = new (std::nothrow) Mutex;
    if (!m) {
        UndoOpenBelow(layer, r);
        return false;
    }
    Mutex::Init(m);
    r->stream->mutex = m;
    return true;
}

// Runs without the lock because it destroys the mutex, so no other operation on the stream may be
// running. The layers below close first, and their result is what the caller gets.
bool LockClose(IOLayer* layer, IORequest* r) {
    const bool ok = Forward(layer, r);
    if (Mutex* m = r->stream->mutex) {
        Mutex::Destroy(m);
        delete m;
        r->stream->mutex = nullptr;
    }
    return ok;
}

bool LockedForward(IOLayer* layer, IORequest* r) {
    StreamLock hold(r->stream->mutex);
    return Forward(layer, r);
}

}  // namespace

// One handler serves all eight locked operations, since Forward needs only the layer and the
// request.
const IOLayer kLockLayer = {kMaskLock,
                            nullptr,
                            {LockOpen, LockClose, LockedForward, LockedForward, LockedForward,
                             LockedForward, LockedForward, LockedForward, LockedForward,
                             LockedForward, nullptr}};

}  // namespace System_Kivra
