/*
 * Keeps requests in a FIFO and serves the head through the request server, either on the worker
 * thread or on a thread that calls Drain. Enqueue takes a reference for the queue, and ServeHead
 * drops it when the request leaves the FIFO. A waiter is woken through the request's event, while
 * a callback completes when its last reference goes, which may be when the request is deleted. The
 * serving lock is taken before the FIFO mutex and keeps the head in place while it is served.
 */
#include "Source/Packages/Streaming/Storage/RequestQueue.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace Tarnwell::Streaming {
namespace {

constexpr std::uint32_t kRetryPauseMs = 100;

}  // namespace

std::int32_t CompletionCallback::Release() {
    // Acquire and release order lets the thread that reaches 0 see the result another holder
    // stored before letting go. That thread runs OnCompletion itself.
    const std::int32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) OnCompletion();
    return left;
}

Request::Request(std::uint32_t id, std::int64_t offset, std::int64_t length, RequestState state)
    : id(id), offset(offset), length(length), m_state(state) {
    Lock::Event::Init(&m_done);
    if (state == kRequestQueued) m_pending.store(1);
}

Request::~Request() {
    // The result is stored before the reference is dropped, as the drop may run OnCompletion and
    // delete the callback. Any end state but kRequestLocal counts as failure.
    if (m_callback) m_callback->result.store(State() == kRequestLocal);
    SetCompletionCallback(nullptr);
    Lock::Event::Close(&m_done);
}

std::int32_t Request::Release() {
    const std::int32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

bool Request::WaitDoneFor(std::uint32_t milliseconds) {
    if (m_done.semaphore == SEM_FAILED) return false;
    // The deadline is absolute, so a wait resumed after EINTR does not grow longer. 2500 ms adds 2
    // s and 500000000 ns; from 700000000 ns that makes 1200000000, carried to one more second and
    // 200000000 ns.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += time_t(milliseconds / 1000);
    until.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(m_done.semaphore, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

std::int32_t Request::AddRefAndPending() {
    AddRef();
    return m_pending.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void Request::SetCompletionCallback(CompletionCallback* callback) {
    if (m_callback) {
        m_callback->attached.store(0);
        m_callback->Release();
    }
    m_callback = callback;
    if (m_callback) {
        m_callback->AddRef();
        m_callback->attached.store(1);
    }
}

void Request::SetState(RequestState state) {
    // The state goes first, so that a waiter woken by the event reads the new one.
    m_state.store(state, std::memory_order_release);
    Lock::Event::Set(&m_done);
}

void Request::Cancel() {
    m_cancelled.store(1, std::memory_order_release);
    SetState(kRequestCancelled);
}

// Takes no reference: the pointer stays valid because requests leave the FIFO only under the
// serving lock, which the caller holds.
Request* QueueWorker::Front() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests.empty() ? nullptr : requests.front();
}

void QueueWorker::PopFront() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!requests.empty()) requests.pop_front();
}

bool QueueWorker::IsEmpty() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests.empty();
}

void QueueWorker::Signal() {
    {
        // Set under the mutex, or the worker could test woken, miss the notify and then sleep.
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    wake.notify_one();
}

void QueueWorker::WaitBeforeRetry(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return woken || stop.load(); });
    // The wake-up is left for WaitForWork, which takes the head again.
    if (!requests.empty()) woken = true;
}

// True does not promise a request: a left-over wake-up also ends the wait, and ServeOne then
// answers false. A wake-up taken while held is used up, which is why Resume signals again.
bool QueueWorker::WaitForWork() {
    std::unique_lock<std::mutex> lock(mutex);
    if (stop.load()) return false;
    if (!requests.empty() && hold.load() == 0) return true;
    // Only a wake-up taken while not held ends the wait.
    for (;;) {
        wake.wait(lock, [this] { return woken || stop.load(); });
        if (stop.load()) return false;
        woken = false;
        if (hold.load() == 0) return true;
    }
}

bool BasicQueue::Start(bool paused) {
    std::lock_guard<std::mutex> lock(m_control);
    Thread::ThreadRecord*& thread = m_worker.thread;
    if (thread && thread->state.load() == Thread::kStateFinished) {
        Thread::Join(thread);
        Thread::Release(thread);
        thread = nullptr;
    }
    if (!thread) {
        m_worker.stop.store(false);
        if (!Thread::Create(&BasicQueue::Run, this, &thread, "StreamingProcessThread", false, 0)) {
            thread = nullptr;
            return false;
        }
        // The thread's own reference goes when it ends; ours stays for the join.
    }
    m_worker.hold.store(paused ? 1 : 0);
    if (!paused) m_worker.Signal();
    return true;
}

// Must not be called on the worker thread, which it joins.
void BasicQueue::Stop() {
    std::lock_guard<std::mutex> lock(m_control);
    {
        std::lock_guard<std::mutex> fifo(m_worker.mutex);
        m_worker.stop.store(true);
    }
    m_worker.wake.notify_all();
    if (m_worker.thread) {
        Thread::Join(m_worker.thread);
        Thread::Release(m_worker.thread);
        m_worker.thread = nullptr;
    }
    std::deque<Request*> left;
    {
        // A drain on another thread finishes the head it serves first.
        std::lock_guard<std::mutex> serving(m_serving);
        std::lock_guard<std::mutex> fifo(m_worker.mutex);
        left.swap(m_worker.requests);
    }
    // Released outside both locks, since a last release deletes the request and may run its
    // completion callback.
    for (Request* request : left) request->Release();
}

void BasicQueue::Enqueue(Request* request) {
    // The queue's reference comes before the push; once pushed, the request may be served and
    // released at once.
    request->AddRef();
    {
        std::lock_guard<std::mutex> lock(m_worker.mutex);
        m_worker.requests.push_back(request);
    }
    if (m_worker.hold.load() == 0) m_worker.Signal();
}

void BasicQueue::Resume() {
    m_worker.hold.store(0);
    m_worker.Signal();
}

// Works while the queue is paused too, as hold is not looked at. Requests added during the drain
// are served as well.
void BasicQueue::Drain() {
    Served served = Served::kProgress;
    while (ServeOne(true, &served)) {}
}

std::int32_t BasicQueue::Run(void* argument) {
    auto* queue = static_cast<BasicQueue*>(argument);
    QueueWorker& worker = queue->m_worker;
    while (!worker.stop.load()) {
        if (!worker.WaitForWork()) continue;
        // Starts as kProgress so that an empty FIFO is not taken for a stuck head.
        Served served = Served::kProgress;
        while (!worker.stop.load() && worker.hold.load() == 0 && queue->ServeOne(false, &served) &&
               served == Served::kProgress) {}
        if (served == Served::kStuck) worker.WaitBeforeRetry(kRetryPauseMs);
    }
    return 0;
}

bool BasicQueue::ServeOne(bool draining, Served* served) {
    std::lock_guard<std::mutex> lock(m_serving);
    if (m_worker.IsEmpty()) return false;
    *served = ServeHead(draining);
    return true;
}

BasicQueue::Served BasicQueue::ServeHead(bool draining) {
    Request* head = m_worker.Front();
    if (head->Cancelled()) {
        m_worker.PopFront();
        head->Release();
        return Served::kProgress;
    }
    switch (m_server->ServeRequest(head)) {
        case IRequestServer::kServed:
            m_worker.PopFront();
            // With one part pending this answers 0 and the request ends here. With two it answers
            // 1, and neither state nor event is touched while the other part is open.
            if (head->FinishPart() <= 0) {
                if (m_server->IsAvailable(*head)) head->SetState(kRequestLocal);
                else head->SignalDone();
            }
            head->Release();
            return Served::kProgress;
        case IRequestServer::kContinue: return Served::kProgress;
        default:
            head->SetState(kRequestUnserved);
            if (draining || head->Callback()) {
                // A drain must end and an asynchronous caller has no waiter
                // to give up: either completes unserved now.
                m_worker.PopFront();
                head->Release();
                return Served::kProgress;
            }
            // Served again until its waiter gives up, but not in a busy
            // loop: the next try waits for new work, a stop or the pause.
            return Served::kStuck;
    }
}

}  // namespace Tarnwell::Streaming
