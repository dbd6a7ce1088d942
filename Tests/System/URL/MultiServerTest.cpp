#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RecordingCallback.h"
#include "Source/System/URL/MultiServerCallback.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/URL/MultiServer.h"
#include "TestHttpServer.h"

using namespace Tarnwell;

namespace {

class MultiServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { m_server = new TestHttpServer; }
    static void TearDownTestSuite() { delete m_server; }
    void SetUp() override { ASSERT_GT(m_server->Port(), 0) << "test HTTP server did not start"; }

    static std::string Url(const std::string& path) { return m_server->Url(path); }
    // What the test server answers for a path, fetched synchronously.
    static std::string Fetch(const std::string& path) {
        RecordingCallback callback;
        callback.synchronous = true;
        (void)URL::Download(Url(path).c_str(), &callback);  // the callback holds the outcome the test reads
        return callback.body;
    }
    // A counter of the test server.
    static int Counter(const char* which, const std::string& path) {
        return std::atoi(Fetch(std::string("/") + which + "?path=" + path).c_str());
    }
    static TestHttpServer* m_server;
};
TestHttpServer* MultiServerTest::m_server = nullptr;

int DownloadListFromWorker(const std::vector<std::string>& urls, RecordingCallback* callback) {
    bool ok = false;
    std::thread([&] { ok = URL::DownloadFromServers(urls, callback); }).join();
    return ok ? callback->WaitResult() : -1;
}

TEST_F(MultiServerTest, SilentFirstServerHandsOverAndItsLateBytesNeverArrive) {
    // The first server answers only when the test lets it: a download that
    // waited for it would not end before that.
    RecordingCallback callback;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DownloadListFromWorker({Url("/hold?key=first&body=first"), Url("/bytes")}, &callback), URL::Success);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(95));
    EXPECT_EQ(Counter("sent", "/hold"), 0) << "the second server waited for the first";
    EXPECT_EQ(callback.body.size(), 200000u);

    // Let the first server send its late answer, then give the loader time
    // to take it in: none of it may reach the callback.
    ASSERT_EQ(Fetch("/release?key=first"), "released");
    ASSERT_TRUE(TestSupport::Eventually([&] { return Counter("sent", "/hold") >= 1; }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(callback.body.find("first"), std::string::npos);
    EXPECT_EQ(callback.results, std::vector<int>{URL::Success});
    EXPECT_EQ(callback.statuses, std::vector<int>{200});
}

TEST_F(MultiServerTest, FastFailureEndsTheList) {
    // "Fast" means within the first server's short turn, which a loaded
    // machine can miss: a try whose answer came too late was handed over
    // whole (the caller heard nothing of the 404), and only then is it
    // tried again. A 404 that reached the caller must end the list.
    bool inTime = false;
    for (int attempt = 0; attempt < 10 && !inTime; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        int before = Counter("hits", "/bytes");
        RecordingCallback callback;
        int result = DownloadListFromWorker({Url("/status/404"), Url("/bytes")}, &callback);
        inTime = callback.statuses.empty() || callback.statuses.front() != 200;
        if (!inTime) {
            EXPECT_EQ(result, URL::Success);
            EXPECT_EQ(callback.statuses, std::vector<int>{200});
            continue;
        }
        EXPECT_EQ(result, URL::NotFound);
        EXPECT_EQ(callback.statuses, std::vector<int>{404});
        EXPECT_EQ(callback.results.size(), 1u);
        EXPECT_EQ(Counter("hits", "/bytes"), before) << "the second server was asked";
    }
    EXPECT_TRUE(inTime) << "the first server never answered within its turn";
}

TEST_F(MultiServerTest, LastServerHasNoTimeLimit) {
    RecordingCallback single;
    EXPECT_EQ(DownloadListFromWorker({Url("/slow?ms=300&body=only")}, &single), URL::Success);
    EXPECT_EQ(single.body, "only");

    RecordingCallback pair;
    EXPECT_EQ(DownloadListFromWorker({Url("/silent"), Url("/slow?ms=300&body=second")}, &pair), URL::Success);
    EXPECT_EQ(pair.body, "second");
}

TEST_F(MultiServerTest, ListThatCannotStartMovesOnAndMainThreadDecidesOnTheFirst) {
    RecordingCallback skipped;
    EXPECT_EQ(DownloadListFromWorker({"no url at all", Url("/bytes")}, &skipped), URL::Success);
    EXPECT_EQ(skipped.body.size(), 200000u);

    // On the main thread every try is synchronous, so the first one decides.
    RecordingCallback onMain;
    EXPECT_FALSE(URL::DownloadFromServers({Url("/status/404"), Url("/bytes")}, &onMain));
    EXPECT_EQ(onMain.results, std::vector<int>{URL::NotFound});
    EXPECT_FALSE(URL::DownloadFromServers({}, &onMain));
}

// A try whose server answers just as its turn ends: either it keeps the
// caller, or it was handed over and nothing of it reaches the caller.
TEST(MultiServerCallbackTest, AnswerAndHandOverExcludeEachOther) {
    RecordingCallback kept;
    auto* answered = new URL::MultiServerCallback(&kept);
    answered->OnStatusCode(404);
    EXPECT_TRUE(answered->WaitAnswered(0));
    EXPECT_FALSE(answered->Deactivate());
    EXPECT_TRUE(answered->IsActive());
    answered->OnComplete(URL::NotFound);  // drops the download's reference
    answered->Release();
    EXPECT_EQ(kept.statuses, std::vector<int>{404});
    EXPECT_EQ(kept.results, std::vector<int>{URL::NotFound});

    RecordingCallback left;
    auto* late = new URL::MultiServerCallback(&left);
    EXPECT_TRUE(late->Deactivate());
    EXPECT_TRUE(late->Deactivate());  // stays handed over
    late->OnStatusCode(200);
    late->OnContentLength(1);
    late->OnResponseStarted();
    EXPECT_FALSE(late->OnData("x", 1));
    late->OnComplete(URL::Success);
    late->Release();
    EXPECT_TRUE(left.statuses.empty());
    EXPECT_EQ(left.contentLength, -1);
    EXPECT_EQ(left.responseStarted, 0);
    EXPECT_TRUE(left.body.empty());
    EXPECT_TRUE(left.results.empty());
}

}  // namespace
