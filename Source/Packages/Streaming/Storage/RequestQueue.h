// The streaming request queue: a reader that finds a byte range missing
// puts a reference-counted request on the queue and waits on its event;
// one worker thread, "StreamingProcessThread", serves the requests first in,
// first out through the storage that knows the files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell::Streaming {

enum RequestState : std::int32_t {
    kRequestLocal = 1,
    kRequestQueued = 2,
    kRequestCancelled = 3,
    kRequestUnserved = 4,
    kRequestWriteFailed = 5,
};

// Completes when its last reference goes; a request holds one while it lives.
class CompletionCallback {
public:
    virtual ~CompletionCallback() = default;
    // Runs once every holder has let go; deletes the callback.
    virtual void OnCompletion() = 0;

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    std::int32_t Release();

    std::atomic<std::uint8_t> attached{0};
    // The outcome a holder leaves for the completion: true from the start.
    std::atomic<bool> result{true};

private:
    std::atomic<std::int32_t> m_refCount{1};
};

class Request {
public:
    // Anything the requester wants deleted with the request.
    struct Owned {
        virtual ~Owned() = default;
    };

    // state kRequestQueued starts with one pending part.
    Request(std::uint32_t id, std::int64_t offset, std::int64_t length, RequestState state);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // The last release deletes the request.
    std::int32_t Release();
    std::int32_t AddRefAndPending();
    // Drops one pending part; answers the parts left.
    std::int32_t FinishPart() { return m_pending.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    std::int32_t Pending() const { return m_pending.load(std::memory_order_acquire); }
    void SetCompletionCallback(CompletionCallback* callback);
    CompletionCallback* Callback() const { return m_callback; }

    void SetState(RequestState state);
    RequestState State() const { return RequestState(m_state.load(std::memory_order_acquire)); }
    // Waits for the next change of state towards an end.
    void WaitDone() { Lock::Event::Wait(&m_done); }
    // The same, at most the given time; true when the event came.
    bool WaitDoneFor(std::uint32_t milliseconds);
    // The worker drops the request when it meets it; the state stays.
    void Abandon() { m_cancelled.store(1, std::memory_order_release); }
    // The waiter gives up.
    void Cancel();
    // Wakes the waiter without a change of state.
    void SignalDone() { Lock::Event::Set(&m_done); }
    bool Cancelled() const { return m_cancelled.load(std::memory_order_acquire) != 0; }

    const std::uint32_t id;
    const std::int64_t offset;
    const std::int64_t length;
    std::uint32_t tag = 0;
    std::unique_ptr<Owned> owned;

private:
    ~Request();

    Lock::Event m_done;
    std::atomic<std::int32_t> m_state;
    std::atomic<std::uint8_t> m_cancelled{0};
    CompletionCallback* m_callback = nullptr;
    std::atomic<std::int32_t> m_refCount{1};
    std::atomic<std::int32_t> m_pending{0};
};

// What the worker serves requests through.
class IRequestServer {
public:
    enum ServeResult : int { kServed = 0, kContinue = 1, kCannotServe = 2 };
    virtual ~IRequestServer() = default;
    virtual int ServeRequest(Request* request) = 0;
    virtual bool IsAvailable(const Request& request) = 0;
};

class IQueue {
public:
    virtual ~IQueue() = default;
    virtual void Enqueue(Request* request) = 0;
    virtual bool Start(bool paused) = 0;
    virtual void Stop() = 0;
    // While paused the worker takes no request; queued ones wait.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Serves queued requests on the calling thread until none is left.
    virtual void Drain() = 0;
};

struct QueueWorker {
    std::deque<Request*> requests;
    std::atomic<std::uint32_t> hold{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;                      // a wake-up not yet taken, under mutex
    Thread::ThreadRecord* thread = nullptr;  // "StreamingProcessThread"
    std::atomic<bool> stop{false};

    Request* Front();
    void PopFront();
    bool IsEmpty();
    // True when there is work to take; false once stop is asked.
    bool WaitForWork();
    void Signal();
    // Waits for a wake-up or a stop, at most the given time.
    void WaitBeforeRetry(std::uint32_t milliseconds);
};

class BasicQueue : public IQueue {
public:
    explicit BasicQueue(IRequestServer* server) : m_server(server) {}
    ~BasicQueue() override { Stop(); }
    BasicQueue(const BasicQueue&) = delete;
    BasicQueue& operator=(const BasicQueue&) = delete;

    // The queue takes a reference of its own.
    void Enqueue(Request* request) override;
    // Starts the worker when it is absent or has ended; wakes it unless paused.
    bool Start(bool paused) override;
    // Ends the worker and releases every request still queued.
    void Stop() override;
    void Pause() override { m_worker.hold.store(1); }
    // Wakes the worker, so that what was queued meanwhile is served.
    void Resume() override;
    // The worker and the caller never serve the head at the same time; a
    // request that cannot be served is taken out, so the drain ends.
    void Drain() override;

private:
    enum class Served { kProgress, kStuck };
    static std::int32_t Run(void* queue);
    Served ServeHead(bool draining);
    // Served with the serving lock held; false when the FIFO was empty.
    bool ServeOne(bool draining, Served* served);

    IRequestServer* m_server;
    QueueWorker m_worker;
    std::mutex m_control;  // start and stop
    std::mutex m_serving;  // one thread serves the head at a time
};

}  // namespace Tarnwell::Streaming
