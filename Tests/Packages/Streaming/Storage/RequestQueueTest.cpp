/*
 * Runs a BasicQueue against fake servers that note the offset of each request they are handed,
 * covering the queue's own worker, pausing, and Drain, which serves on the calling thread.
 * Requests are created with new and shared with the queue, so each test waits for them, checks
 * their state and then releases its own reference. A gated server can hold one request in the
 * middle of being served, which lets a test look at the queue at a known moment. The last two
 * tests check completion callbacks without a queue.
 */
#include "Source/Packages/Streaming/Storage/RequestQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Source/Packages/Streaming/Transport/TransportCallbacks.h"
#include "Support/TestSupport.h"

namespace {

using namespace Tarnwell::Streaming;

// Serves by offset: offset 666 can never be served, everything else at once.
class Server : public IRequestServer {
public:
    int ServeRequest(Request* request) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Noted before the outcome is chosen, so refused attempts appear in served as well.
        served.push_back(request->offset);
        return request->offset == 666 ? kCannotServe : kServed;
    }
    bool IsAvailable(const Request&) override { return true; }

    // Guards served, which may be appended to on the worker or a draining thread while the test
    // calls Count.
    std::mutex mutex;
    std::vector<std::int64_t> served;
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return served.size();
    }
};

class CountingCallback : public CompletionCallback {
public:
    explicit CountingCallback(std::atomic<int>* completed) : m_completed(completed) {}
    // Deletes itself, so it must come from new; the counter belongs to the test and can be read
    // afterwards.
    void OnCompletion() override {
        ++*m_completed;
        delete this;
    }

private:
    std::atomic<int>* m_completed;
};

// The caller keeps a reference to each returned request and must release it, as
// ExpectLocalAndRelease does.
std::vector<Request*> EnqueueAll(BasicQueue* queue, std::initializer_list<std::int64_t> offsets) {
    std::vector<Request*> requests;
    for (std::int64_t offset : offsets) {
        requests.push_back(new Request(1, offset, 5, kRequestQueued));
        queue->Enqueue(requests.back());
    }
    return requests;
}

void ExpectLocalAndRelease(const std::vector<Request*>& requests) {
    for (Request* request : requests) {
        // The state is checked after the wait, since before it the request may still be queued.
        request->WaitDone();
        EXPECT_EQ(request->State(), kRequestLocal) << request->offset;
        request->Release();
    }
}

TEST(RequestQueue, ServesInOrderAndTakesNothingWhilePaused) {
    Server server;
    BasicQueue queue(&server);
    ASSERT_TRUE(queue.Start(true));
    std::vector<Request*> requests = EnqueueAll(&queue, {10, 20, 30});
    // Nothing signals that a queue stays idle, so it gets 150 ms in which a wrong serve would
    // show.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(server.Count(), 0u);
    queue.Resume();
    ExpectLocalAndRelease(requests);
    EXPECT_EQ(server.served, (std::vector<std::int64_t>{10, 20, 30}));
    // Paused while running: what comes meanwhile waits for the resume.
    queue.Pause();
    requests = EnqueueAll(&queue, {40});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Still the three from the first round: 40 is queued but not taken.
    EXPECT_EQ(server.Count(), 3u);
    queue.Resume();
    ExpectLocalAndRelease(requests);
    EXPECT_EQ(server.Count(), 4u);
}

// Holds the request at offset 20 inside its serving until opened.
class GatedServer : public Server {
public:
    int ServeRequest(Request* request) override {
        {
            // The block ends before the base class is called, so gateMutex is not held while the
            // other mutex is taken.
            std::unique_lock<std::mutex> lock(gateMutex);
            threads.push_back(std::this_thread::get_id());
            if (request->offset == 20) {
                ++entered;
                changed.notify_all();
                // Waiting gives up gateMutex, without which AwaitEntered and Open could not get
                // in.
                changed.wait(lock, [this] { return open; });
            }
        }
        return Server::ServeRequest(request);
    }
    void AwaitEntered() {
        std::unique_lock<std::mutex> lock(gateMutex);
        changed.wait(lock, [this] { return entered > 0; });
    }
    // The gate stays open for good, so a second serving of offset 20 would not block but would
    // raise entered to 2.
    void Open() {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        changed.notify_all();
    }

    std::mutex gateMutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
    std::vector<std::thread::id> threads;
};

TEST(RequestQueue, ADrainServesOnTheCallerAndReturnsOnlyWhenTheQueueIsEmpty) {
    GatedServer server;
    BasicQueue queue(&server);
    // The worker is paused, which leaves the drain as the one place where requests can be served.
    ASSERT_TRUE(queue.Start(true));
    const std::vector<Request*> requests = EnqueueAll(&queue, {10, 20, 30});
    std::atomic<bool> drained{false};
    std::thread::id drainer;
    std::thread thread([&] {
        drainer = std::this_thread::get_id();
        queue.Drain();
        drained = true;
    });
    server.AwaitEntered();
    EXPECT_FALSE(drained.load());
    // 10 is done, while 20 waits at the gate, ahead of the base class that would note it.
    EXPECT_EQ(server.Count(), 1u);
    server.Open();
    thread.join();
    EXPECT_TRUE(drained.load());
    ExpectLocalAndRelease(requests);
    EXPECT_EQ(server.served, (std::vector<std::int64_t>{10, 20, 30}));
    // The paused worker took nothing: every request was served by the drain.
    for (std::thread::id id : server.threads) EXPECT_EQ(id, drainer);
}

TEST(RequestQueue, ADrainBesideTheWorkerServesEachRequestOnce) {
    GatedServer server;
    BasicQueue queue(&server);
    ASSERT_TRUE(queue.Start(false));
    const std::vector<Request*> requests = EnqueueAll(&queue, {10, 20, 30, 40});
    // 10 has been served by now, and 20 is held by the worker.
    server.AwaitEntered();  // the worker is inside the head
    std::thread thread([&] { queue.Drain(); });
    // Gives the drain time to meet the request the worker is still serving, the moment at which it
    // could be served twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Open();
    thread.join();
    ExpectLocalAndRelease(requests);
    EXPECT_EQ(server.served, (std::vector<std::int64_t>{10, 20, 30, 40}));
    // 20 reached the gate once, so the drain did not serve it again.
    EXPECT_EQ(server.entered, 1);
}

TEST(RequestQueue, ADrainTakesOutARequestThatCannotBeServed) {
    Server server;
    BasicQueue queue(&server);
    ASSERT_TRUE(queue.Start(true));
    Request* stuck = new Request(1, 666, 5, kRequestQueued);
    queue.Enqueue(stuck);
    const std::vector<Request*> after = EnqueueAll(&queue, {7});
    queue.Drain();
    // No wait is needed: Drain has returned, so the refusal has already happened.
    EXPECT_EQ(stuck->State(), kRequestUnserved);
    ExpectLocalAndRelease(after);
    // 666 is tried once and 7 follows, whereas the running worker in the next test tries it again.
    EXPECT_EQ(server.served, (std::vector<std::int64_t>{666, 7}));
    stuck->Release();
}

TEST(RequestQueue, AnUnservableRequestIsRetriedUntilItsWaiterCancels) {
    Server server;
    BasicQueue queue(&server);
    ASSERT_TRUE(queue.Start(false));
    Request* stuck = new Request(1, 666, 5, kRequestQueued);
    queue.Enqueue(stuck);
    stuck->WaitDone();
    EXPECT_EQ(stuck->State(), kRequestUnserved);
    // The stuck request is alone in the queue, so a second attempt must be a retry of it.
    ASSERT_TRUE(TestSupport::Eventually([&] { return server.Count() >= 2; }));
    stuck->Cancel();
    Request* next = new Request(1, 7, 5, kRequestQueued);
    queue.Enqueue(next);
    next->WaitDone();
    // Being served shows that the cancelled request no longer holds up the queue.
    EXPECT_EQ(next->State(), kRequestLocal);
    next->Release();
    stuck->Release();
}

TEST(RequestQueue, TheCallbackCompletesOnceEveryHolderLetGo) {
    std::atomic<int> completed{0};
    auto* callback = new CountingCallback(&completed);
    Request* request = new Request(1, 0, 5, kRequestQueued);
    request->SetCompletionCallback(callback);
    callback->Release();  // the creator's reference
    EXPECT_EQ(completed.load(), 0);
    // The request holds the last reference, which also keeps this read of the callback valid.
    EXPECT_EQ(callback->attached.load(), 1);
    request->SetCompletionCallback(nullptr);
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(request->Callback(), nullptr);
    // The creator's reference plus the new one, hence two releases.
    EXPECT_EQ(request->AddRefAndPending(), 2);
    request->Release();
    request->Release();
}

TEST(TransportHttpCallback, KeepsOnlyTheRangeAndCountsACutPieceAsSuccess) {
    std::string body;
    Tarnwell::Streaming::Transport::TransportHttpCallback callback(100, &body);
    callback.SetRange(0, 99);
    const std::string piece(150, 'p');
    // Range ends are inclusive: 0 to 99 takes 100 of the 150 bytes, and the rest is cut without
    // reporting an error.
    EXPECT_TRUE(callback.OnData(piece.data(), std::uint32_t(piece.size())));
    EXPECT_EQ(body.size(), 100u);
    EXPECT_TRUE(callback.IsCancelled());
    callback.OnComplete(Tarnwell::URL::Cancelled);
    EXPECT_TRUE(callback.Succeeded());
    callback.SetRange(0, 9);
    callback.OnComplete(Tarnwell::URL::NotFound);
    EXPECT_FALSE(callback.Succeeded());
}

}  // namespace
