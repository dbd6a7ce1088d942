// Reading and parsing one HTTP/1.0 or 1.1 request from a connection, and
// writing its one response. Input is bounded: the head to 64 KiB within one
// overall deadline, the body to 8 MiB (its parsed JSON takes some 30 times
// that). A request the server cannot take
// gets a status line it can read: 400 for a malformed head, 405 or 501 for
// a method it does not serve, 505 for another HTTP version, 414 for a
// request line and 431 for a head beyond the bound.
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
        kBadHead,         // answered with the head's error status
    };

    // What a head received so far amounts to.
    enum HeadState { kHeadIncomplete = 0, kHeadComplete = 1 };  // or an error status (400 ...)

    static constexpr size_t kReceiveBufferSize = 10240;
    static constexpr size_t kMaxHeadSize = 64 * 1024;
    static constexpr int64_t kMaxBodySize = 8 * 1024 * 1024;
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

    // kHeadComplete once `text` holds a whole head (`headEnd` then is where
    // its "\r\n\r\n" starts), kHeadIncomplete while more may make one, else
    // the status that refuses it: the request line is judged as soon as
    // its bytes are there, so garbage is answered before any head end.
    static int ScanHead(const std::string& text, size_t* headEnd);
    // The text of an answer that refuses a head with `status`.
    static std::string RefusalText(int status);
    // Bytes a caller already read from the connection, taken as its start.
    void SetReceived(std::string text) { m_received = std::move(text); }

    Outcome ProcessRequest(const HeadCheck& headCheck = HeadCheck());
    // Parses a head without its final empty line (a request line alone keeps
    // its "\r\n"); false when malformed, with the refusing status in
    // `headError`.
    [[nodiscard]] bool ParseRequestHead(const std::string& head);
    int HeadError() const { return m_headError; }

    // Status line, response headers in name order, empty line, body.
    [[nodiscard]] bool WriteResponse(int status, const std::string& body);
    [[nodiscard]] bool WriteText(const std::string& text);
    // After an answer given before the body was read: ends our side and
    // discards what the client still sends (within bounds), so the answer is
    // not lost to a reset from closing on unread data.
    void DiscardUnreadInput();

    int Method() const { return m_method; }
    int64_t ContentLength() const { return m_contentLength; }
    const std::string& Path() const { return m_path; }
    const std::string& Target() const { return m_target; }
    const ParameterMap& QueryParameters() const { return m_query; }
    const HeaderMap& Headers() const { return m_headers; }
    const std::string& RawBody() const { return m_rawBody; }

    ReceiveFunction receive;
    SendFunction send;

private:
    // 0 with the head, -1 for a silent end, else the refusing status.
    [[nodiscard]] int ReadRequestHeaders(std::string& head);
    [[nodiscard]] bool ReadRequestBody();
    void ParseRequestLine(const std::string& line);  // of a head already found sound
    [[nodiscard]] bool ParseHeaderLines(const std::string& head, size_t position);

    int m_socket;
    int m_method = kMethodNone;
    int m_headError = 0;
    std::string m_received;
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
