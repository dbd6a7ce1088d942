/*
 * Runs the HTTP client's fetch and download helpers against local servers that answer from a
 * scripted list of replies. The tests check what reaches the caller (text, a file on disk, a byte
 * count) and, through the server's request counter, how often the client tried. Files go below the
 * isolated home's folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Agent/Service/Http/HttpClient.h"
#include "Agent/Service/LocalHttpServer.h"
#include "Support/TestSupport.h"

namespace {

using TestSupport::ReadText;

using TestResources::LocalHttpServer;
using TestResources::ScriptedReply;

std::string Body(size_t size) {
    std::string body(size, '\0');
    // Steps of 7 through 26 letters visit every letter before repeating (a, h, o, v, c, ...), so a
    // lost or shifted piece changes the text unless its length is a multiple of 26.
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
    // An empty body counts as success. The variable still holds 70000 from the first download, so
    // the zero below proves that the call sets it.
    EXPECT_TRUE(Agent::DownloadToFile({empty.Url()}, none.c_str(), bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(Exists(none));
}

TEST_F(HttpClientTest, NotFoundFailsTheTextFetch) {
    LocalHttpServer server({{404, "missing"}});
    Agent::HttpDownloadCallback request(server.Url());
    std::string text;
    EXPECT_FALSE(Agent::FetchText(request, text));
}

TEST_F(HttpClientTest, NotFoundFailsTheFileDownloadAndMakesNoFile) {
    LocalHttpServer server({{404, "missing"}});
    std::string path = home.Dir().Path() + "/f";
    EXPECT_FALSE(Agent::DownloadUrlToFile({server.Url()}, path.c_str()));
    EXPECT_FALSE(Exists(path));
}

TEST_F(HttpClientTest, FetchTextTriesAgainUntilA2xx) {
    LocalHttpServer server({{500, "no"}, {503, "no"}, {200, "{\"ok\":1}"}});
    Agent::HttpDownloadCallback request(server.Url());
    std::string text;
    ASSERT_TRUE(Agent::FetchText(request, text));
    EXPECT_EQ(text, "{\"ok\":1}");
    EXPECT_EQ(server.Requests(), 3);

    // The single scripted reply serves every try, and the count of 3 shows where the client gives
    // up.
    LocalHttpServer failing({{500, "no"}});
    Agent::HttpDownloadCallback again(failing.Url());
    EXPECT_FALSE(Agent::FetchText(again, text));
    EXPECT_EQ(failing.Requests(), 3);
}

class CancelledRequest : public Agent::HttpDownloadCallback {
public:
    using HttpDownloadCallback::HttpDownloadCallback;
    // Cancelled from the start, so the fetch has to ask before its first request and not only
    // between tries.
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
