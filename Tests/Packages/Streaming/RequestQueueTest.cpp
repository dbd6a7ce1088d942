/*
 * Runs a BasicQueue against a fake server that notes the offset of each request it is handed, so
 * that order and repeats can be read back. The queue tests create requests with new, enqueue them,
 * wait with WaitDone, check the state and then give up their own reference with Release. Two more
 * tests need no queue: one follows the references to a completion callback, the other hands a
 * transport callback more bytes than its range holds.
 */
#include "Source/Packages/Streaming/RequestQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Source/Packages/Streaming/TransportCallbacks.h"
#include "Support/TestSupport.h"

namespace {

using namespace Tarnwell::Streaming;

// Serves by offset: offset 666 can never be served, everything else at once.
class Server : public IRequestServer {
public:
    int ServeRequest(Request* request) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Noted before the outcome is chosen, so a refused attempt counts too; the retry test
        // waits for 666 to turn up twice.
        served.push_back(request->offset);
        return request->offset == 666 ? kCannotServe : kServed;
    }
    bool IsAvailable(const Request&) override { return true; }

    // Guards served, which grows on the queue's side while a test polls Count.
    std::mutex mutex;
    std::vector<std::int64_t> served;
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return served.size();
    }
};

class CountingCallback : public CompletionCallback {
public:
    explicit CountingCallback(std::atomic<int>* completed) : completed_(completed) {}
    // Deletes itself, so it must come from new; the counter belongs to the test and outlives it.
    void OnCompletion() override {
        ++*completed_;
        delete this;
    }

private:
    std::atomic<int>* completed_;
};

TEST(RequestQueue, ServesInOrderAndTakesNothingWhilePaused) {
    Server server;
    BasicQueue queue(&server);
    // Started paused, so that the three requests are queued before the first can be taken.
    ASSERT_TRUE(queue.Start(true));
    std::vector<Request*> requests;
    for (std::int64_t offset : {10, 20, 30}) {
        requests.push_back(new Request(1, offset, 5, kRequestQueued));
        queue.Enqueue(requests.back());
    }
    // No signal tells that a queue stays idle, so it gets 150 ms in which a wrong serve would
    // show.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(server.Count(), 0u);
    queue.Resume();
    for (Request* request : requests) {
        request->WaitDone();
        EXPECT_EQ(request->State(), kRequestLocal);
        request->Release();
    }
    EXPECT_EQ(server.served, (std::vector<std::int64_t>{10, 20, 30}));
}

TEST(RequestQueue, AnUnservableRequestIsRetriedUntilItsWaiterCancels) {
    Server server;
    BasicQueue queue(&server);
    ASSERT_TRUE(queue.Start(false));
    Request* stuck = new Request(1, 666, 5, kRequestQueued);
    queue.Enqueue(stuck);
    // The wait ends on the first refusal although the request stays queued for another try.
    stuck->WaitDone();
    EXPECT_EQ(stuck->State(), kRequestUnserved);
    // Nothing else is queued yet, so a count of two means that the same request was tried again.
    ASSERT_TRUE(TestSupport::Eventually([&] { return server.Count() >= 2; }));
    stuck->Cancel();
    Request* next = new Request(1, 7, 5, kRequestQueued);
    queue.Enqueue(next);
    next->WaitDone();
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
    // The request now holds the one reference left, which is also what keeps this read of the
    // callback valid.
    EXPECT_EQ(callback->attached.load(), 1);
    request->SetCompletionCallback(nullptr);
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(request->Callback(), nullptr);
    // The creator's reference and the one just added make 2, hence the two releases.
    EXPECT_EQ(request->AddRefAndPending(), 2);
    request->Release();
    request->Release();
}

TEST(TransportHttpCallback, KeepsOnlyTheRangeAndCountsACutPieceAsSuccess) {
    std::string body;
    Tarnwell::Streaming::Transport::TransportHttpCallback callback(100, &body);
    callback.SetRange(0, 99);
    const std::string piece(150, 'p');
    // Both ends of the range count, so 0 to 99 keeps 100 of the 150 bytes; the call still returns
    // true and marks the transfer cancelled.
    EXPECT_TRUE(callback.OnData(piece.data(), std::uint32_t(piece.size())));
    EXPECT_EQ(body.size(), 100u);
    EXPECT_TRUE(callback.IsCancelled());
    callback.OnComplete(Tarnwell::URL::Cancelled);
    EXPECT_TRUE(callback.Succeeded());
    // A new range on the same callback must not inherit the earlier success.
    callback.SetRange(0, 9);
    callback.OnComplete(Tarnwell::URL::NotFound);
    EXPECT_FALSE(callback.Succeeded());
}

}  // namespace
