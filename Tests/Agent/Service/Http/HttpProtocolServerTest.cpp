// The HTTP server against raw requests over real sockets on 127.0.0.1, with
// a handler that echoes what it was given.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Agent/Service/Http/HttpProtocol.h"
#include "Agent/Service/Http/HttpProtocolServer.h"
#include "Agent/Service/Http/HttpStatusLine.h"
#include "Support/TestSupport.h"

namespace {

using Agent::HttpReply;
using Agent::HttpRequest;

// Echoes the parsed request; the query value "status" picks the status and
// "drop" makes the handler refuse to answer.
bool EchoHandler(HttpRequest& request, HttpReply& reply) {
    // Returning false makes the server close the connection without sending a byte, not even a
    // status line.
    if (request.GetQueryValue("drop") == "1") return false;
    std::string status = request.GetQueryValue("status");
    // The number is passed on unchecked, so a test can ask for a code that the status table lacks,
    // such as 299.
    reply.status = status.empty() ? 200 : std::atoi(status.c_str());
    // With no body set, the answer also goes out without a Content-Length line, as the 204 case
    // expects.
    if (request.GetQueryValue("empty") == "1") return true;
    // The tests compare this text byte for byte, so a change to the layout must be made in their
    // expected strings too. The verbs appear as numbers: GET 1, POST 2, PUT 3, DELETE 4.
    reply.body = "verb=" + std::to_string(request.GetVerb()) + "\npath=" + request.GetPath() +
                 "\ntarget=" + request.GetTarget() + "\nquery=" + request.GetQueryValuesText() +
                 "|headers=" + request.GetHeaderText() + "|body=" + request.GetBody();
    return true;
}

// One send may take only part of the text, so the loop goes on from where the last one stopped.
// MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE would
// end the whole test program.
void SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close early on purpose
        sent += static_cast<size_t>(n);
    }
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A port the kernel picked; another process may take it in between,
        // so a few tries.
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            uint16_t port = TestSupport::FreeLoopbackPort();
            // A port of 0 counts as a failed try. The same number as both ends of the range lets
            // the server bind that port or none, and m_port receives the one it took.
            started = port && Agent::StartHttpProtocolServer(&m_server, &EchoHandler, 0, true, port, port, &m_port);
        }
        ASSERT_TRUE(started);
        ASSERT_EQ(m_port, m_server.Port());
    }
    void TearDown() override { Agent::StopHttpProtocolServer(&m_server); }

    // Sends one request on a connection of its own and takes everything up to the server's close
    // as the answer, so extra bytes after the expected answer are caught as well. A failed connect
    // is recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string Exchange(const std::string& request) {
        int fd = TestSupport::ConnectToLoopback(m_port);
        EXPECT_GE(fd, 0);
        if (fd < 0) return "";
        SendAll(fd, request);
        std::string answer = TestSupport::ReadUntilClosed(fd);
        ::close(fd);
        return answer;
    }

    // Builds the whole expected answer, so a test that uses it also checks the Content-Length and
    // that no other header is sent.
    static std::string Ok(const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    Agent::HttpProtocolServer m_server;
    uint16_t m_port = 0;
};

TEST_F(HttpServerTest, AnswersParsedRequests) {
    // The echo lists query values without their names, in the order of the names: b=2&a=1 gives 1,
    // then 2. In ?a=&=x&c the empty name sorts first, giving x and then an empty value, while c
    // has no equals sign and is dropped. Headers are sorted as well, which puts Content-Length
    // before X-Note. In the first POST case, 7 bytes of body are the four of "A: b" and then CR,
    // LF, CR.
    struct Case {
        const char* request;
        const char* echoed;
    } cases[] = {
        {"GET /agent HTTP/1.0\r\n\r\n", "verb=1\npath=/agent\ntarget=/agent\nquery=|headers=|body="},
        {"GET /agent?b=2&a=1 HTTP/1.1\r\nPID: 42\r\n\r\n",
         "verb=1\npath=/agent\ntarget=/agent?b=2&a=1\nquery=1\n2\n|headers=PID: 42\n|body="},
        // Bytes after the empty line are body, even when they look like headers.
        {"POST /x HTTP/1.0\r\nContent-Length: 7\r\n\r\nA: b\r\n\r\n",
         "verb=2\npath=/x\ntarget=/x\nquery=|headers=Content-Length: 7\n|body=A: b\r\n\r"},
        // The method is the request line's first word, not any word of the head.
        {"DELETE /install/INPUT HTTP/1.0\r\n\r\n",
         "verb=4\npath=/install/INPUT\ntarget=/install/INPUT\nquery=|headers=|body="},
        {"POST /p HTTP/1.0\r\nX-Note: GET me\r\nContent-Length: 2\r\n\r\n{}",
         "verb=2\npath=/p\ntarget=/p\nquery=|headers=Content-Length: 2\nX-Note: GET me\n|body={}"},
        // A repeated header keeps its first spelling and its last value.
        {"PUT /q?a=&=x&c HTTP/1.0\r\nhost: a\r\nHOST: b\r\nContent-Length: 0\r\n\r\n",
         "verb=3\npath=/q\ntarget=/q?a=&=x&c\nquery=x\n\n|headers=Content-Length: 0\nhost: b\n|body="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Exchange(c.request), Ok(c.echoed));
    }
}

TEST_F(HttpServerTest, BodyArrivingInPiecesIsCutToItsLength) {
    int fd = TestSupport::ConnectToLoopback(m_port);
    ASSERT_GE(fd, 0);
    // Sends the head with 2 of the 5 announced bytes. The pause makes it likely that the server
    // reads these on their own and has to wait for the rest.
    SendAll(fd, "POST /b HTTP/1.0\r\nContent-Length: 5\r\n\r\nab");
    ::usleep(50 * 1000);
    // Three of these bytes complete the body as abcde; the rest lies beyond the announced length
    // and must not reach the handler.
    SendAll(fd, "cdeEXTRA");
    std::string answer = TestSupport::ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_EQ(answer, Ok("verb=2\npath=/b\ntarget=/b\nquery=|headers=Content-Length: 5\n|body=abcde"));
}

TEST_F(HttpServerTest, RefusedRequestsGetExactlyTheirStatusLine) {
    // Status 299 has no phrase, so the status line falls back to 500, yet the handler's body is
    // still sent with its own length.
    const std::string kEcho299 = "verb=1\npath=/x\ntarget=/x?status=299\nquery=299\n|headers=|body=";
    // A missing or negative length gets 411 and one that is too large gets 413. 8388609 is one
    // byte more than 8 MiB, and the 26-digit number does not fit in 64 bits, so it must be refused
    // as too large and not wrap into a small or negative value.
    struct Case {
        std::string request;
        std::string answer;
    } cases[] = {
        {"POST /x HTTP/1.0\r\nContent-Length: -1\r\n\r\n", "HTTP/1.0 411 Length Required\r\n\r\n"},
        {"POST /x HTTP/1.0\r\n\r\n", "HTTP/1.0 411 Length Required\r\n\r\n"},
        {"PUT /x HTTP/1.0\r\ncontent-length: -20\r\n\r\n", "HTTP/1.0 411 Length Required\r\n\r\n"},
        {"POST /x HTTP/1.0\r\nContent-Length: 8388609\r\n\r\n", "HTTP/1.0 413 Request Entity Too Large\r\n\r\n"},
        {"POST /x HTTP/1.0\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large\r\n\r\n"},
        {"GET /x?status=299 HTTP/1.0\r\n\r\n", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: " +
                                                   std::to_string(kEcho299.size()) + "\r\n\r\n" + kEcho299},
        {"GET /x?status=204&empty=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 204 No Content\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Exchange(c.request), c.answer);
    }
}

// Every request the server cannot take gets a status line the client can
// read, also when the client goes on sending or keeps its side open.
TEST_F(HttpServerTest, RequestsItCannotTakeGetAStatusLineAndTheClose) {
    const std::string kBad = "HTTP/1.0 400 Bad Request\r\n\r\n";
    // Goes to methods the server knows but does not serve. Names it does not know, which include
    // lower-case get, receive 501 instead.
    const std::string kNotAllowed = "HTTP/1.0 405 Method Not Allowed\r\nAllow: DELETE, GET, POST, PUT\r\n\r\n";
    std::string manyHeaders = "GET /agent HTTP/1.0\r\n";
    // Some 229 KB made of short lines, so the limit has to hold for the head as a whole and not
    // just for a single long line.
    for (int i = 0; i < 20000; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    struct Case {
        // Requests holding a NUL are built with an explicit length, 26 for the GET one, because a
        // plain literal would end at the NUL.
        std::string request;
        std::string answer;
        bool closeSide;  // the client ends its side after sending
    } cases[] = {
        {"HEAD /agent HTTP/1.0\r\n\r\n", kNotAllowed, false},
        {"OPTIONS * HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n", kNotAllowed, false},
        {"PATCH /game HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", kNotAllowed, false},
        {"BREW /pot HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n\r\n", false},
        {"GET /agent HTTP/2.0\r\n\r\n", "HTTP/1.0 505 HTTP Version Not Supported\r\n\r\n", false},
        {"GET /agent\r\n\r\n", kBad, false},
        {"GET  HTTP/1.0\r\n\r\n", kBad, false},
        {"GET /agent HTTP/1.0 x\r\n\r\n", kBad, false},
        {"get /agent HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n\r\n", false},  // names are exact
        {"GET /agent HTTP/1.0\r\nNoSeparator\r\n\r\n", kBad, false},
        {std::string("GET /agent\0/x HTTP/1.0\r\n\r\n", 26), kBad, false},
        {"garbage\r\n\r\n", kBad, false},
        // A TLS hello: binary from its first byte, answered without waiting for more.
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), kBad, false},
        {"GET /agent HTTP/1.0\r\nPID: 4", kBad, true},  // cut short
        {"GET /agent HTTP/1.0\r\nX-Big: " + std::string(1000000, 'h') + "\r\n\r\n",
         "HTTP/1.0 431 Request Header Fields Too Large\r\n\r\n", false},
        {manyHeaders + "\r\n", "HTTP/1.0 431 Request Header Fields Too Large\r\n\r\n", false},
        {"GET /" + std::string(100000, 'p') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 414 Request-URI Too Long\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        int fd = TestSupport::ConnectToLoopback(m_port);
        ASSERT_GE(fd, 0);
        SendAll(fd, c.request);
        // Only the request cut short ends its side, since nothing else tells the server that no
        // more will come. For the others the server must answer and close while the client's side
        // is still open.
        if (c.closeSide) ::shutdown(fd, SHUT_WR);
        // For the oversized requests the server may answer before it has taken all the bytes. A
        // close with unread input can reset the connection and lose the answer, so the full text
        // arriving here matters as much as the status.
        EXPECT_EQ(TestSupport::ReadUntilClosed(fd, 5000), c.answer);
        ::close(fd);
    }
}

TEST_F(HttpServerTest, AHandlerThatDeclinesOrABodyCutShortGetNoAnswer) {
    const std::string cases[] = {
        "GET /agent?drop=1 HTTP/1.0\r\n\r\n",
        "POST /x HTTP/1.0\r\nContent-Length: 10\r\n\r\nshort",  // then the client stops sending
    };
    for (const std::string& request : cases) {
        SCOPED_TRACE(request);
        int fd = TestSupport::ConnectToLoopback(m_port);
        ASSERT_GE(fd, 0);
        // The second request announces 10 bytes and sends 5. Ending the client's side below tells
        // the server that the rest will not come.
        SendAll(fd, request);
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(TestSupport::ReadUntilClosed(fd), "");
        ::close(fd);
    }
}

TEST_F(HttpServerTest, OversizedHeadIsRefusedWithoutItsEnd) {
    int fd = TestSupport::ConnectToLoopback(m_port);
    ASSERT_GE(fd, 0);
    // Each filler line is 112 bytes, so the loop stops after 732 of them with 82005 bytes, just
    // over 80 KiB.
    std::string head = "GET /agent HTTP/1.0\r\n";
    while (head.size() < 80 * 1024) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
    SendAll(fd, head);  // no empty line: the server must give up on its own
    EXPECT_EQ(TestSupport::ReadUntilClosed(fd), "HTTP/1.0 431 Request Header Fields Too Large\r\n\r\n");
    ::close(fd);
}

TEST_F(HttpServerTest, StartTwiceFailsAndStopReleasesThePort) {
    // The refused second start must leave the running server as it was, still on its port. The
    // null shows that the caller need not ask for the port.
    EXPECT_FALSE(Agent::StartHttpProtocolServer(&m_server, &EchoHandler, 0, true, m_port, m_port, nullptr));
    EXPECT_EQ(m_server.Port(), m_port);
    // The restart below writes to m_port, so the old number is kept apart for the comparison at
    // the end.
    uint16_t port = m_port;
    EXPECT_TRUE(Agent::StopHttpProtocolServer(&m_server));
    EXPECT_EQ(m_server.Port(), 0);
    // A negative descriptor means that the connect failed: nothing listens on the port any more.
    EXPECT_LT(TestSupport::ConnectToLoopback(port), 0);
    // A single-port range may bind again at once (SO_REUSEADDR).
    EXPECT_TRUE(Agent::StartHttpProtocolServer(&m_server, &EchoHandler, 0, true, port, port, &m_port));
    EXPECT_EQ(m_port, port);
}

TEST_F(HttpServerTest, ConcurrentLoadHasNoFailures) {
    // Sends 4000 requests, 8 at a time, with ApacheBench, which must be installed at this path.
    // Its error output is merged into the pipe so that a failed assertion can show the reason.
    std::string command = "/usr/bin/ab -q -n 4000 -c 8 http://127.0.0.1:" + std::to_string(m_port) + "/agent?x=1 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // A missing or failing ab gives a nonzero status here, before its report is searched.
    ASSERT_EQ(::pclose(pipe), 0) << output;
    EXPECT_NE(output.find("Complete requests:      4000"), std::string::npos) << output;
    // ab also counts an answer whose length differs from the first as failed, which works here
    // because equal requests get equal echoes.
    EXPECT_NE(output.find("Failed requests:        0"), std::string::npos) << output;
    // ab prints this line only when such answers occurred, so its absence is the check.
    EXPECT_EQ(output.find("Non-2xx responses"), std::string::npos) << output;
    // ab may see its last answers before their jobs ended (an answer is
    // read before its worker is done with the connection).
    TestSupport::Eventually([&] { return m_server.ActiveJobs() == 0; }, std::chrono::seconds(5));
    // Asks again after the wait, so that a timeout fails the test and shows how many jobs were
    // left.
    EXPECT_EQ(m_server.ActiveJobs(), 0);
}

TEST(HttpStatusLineTest, KnownCodesHaveTheirPhraseOthersAre500) {
    struct Case {
        int code;
        const char* line;
    } cases[] = {
        {200, "HTTP/1.0 200 OK\r\n"},
        {203, "HTTP/1.0 203 Non-Authoritative Information\r\n"},
        {408, "HTTP/1.0 408 Request Timeout\r\n"},
        {418, "HTTP/1.0 418 I'm a teapot\r\n"},
        {449, "HTTP/1.0 449 Retry With\r\n"},
        {431, "HTTP/1.0 431 Request Header Fields Too Large\r\n"},
        {510, "HTTP/1.0 510 Not Extended\r\n"},
        {299, "HTTP/1.0 500 Internal Server Error\r\n"},
        {508, "HTTP/1.0 500 Internal Server Error\r\n"},
        {-1, "HTTP/1.0 500 Internal Server Error\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Agent::HttpStatusLine(c.code), c.line) << c.code;
    int known = 0;
    for (int code = 0; code < 1000; ++code) {
        // An unknown code gets the line of 500, so a code counts as known when its line differs;
        // 500 itself has to be added by hand. Adding or removing a phrase changes the total below.
        if (code == 500 || Agent::HttpStatusLine(code) != Agent::HttpStatusLine(500)) ++known;
    }
    EXPECT_EQ(known, 55);
}

TEST(ParseParametersTest, SplitsNamesAndValues) {
    // Pairs are split at the ampersand and then at their first equals sign, so a=b=c gives a the
    // value b=c. A part without an equals sign is dropped, an empty name is kept, the last of two
    // equal names wins, and percent escapes stay as they are.
    struct Case {
        const char* text;
        Agent::ParameterMap expected;
    } cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a", {}},
        {"a=", {{"a", ""}}},
        {"=x", {{"", "x"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"a=b=c&d", {{"a", "b=c"}}},
        {"a%20b=%41", {{"a%20b", "%41"}}},
    };
    for (const Case& c : cases) {
        // A new map for each case, so that no entry can carry over from the one before.
        Agent::ParameterMap out;
        Agent::ParseParameters(c.text, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

}  // namespace
