/*
 * Downloads from a local test server and checks what a RecordingCallback was asked and told. The
 * callback both configures a request, through the fields a test sets, and collects the statuses,
 * body and completion codes that come back. DownloadFromWorker returns the completion code, and
 * many tests run it in synchronous and asynchronous mode, which must agree. The server's paths
 * select its behaviour, such as echoing the request, staying silent or redirecting. The last tests
 * and the escaping test call their functions directly, without a server.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "RecordingCallback.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/URL/URL.h"
#include "TestHttpServer.h"

using namespace Tarnwell;

namespace {

// One server is shared by all tests of the suite, while the environment members are built anew for
// each test, before SetUp, and put back after it.
class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { m_server = new TestHttpServer; }
    static void TearDownTestSuite() { delete m_server; }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server without a port.
    void SetUp() override { ASSERT_GT(m_server->Port(), 0) << "test HTTP server did not start"; }

    // The host can be replaced to reach the same server under another name, which the redirect
    // test needs.
    static std::string Url(const std::string& path, const char* host = "127.0.0.1") {
        return m_server->Url(path, host);
    }
    static TestHttpServer* m_server;

    // A proxy from the machine's environment would take the names that are
    // not loopback (and so the results) elsewhere.
    TestSupport::ScopedEnv m_httpProxy{"http_proxy", nullptr};
    TestSupport::ScopedEnv m_httpsProxy{"https_proxy", nullptr};
    TestSupport::ScopedEnv m_httpsProxyUpper{"HTTPS_PROXY", nullptr};
    TestSupport::ScopedEnv m_allProxy{"all_proxy", nullptr};
    TestSupport::ScopedEnv m_allProxyUpper{"ALL_PROXY", nullptr};
};
TestHttpServer* DownloadTest::m_server = nullptr;

// Fetches a URL with the curl program as an independent reference. The single quotes keep the
// shell from interpreting characters such as ? and &, so the URL itself must contain no single
// quote. A failed command gives a marker text that cannot pass for a body.
std::string CurlFetch(const std::string& url) {
    TestSupport::TempDir dir;
    std::string out = dir / "curl.out";
    std::string command = "/usr/bin/curl -s --noproxy '*' -o '" + out + "' '" + url + "'";
    if (std::system(command.c_str()) != 0) return "<curl failed>";
    return TestSupport::ReadText(out);
}

TEST_F(DownloadTest, BodyEqualsWhatCurlFetchesInBothModes) {
    std::string expected = CurlFetch(Url("/bytes"));
    // Checks the reference first: if curl failed, comparing bodies below would mean nothing.
    ASSERT_EQ(expected.size(), 200000u);
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        RecordingCallback callback;
        callback.synchronous = synchronous;
        EXPECT_EQ(DownloadFromWorker(Url("/bytes"), &callback), URL::Success);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print two bodies of 200000
        // bytes.
        EXPECT_TRUE(callback.body == expected);
        EXPECT_EQ(callback.statuses, std::vector<int>{200});
        EXPECT_EQ(callback.responseStarted, 1);
        EXPECT_EQ(callback.contentLength, 200000);
        EXPECT_EQ(callback.lastModified, "Sat, 01 Jan 2000 00:00:00 GMT");
        // Completion must be reported exactly once, whichever mode is used.
        EXPECT_EQ(callback.results.size(), 1u);
    }
}

TEST_F(DownloadTest, AsynchronousNotificationsArriveOnTheLoaderThread) {
    RecordingCallback callback;
    std::thread::id caller;
    // The download has to start on a thread other than the main one, since a download from the
    // main thread runs synchronously. Joining first also makes caller readable here.
    std::thread([&] {
        caller = std::this_thread::get_id();
        EXPECT_TRUE(URL::Download(Url("/status/404").c_str(), &callback));
    }).join();
    // The callback is a local that the loader thread still uses, so the test must wait for the
    // result before leaving.
    EXPECT_EQ(callback.WaitResult(), URL::NotFound);
    EXPECT_NE(callback.completionThread, caller);
    EXPECT_NE(callback.completionThread, std::this_thread::get_id());
}

TEST_F(DownloadTest, MainThreadDownloadsRunSynchronously) {
    RecordingCallback callback;
    EXPECT_TRUE(URL::Download(Url("/bytes").c_str(), &callback));
    // Checked without any wait: the completion must already be there when Download returns.
    ASSERT_EQ(callback.results, std::vector<int>{URL::Success});
    EXPECT_EQ(callback.completionThread, std::this_thread::get_id());
}

struct RequestCase {
    const char* name;
    // A plain function pointer, so the table's lambdas capture nothing and act only on the
    // callback they are given.
    void (*setUp)(RecordingCallback*);
    const char* expectedLine;  // must appear in the echoed request
    const char* absentText;    // must not appear; null for none
};

// The /echo path returns the request as the response body, so each case sets fields on the
// callback and searches that body. Cases that expect a header to be missing look for "GET /echo"
// or "POST /echo" as well, which proves that the request was really echoed. An end of range left
// unset is sent as -1, which gives "bytes=0--1".
TEST_F(DownloadTest, RequestCarriesWhatTheQuestionSlotsAnswer) {
    static const RequestCase cases[] = {
        {"range",
         [](RecordingCallback* c) {
             c->rangeFirst = 5;
             c->rangeLast = 9;
         },
         "Range: bytes=5-9", nullptr},
        {"open range written unchanged", [](RecordingCallback* c) { c->rangeFirst = 0; }, "Range: bytes=0--1", nullptr},
        {"no range", [](RecordingCallback*) {}, "GET /echo", "Range:"},
        {"authorization", [](RecordingCallback* c) { c->authorization = "0123abcd"; }, "Authorization: 0123abcd",
         nullptr},
        {"empty authorization", [](RecordingCallback* c) { c->authorization = ""; }, "GET /echo", "Authorization"},
        {"cookie",
         [](RecordingCallback* c) {
             c->cookieName = "k";
             c->cookieValue = "v";
         },
         "Cookie: k=v", nullptr},
        {"if-modified-since", [](RecordingCallback* c) { c->ifModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT"; },
         "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT", nullptr},
        {"extra headers",
         [](RecordingCallback* c) {
             c->headers = {{"PID", "42"}, {"X-Two", "2"}};
         },
         "PID: 42\nX-Two: 2", nullptr},
        {"post body, default type, no expect", [](RecordingCallback* c) { c->postData = "{\"a\":1}"; }, "POST /echo",
         "Expect"},
        {"post content type",
         [](RecordingCallback* c) {
             c->postData = "x";
             c->contentType = "application/json";
         },
         "Content-type: application/json", nullptr},
        {"default content type", [](RecordingCallback* c) { c->postData = "x"; }, "Content-type: text/html", nullptr},
    };
    for (const RequestCase& test : cases) {
        SCOPED_TRACE(test.name);
        RecordingCallback callback;
        test.setUp(&callback);
        // Being an assertion, this ends the whole table at the first failed download, not just the
        // one case.
        ASSERT_EQ(DownloadFromWorker(Url("/echo"), &callback), URL::Success);
        EXPECT_NE(callback.body.find(test.expectedLine), std::string::npos) << callback.body;
        if (test.absentText) {
            EXPECT_EQ(callback.body.find(test.absentText), std::string::npos) << callback.body;
        }
    }
}

TEST_F(DownloadTest, PostBodyEndsWithLineBreak) {
    RecordingCallback callback;
    callback.postData = "payload";
    ASSERT_EQ(DownloadFromWorker(Url("/echo"), &callback), URL::Success);
    // The line break is part of the declared length: 7 bytes of "payload" plus 2 for CR and LF
    // make 9.
    EXPECT_NE(callback.body.find("Content-Length: 9"), std::string::npos);
    EXPECT_EQ(callback.body.substr(callback.body.size() - 9), "payload\r\n");
}

TEST_F(DownloadTest, HeadRequestWhenNoBodyIsWanted) {
    RecordingCallback callback;
    callback.wantsBody = false;
    EXPECT_STREQ(callback.GetMethod(), "HEAD");
    EXPECT_EQ(DownloadFromWorker(Url("/bytes"), &callback), URL::Success);
    EXPECT_TRUE(callback.body.empty());
    // The length comes from the response header, so it is known although no body was transferred.
    EXPECT_EQ(callback.contentLength, 200000);
    callback.postData = "x";
    // Post data takes precedence over wantsBody, which is still false here.
    EXPECT_STREQ(callback.GetMethod(), "POST");
}

TEST_F(DownloadTest, StatusCodesGiveTheirCompletionCodes) {
    // 304, 404, 403 and 400 have codes of their own, while 500 and 302 both end as Failed.
    const std::pair<int, int> cases[] = {
        {404, URL::NotFound},   {304, URL::NotModified}, {403, URL::Forbidden},
        {400, URL::BadRequest}, {500, URL::Failed},      {302, URL::Failed},
    };
    for (bool synchronous : {false, true}) {
        for (const auto& test : cases) {
            SCOPED_TRACE(std::to_string(test.first) + (synchronous ? " sync" : " async"));
            RecordingCallback callback;
            callback.synchronous = synchronous;
            EXPECT_EQ(DownloadFromWorker(Url("/status/" + std::to_string(test.first)), &callback), test.second);
            EXPECT_EQ(callback.statuses, std::vector<int>{test.first});
            // For these statuses the callback hears the status and the completion but no start of
            // a response, and no body bytes reach it.
            EXPECT_EQ(callback.responseStarted, 0);
            EXPECT_TRUE(callback.body.empty());
            EXPECT_EQ(callback.results.size(), 1u);
        }
    }
}

TEST_F(DownloadTest, SilentServerTimesOutInBothModes) {
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        RecordingCallback callback;
        callback.synchronous = synchronous;
        callback.timeoutMs = 300;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DownloadFromWorker(Url("/silent"), &callback), URL::TimedOut);
        auto elapsed = std::chrono::steady_clock::now() - start;
        // The lower bound shows that the timeout of 300 ms was really waited for and the
        // connection did not simply fail; 50 ms are left for timer inaccuracy.
        EXPECT_GE(elapsed, std::chrono::milliseconds(250));
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        // No response ever arrived, so no status may be reported, not even a substitute.
        EXPECT_TRUE(callback.statuses.empty());
    }
}

TEST_F(DownloadTest, ConnectionFailures) {
    // A label longer than 63 characters fails in the resolver itself, so no
    // query leaves the machine.
    std::string unresolvable = "http://" + std::string(70, 'a') + ".invalid/";
    RecordingCallback lookup;
    // A failed lookup has its own code, unlike the refused connection below, which is only Failed.
    EXPECT_EQ(DownloadFromWorker(unresolvable, &lookup), URL::HostNotFound);

    // Port 1 on the loopback: nothing listens there.
    RecordingCallback refused;
    EXPECT_EQ(DownloadFromWorker("http://127.0.0.1:1/", &refused), URL::Failed);

    RecordingCallback noURL;
    // Starts as true, so that the false below must have been written by the call.
    bool started = true;
    DownloadFromWorker("not a url", &noURL, &started);
    EXPECT_FALSE(started);
    // When a download is not started, the callback gets no completion, so a caller must look at
    // the returned flag instead of waiting.
    EXPECT_TRUE(noURL.results.empty());
}

TEST_F(DownloadTest, RangeIsHonouredOrIgnoredRangeFails) {
    std::string all = CurlFetch(Url("/bytes"));
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        RecordingCallback honoured;
        honoured.synchronous = synchronous;
        honoured.rangeFirst = 1000;
        honoured.rangeLast = 1999;
        // The query makes the server honour the range and answer 206; without it the same path
        // sends the whole file with 200.
        EXPECT_EQ(DownloadFromWorker(Url("/bytes?range=1"), &honoured), URL::Success);
        EXPECT_EQ(honoured.statuses, std::vector<int>{206});
        // Both ends of a range are inclusive, so 1000 to 1999 is 1000 bytes.
        EXPECT_TRUE(honoured.body == all.substr(1000, 1000));

        RecordingCallback ignored;
        ignored.synchronous = synchronous;
        ignored.rangeFirst = 1000;
        ignored.rangeLast = 1999;
        // The server sent the whole file from byte 0, which would be the wrong data for a caller
        // expecting byte 1000, so the download fails before any of it is delivered.
        EXPECT_EQ(DownloadFromWorker(Url("/bytes"), &ignored), URL::Failed);
        EXPECT_EQ(ignored.statuses, std::vector<int>{200});
        EXPECT_TRUE(ignored.body.empty());

        // A range from byte 0 is the file's start either way.
        RecordingCallback fromStart;
        fromStart.synchronous = synchronous;
        fromStart.rangeFirst = 0;
        fromStart.rangeLast = 199999;
        // The status is 200 here as well, but the data begins where the caller asked, so it is
        // accepted.
        EXPECT_EQ(DownloadFromWorker(Url("/bytes"), &fromStart), URL::Success);
        EXPECT_EQ(fromStart.body.size(), 200000u);
    }
}

TEST_F(DownloadTest, RejectedAndCancelledData) {
    RecordingCallback rejected;
    rejected.acceptData = false;
    // Refusing data has a completion code of its own, distinct from Failed and Cancelled.
    EXPECT_EQ(DownloadFromWorker(Url("/bytes"), &rejected), URL::DataRejected);
    EXPECT_EQ(rejected.results.size(), 1u);

    RecordingCallback cancelled;
    cancelled.cancelAfterData = true;  // accepted, but cancelled still wins
    EXPECT_EQ(DownloadFromWorker(Url("/bytes"), &cancelled), URL::Cancelled);
    // The body must stay incomplete, which shows that the transfer stopped at the cancellation and
    // did not run to its end first.
    EXPECT_LT(cancelled.body.size(), 200000u);

    RecordingCallback syncRejected;
    syncRejected.synchronous = true;
    syncRejected.acceptData = false;
    EXPECT_EQ(DownloadFromWorker(Url("/bytes"), &syncRejected), URL::DataRejected);
}

// Characters that structure a URL, such as ? = & and #, pass through, but a percent sign is
// escaped itself. Escaping is therefore not repeatable: "%20" becomes "%2520", so a URL should go
// through it once. Other bytes are handled singly, so the two UTF-8 bytes C3 A9 become "%C3%A9".
TEST(EscapeURLTest, EscapesWhatMayNotStandInAURL) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/a%20b", "http://h/a%2520b"},
        {"http://h/p?q=1&r=x#f", "http://h/p?q=1&r=x#f"},
        {"http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"http://h/\xc3\xa9\n", "http://h/%C3%A9%0A"},
    };
    for (const auto& test : cases) EXPECT_EQ(URL::EscapeURL(test.first), test.second) << test.first;
}

TEST_F(DownloadTest, EscapedPathReachesTheServer) {
    RecordingCallback callback;
    ASSERT_EQ(DownloadFromWorker(Url("/echo a?x=%20"), &callback), URL::Success);
    // Searching backwards from position 0 can match only there, so this tests that the body starts
    // with the text. The space and the percent sign arrive escaped although the caller passed them
    // raw.
    EXPECT_EQ(callback.body.rfind("GET /echo%20a?x=%2520\n", 0), 0u) << callback.body;
}

TEST_F(DownloadTest, RedirectsAreFollowedWithoutForwardingAuthorizationElsewhere) {
    // Same host: the header goes along.
    RecordingCallback sameHost;
    sameHost.authorization = "secret-token";
    EXPECT_EQ(DownloadFromWorker(Url("/redirect?to=" + Url("/echo")), &sameHost), URL::Success);
    EXPECT_NE(sameHost.body.find("Authorization: secret-token"), std::string::npos);
    // Only the final status is reported; the redirect on the way does not show up.
    EXPECT_EQ(sameHost.statuses, std::vector<int>{200});

    // "localhost" is another host name than 127.0.0.1.
    RecordingCallback otherHost;
    otherHost.authorization = "secret-token";
    EXPECT_EQ(DownloadFromWorker(Url("/redirect?to=" + Url("/echo", "localhost")), &otherHost), URL::Success);
    // Proves that the redirect reached the other host, without which the missing token below would
    // say nothing.
    EXPECT_NE(otherHost.body.find("GET /echo"), std::string::npos);
    EXPECT_EQ(otherHost.body.find("secret-token"), std::string::npos);

    // Redirects are bounded.
    RecordingCallback loop;
    EXPECT_EQ(DownloadFromWorker(Url("/loop"), &loop), URL::Failed);
    // When the limit is reached, the last redirect's own status is reported, once.
    EXPECT_EQ(loop.statuses, std::vector<int>{302});

    // Only http and https are followed.
    RecordingCallback file;
    EXPECT_EQ(DownloadFromWorker(Url("/redirect?to=file:///etc/passwd"), &file), URL::Failed);
    // Looks for text from the local file, in case the redirect was followed and its contents were
    // delivered.
    EXPECT_EQ(file.body.find("root:"), std::string::npos);
}

TEST_F(DownloadTest, CookiesAreKeptUnlessHandlingIsSwitchedOff) {
    RecordingCallback setter;
    // The cookie has to be set first. Each download has its own callback, so the value survives in
    // state shared between downloads.
    ASSERT_EQ(DownloadFromWorker(Url("/setcookie?v=kept1"), &setter), URL::Success);
    RecordingCallback sender;
    ASSERT_EQ(DownloadFromWorker(Url("/echo"), &sender), URL::Success);
    EXPECT_NE(sender.body.find("session=kept1"), std::string::npos) << sender.body;
    RecordingCallback without;
    // Switches off cookies for this request only; the stored one must not be sent even though the
    // request before carried it.
    without.noCookies = true;
    ASSERT_EQ(DownloadFromWorker(Url("/echo"), &without), URL::Success);
    EXPECT_EQ(without.body.find("session="), std::string::npos) << without.body;
}

// The proxy set here refuses every connection, so using it would fail.
TEST_F(DownloadTest, LoopbackNeverGoesThroughAProxy) {
    // These override the fixture's cleared variables for this test and end before the fixture
    // restores the originals.
    TestSupport::ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
    TestSupport::ScopedEnv allProxy("ALL_PROXY", "http://127.0.0.1:1");
    // Cleared so that the exemption for loopback must come from the download code and not from the
    // environment.
    TestSupport::ScopedEnv noProxy("no_proxy", nullptr);
    RecordingCallback callback;
    // NotFound can come only from the test server's answer; a refused proxy connection would end
    // in another code.
    EXPECT_EQ(DownloadFromWorker(Url("/status/404"), &callback), URL::NotFound);
}

TEST(HandleResponseTest, ContentLengthIsReadAsSixtyFourBits) {
    RecordingCallback callback;
    URL::Response response;
    response.status = 200;
    // 6000000000 is above 4294967296, so a 32-bit length would be cut. The odd capitals check that
    // header names are matched without regard to case.
    response.headers = {{"content-length", "6000000000"}, {"LAST-MODIFIED", "x"}};
    EXPECT_TRUE(URL::HandleResponse(response, &callback));
    EXPECT_EQ(callback.contentLength, 6000000000LL);
    EXPECT_EQ(callback.lastModified, "x");

    RecordingCallback notHttp;
    // A default Response carries no HTTP status. It is reported as -1, and HandleResponse itself
    // completes the callback with Failed before returning false.
    EXPECT_FALSE(URL::HandleResponse(URL::Response(), &notHttp));
    EXPECT_EQ(notHttp.statuses, std::vector<int>{-1});
    EXPECT_EQ(notHttp.results, std::vector<int>{URL::Failed});
}

}  // namespace
