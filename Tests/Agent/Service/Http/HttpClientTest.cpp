#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "Agent/Service/Http/HttpClient.h"
#include "Agent/Service/LocalHttpServer.h"
#include "Support/TestSupport.h"

namespace {

using TestSupport::ReadText;

using TestResources::LocalHttpServer;
using TestResources::ScriptedReply;

std::string Body(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
    return body;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

class HttpClientTest : public ::testing::Test {
protected:
    TestSupport::IsolatedHome home;
};

TEST_F(HttpClientTest, MemoryTargetHoldsExactlyTheBody) {
    const std::string body = Body(100000);
    LocalHttpServer server({{200, body}});
    Agent::MemoryStreamTarget target;
    uint64_t bytes = 0;
    int64_t rate = -1;
    ASSERT_TRUE(Agent::TimedDownloadToMemory(server.Url().c_str(), target, bytes, rate));
    EXPECT_EQ(bytes, body.size());
    EXPECT_EQ(target.Size(), static_cast<int64_t>(body.size()));  // not the memory base's 32 KiB
    EXPECT_GT(rate, 0);
    std::string back(body.size(), '\0');
    uint32_t read = 0;
    ASSERT_TRUE(target.Rewind());
    ASSERT_TRUE(target.Read(&back[0], static_cast<uint32_t>(back.size()), &read));
    EXPECT_EQ(read, body.size());
    EXPECT_EQ(back, body);
}

TEST_F(HttpClientTest, SmallBodyGivesASmallTarget) {
    LocalHttpServer server({{200, "tiny"}});
    Agent::MemoryStreamTarget target;
    uint64_t bytes = 0;
    ASSERT_TRUE(Agent::DownloadToMemory(server.Url().c_str(), target, bytes));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(target.Size(), 4);
}

TEST_F(HttpClientTest, FileDownloadMakesItsFoldersAndAnEmptyBodyNoFile) {
    const std::string body = Body(70000);
    LocalHttpServer server({{200, body}});
    std::string path = home.Dir().Path() + "/a/b/file.bin";
    uint64_t bytes = 0;
    int64_t rate = 0;
    ASSERT_TRUE(Agent::TimedDownloadToFile({server.Url()}, path.c_str(), bytes, rate));
    EXPECT_EQ(bytes, body.size());
    EXPECT_EQ(ReadText(path), body);

    LocalHttpServer empty({{200, ""}});
    std::string none = home.Dir().Path() + "/none.bin";
    EXPECT_TRUE(Agent::DownloadToFile({empty.Url()}, none.c_str(), bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(Exists(none));
}

TEST_F(HttpClientTest, NotFoundFailsEveryHelper) {
    LocalHttpServer server({{404, "missing"}});
    Agent::MemoryStreamTarget target;
    uint64_t bytes = 0;
    int64_t rate = -1;
    EXPECT_FALSE(Agent::DownloadToMemory(server.Url().c_str(), target, bytes));
    EXPECT_FALSE(Agent::TimedDownloadToMemory(server.Url().c_str(), target, bytes, rate));
    EXPECT_GE(rate, 0);  // a rate is reported even for a failure
    Agent::HttpDownloadCallback request(server.Url());
    std::vector<uint8_t> buffer;
    uint64_t length = 7;
    EXPECT_FALSE(Agent::DownloadToBuffer(request, buffer, length));
    EXPECT_EQ(length, 0u);
    std::string text;
    EXPECT_FALSE(Agent::FetchText(request, text));
}

TEST_F(HttpClientTest, NotFoundFailsTheFileDownloadAndMakesNoFile) {
    LocalHttpServer server({{404, "missing"}});
    std::string path = home.Dir().Path() + "/f";
    EXPECT_FALSE(Agent::DownloadUrlToFile({server.Url()}, path.c_str()));
    EXPECT_FALSE(Exists(path));
}

TEST_F(HttpClientTest, DownloadToBufferRetriesATimeOutWithTwiceTheTime) {
    // The first answer never comes in time (the server holds it until it
    // stops); the second comes later than the first time-out but well
    // within twice of it, with room for a loaded machine on both sides.
    LocalHttpServer server({{200, "late", 600000}, {200, "in time", 2500}});
    Agent::HttpDownloadCallback request(server.Url());
    request.timeoutMs = 2000;
    std::vector<uint8_t> buffer(2, 'x');
    uint64_t length = 0;
    // As in the Agent, off the main thread: the download runs on the loader
    // thread and a time-out is reported as such.
    bool ok = false;
    std::thread task([&] { ok = Agent::DownloadToBuffer(request, buffer, length); });
    task.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_EQ(request.timeoutMs, 4000u);
    ASSERT_EQ(length, 7u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), "in time");
}

TEST_F(HttpClientTest, FetchTextTriesAgainUntilA2xx) {
    LocalHttpServer server({{500, "no"}, {503, "no"}, {200, "{\"ok\":1}"}});
    Agent::HttpDownloadCallback request(server.Url());
    std::string text;
    ASSERT_TRUE(Agent::FetchText(request, text));
    EXPECT_EQ(text, "{\"ok\":1}");
    EXPECT_EQ(server.Requests(), 3);

    LocalHttpServer failing({{500, "no"}});
    Agent::HttpDownloadCallback again(failing.Url());
    EXPECT_FALSE(Agent::FetchTextInPlace(again));
    EXPECT_EQ(failing.Requests(), 3);
}

class CancelledRequest : public Agent::HttpDownloadCallback {
public:
    using HttpDownloadCallback::HttpDownloadCallback;
    bool IsCancelled() override { return true; }
};

TEST_F(HttpClientTest, CancelledFetchMakesNoRequest) {
    LocalHttpServer server({{200, "x"}});
    CancelledRequest request(server.Url());
    std::string text;
    EXPECT_FALSE(Agent::FetchText(request, text));
    EXPECT_EQ(server.Requests(), 0);
}

}  // namespace
