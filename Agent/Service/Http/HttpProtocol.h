// Reading and parsing one HTTP/1.0 or 1.1 request from a connection, and
// writing its one response. Input is bounded: the head to 64 KiB within one
// overall deadline, the body to 16 MiB.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Agent {

// Header names compare without regard to case.
struct CaselessLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using ParameterMap = std::map<std::string, std::string>;
using HeaderMap = std::map<std::string, std::string, CaselessLess>;

// "a=b&c=d" into name -> value; a later duplicate replaces an earlier one, a
// name without "=" is dropped. No percent-decoding.
void ParseParameters(const std::string& text, ParameterMap& out);

class HttpProtocol {
public:
    enum Method { kMethodNone = -1, kMethodGet = 8, kMethodPost = 9, kMethodPut = 10, kMethodDelete = 11 };
    enum Outcome {
        kFailed,          // read error, time-out, early close, malformed: no answer
        kParsed,          // ready for the handler
        kLengthRequired,  // answered 411
        kTooLarge,        // answered 413
        kRefusedByHead,   // the head check said no; the body was never read
    };

    static constexpr size_t kReceiveBufferSize = 10240;
    static constexpr size_t kMaxHeadSize = 64 * 1024;
    static constexpr int64_t kMaxBodySize = 16 * 1024 * 1024;
    static constexpr int kReceiveTimeoutMs = 100 * 1000;
    // The whole head must arrive within this time, however slowly it trickles.
    static constexpr int kHeadDeadlineMs = 10 * 1000;
    // What DiscardUnreadInput reads at most, and for how long.
    static constexpr size_t kMaxDiscard = 1024 * 1024;
    static constexpr int kDiscardDeadlineMs = 1000;

    // Receive, waiting at most timeoutMs: >0 bytes, 0 peer closed, -1 error,
    // -2 timed out.
    using ReceiveFunction = ssize_t (*)(int socket, char* buffer, size_t size, int timeoutMs);
    using SendFunction = ssize_t (*)(int socket, const char* data, size_t size);

    // Decides on a parsed head before any more of the body is read; false
    // ends the request (the check answers, or not, itself).
    using HeadCheck = std::function<bool()>;

    explicit HttpProtocol(int socket);

    Outcome ProcessRequest(const HeadCheck& headCheck = HeadCheck());
    // Parses a head without its final empty line (a request line alone keeps
    // its "\r\n"); false when malformed.
    bool ParseRequestHead(const std::string& head);

    // Status line, response headers in name order, empty line, body.
    bool WriteResponse(int status, const std::string& body);
    bool WriteText(const std::string& text);
    // After an answer given before the body was read: ends our side and
    // discards what the client still sends (within bounds), so the answer is
    // not lost to a reset from closing on unread data.
    void DiscardUnreadInput();

    int method() const { return m_method; }
    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }
    const ParameterMap& queryParameters() const { return m_query; }
    const HeaderMap& headers() const { return m_headers; }
    const std::string& rawBody() const { return m_rawBody; }

    ReceiveFunction receive;
    SendFunction send;

private:
    bool ReadRequestHeaders(std::string& head);
    bool ReadRequestBody();
    bool ParseRequestLine(const std::string& line);
    bool ParseHeaderLines(const std::string& head, size_t position);

    int m_socket;
    int m_method = kMethodNone;
    bool m_hasContentLength = false;
    int64_t m_contentLength = 0;
    std::string m_path;
    std::string m_target;
    ParameterMap m_query;
    HeaderMap m_headers;
    std::string m_rawBody;
    ParameterMap m_responseHeaders;
};

}  // namespace Agent
