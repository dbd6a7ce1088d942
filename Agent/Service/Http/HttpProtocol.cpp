/*
 * Reads one request from a connected socket, checks and parses it, and writes answers back on the
 * same socket, which it does not close. ProcessRequest drives the input: the head is gathered
 * until it is judged whole or refused, then parsed, then the declared body length is checked, and
 * only then is the rest of the body read. Bytes a caller has already read must be handed in before
 * that call, since they are taken as the start of the head. The same judgement of the request line
 * serves both scanning and parsing, so the later steps cut the line without checking it again.
 * Socket access goes through two replaceable function pointers.
 */
#include "Agent/Service/Http/HttpProtocol.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Agent/Service/Http/HttpStatusLine.h"
#include "Tarnwell/Sys/Net/Socket.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

// Repeats a call that a signal interrupted, so that EINTR is not taken for a broken connection.
ssize_t ReceiveOnce(int socket, char* buffer, size_t size, int flags) {
    ssize_t received;
    do {
        received = ::recv(socket, buffer, size, flags);
    } while (received < 0 && errno == EINTR);
    return received;
}

// A request has mostly arrived when its worker starts: read first, and only
// when nothing is there yet sleep in the receive itself, bounded by the
// time-out (the connection's sockets block).
ssize_t DefaultReceive(int socket, char* buffer, size_t size, int timeoutMs) {
    ssize_t received = ReceiveOnce(socket, buffer, size, MSG_DONTWAIT);
    if (received >= 0) return received;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Must come before the time-out is set: a zero SO_RCVTIMEO means waiting without limit, not
    // returning at once.
    if (timeoutMs <= 0) return -2;
    // Splits into seconds and microseconds: 1500 ms become 1 s and 500,000 us. It is set anew for
    // each wait because the socket keeps the previous value.
    timeval wait{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return -1;
    received = ReceiveOnce(socket, buffer, size, 0);
    if (received >= 0) return received;
    // On a blocking socket an expired SO_RCVTIMEO is reported as EAGAIN or EWOULDBLOCK, which here
    // means timed out.
    return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
}

ssize_t DefaultSend(int socket, const char* data, size_t size) { return Tarnwell::Net::Send(socket, data, size); }

// The decimal number at the start of `text`, with an optional sign; values
// beyond 64 bits saturate. 0 when the text does not start with a number.
int64_t ParseLength(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The positive maximum bounds negative numbers too, so the negation at the end cannot
    // overflow.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying, so the value never wraps. With 922337203685477580 read so
        // far, a 7 still fits and gives exactly the limit, while an 8 saturates; once at the
        // limit, further digits leave it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

int MethodFromWord(const std::string& word) {
    if (word == "GET") return HttpProtocol::kMethodGet;
    if (word == "POST") return HttpProtocol::kMethodPost;
    if (word == "PUT") return HttpProtocol::kMethodPut;
    if (word == "DELETE") return HttpProtocol::kMethodDelete;
    return HttpProtocol::kMethodNone;
}

// Methods of HTTP that this server knows and does not serve: 405; any other
// name is one it does not implement: 501.
bool IsKnownMethod(const std::string& word) {
    return word == "HEAD" || word == "OPTIONS" || word == "PATCH" || word == "TRACE" || word == "CONNECT";
}

// The range test comes first and keeps NUL away from strchr, which would otherwise match the
// list's own terminator.
bool IsTokenChar(unsigned char c) { return c > 0x20 && c < 0x7F && std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr; }

constexpr int kLineGood = 2;  // beside HeadState: the request line is whole and sound
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr size_t kHeadEndSize = sizeof kHeadEnd - 1;

// The request line's verdict from what has arrived: kHeadIncomplete while
// more bytes may still make it sound, kLineGood, or the refusing status.
int JudgeRequestLine(const std::string& text) {
    const size_t lineEnd = text.find("\r\n");
    // Without a line end, everything received counts as the line, so a line that never ends is
    // refused once it passes 64 KiB.
    const size_t available = lineEnd == std::string::npos ? text.size() : lineEnd;
    if (available > HttpProtocol::kMaxHeadSize) return 414;
    size_t methodEnd = 0;
    while (methodEnd < available && IsTokenChar(static_cast<unsigned char>(text[methodEnd]))) ++methodEnd;
    // Only method characters so far: more bytes may follow, unless the line has already ended
    // without a target. An empty text lands here as incomplete too.
    if (methodEnd == available) return lineEnd == std::string::npos ? HttpProtocol::kHeadIncomplete : 400;
    if (text[methodEnd] != ' ' || methodEnd == 0) return 400;
    const std::string method = text.substr(0, methodEnd);
    // Judged only once the space after the method has arrived, so a partial "GE" is not refused as
    // an unknown method.
    if (MethodFromWord(method) == HttpProtocol::kMethodNone) return IsKnownMethod(method) ? 405 : 501;
    if (lineEnd == std::string::npos) return HttpProtocol::kHeadIncomplete;
    // In "GET /a HTTP/1.1" methodEnd is 3 and targetEnd 6, so the version starts at 7. Two spaces
    // after the method would make an empty target and are refused.
    const size_t targetEnd = text.find(' ', methodEnd + 1);
    if (targetEnd == std::string::npos || targetEnd >= lineEnd || targetEnd == methodEnd + 1) return 400;
    for (size_t i = methodEnd + 1; i < targetEnd; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A NUL would end the path early for every reader of its C text.
        if (c < 0x21 || c == 0x7F) return 400;
    }
    const std::string version = text.substr(targetEnd + 1, lineEnd - targetEnd - 1);
    if (version == "HTTP/1.0" || version == "HTTP/1.1") return kLineGood;
    // "HTTP/2.0" is a well-formed version and gets 505; "HTTP/" alone, "HTTP/x" or a trailing
    // space gets 400.
    const bool otherVersion = version.size() >= 6 && version.compare(0, 5, "HTTP/") == 0 &&
                              version.find_first_not_of("0123456789.", 5) == std::string::npos;
    return otherVersion ? 505 : 400;
}

}  // namespace

bool CaselessLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

void ParseParameters(const std::string& text, ParameterMap& out) {
    enum { kStart, kName, kValue } state = kStart;
    std::string name, value;
    for (char c : text) {
        // The reset waits for the first character after "&" and then falls through, so that
        // character still begins the new name.
        if (state == kStart) {
            name.clear();
            value.clear();
            state = kName;
        }
        if (state == kName) {
            if (c == '=') state = kValue;
            else name += c;
        } else if (c == '&') {
            out[name] = value;
            state = kStart;
        } else {
            value += c;
        }
    }
    // The last pair has no "&" after it and is stored here; "a=" stores an empty value. In
    // "x=1&x=2&y" x ends as 2 and y is dropped.
    if (state == kValue) out[name] = value;
}

HttpProtocol::HttpProtocol(int socket) : receive(&DefaultReceive), send(&DefaultSend), m_socket(socket) {}

int HttpProtocol::ScanHead(const std::string& text, size_t* headEnd) {
    const int line = JudgeRequestLine(text);
    if (line != kLineGood) return line;
    const size_t end = text.find(kHeadEnd);
    // A head of the greatest allowed size is complete, end mark included, at 65,540 bytes; a
    // longer text without the mark can no longer become an acceptable head.
    if (end == std::string::npos) return text.size() > kMaxHeadSize + kHeadEndSize ? 431 : kHeadIncomplete;
    if (end > kMaxHeadSize) return 431;
    if (headEnd) *headEnd = end;
    return kHeadComplete;
}

std::string HttpProtocol::RefusalText(int status) {
    std::string text = HttpStatusLine(status);
    if (status == 405) text += "Allow: DELETE, GET, POST, PUT\r\n";
    return text + "\r\n";
}

HttpProtocol::Outcome HttpProtocol::ProcessRequest(const HeadCheck& headCheck) {
    // Clears what an earlier request left, response headers included. m_received is spared because
    // it holds the bytes handed in for this request.
    m_method = kMethodNone;
    m_headError = 0;
    m_hasContentLength = false;
    m_contentLength = 0;
    m_path.clear();
    m_target.clear();
    m_query.clear();
    m_headers.clear();
    m_rawBody.clear();
    m_responseHeaders.clear();

    std::string head;
    const int refused = ReadRequestHeaders(head);
    if (refused < 0) return kFailed;
    if (refused > 0 || !ParseRequestHead(head)) {
        // Read what the client still sends, so that a reset from closing on
        // unread data does not destroy the answer before it is read.
        (void)WriteText(
            RefusalText(refused > 0 ? refused : m_headError));  // best effort: the connection ends either way
        DiscardUnreadInput();
        return kBadHead;
    }
    bool needsLength = m_method == kMethodPost || m_method == kMethodPut;
    // A GET or DELETE may come without a length and then has no body to read; a POST or PUT needs
    // one that is not negative.
    if (needsLength && (!m_hasContentLength || m_contentLength < 0)) {
        (void)WriteText(HttpStatusLine(411) + "\r\n");  // best effort: the connection ends either way
        return kLengthRequired;
    }
    // Applies to every method. A length too large for 64 bits was saturated by ParseLength and so
    // ends here as well.
    if (m_contentLength > kMaxBodySize) {
        (void)WriteText(HttpStatusLine(413) + "\r\n");  // best effort: the connection ends either way
        return kTooLarge;
    }
    // Runs after the length checks and before the rest of the body is received, so a refusal here
    // costs no body transfer.
    if (headCheck && !headCheck()) return kRefusedByHead;
    if (m_contentLength > 0 && !ReadRequestBody()) return kFailed;
    return kParsed;
}

int HttpProtocol::ReadRequestHeaders(std::string& head) {
    std::string text = std::move(m_received);
    m_received.clear();
    char buffer[kReceiveBufferSize];
    size_t end = 0;
    const uint32_t start = Tarnwell::Time::GetTickMs();
    int state;
    // Scanning comes before receiving, so a head that was handed in whole never touches the
    // socket.
    while ((state = ScanHead(text, &end)) == kHeadIncomplete) {
        // The head may not take longer than its deadline; a client that
        // sends a byte now and then is cut off.
        const uint32_t spent = Tarnwell::Time::GetTickMs() - start;
        if (spent >= static_cast<uint32_t>(kHeadDeadlineMs)) return -1;
        // Each receive gets only what remains of the deadline: after 7000 ms it waits at most
        // 3000. The unsigned difference stays right when the tick counter wraps.
        ssize_t received = receive(m_socket, buffer, sizeof buffer, kHeadDeadlineMs - static_cast<int>(spent));
        // A client that ends its side inside a head sent a request cut short.
        if (received == 0 && !text.empty()) return 400;
        if (received <= 0) return -1;
        text.append(buffer, static_cast<size_t>(received));
    }
    if (state != kHeadComplete) return state;
    size_t firstLineEnd = text.find("\r\n");
    // In "GET / HTTP/1.0\r\n\r\n" the first line end and the head end are both at 14, so the head
    // is cut at 16 and keeps its "\r\n"; without it JudgeRequestLine would call the line
    // incomplete. With headers present, the last one loses its line end.
    head = text.substr(0, firstLineEnd == end ? end + 2 : end);
    // One receive may bring the head and the start of the body together; ReadRequestBody continues
    // from these bytes.
    m_rawBody = text.substr(end + kHeadEndSize);
    return 0;
}

// The searches go unchecked because JudgeRequestLine has found both spaces. "GET /a?x=1 HTTP/1.1"
// gives the target "/a?x=1", the path "/a" and the query x = 1.
void HttpProtocol::ParseRequestLine(const std::string& line) {
    size_t methodEnd = line.find(' ');
    m_method = MethodFromWord(line.substr(0, methodEnd));
    size_t targetEnd = line.find(' ', methodEnd + 1);
    m_target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    size_t question = m_target.find('?');
    m_path = m_target.substr(0, question);
    if (question != std::string::npos) ParseParameters(m_target.substr(question + 1), m_query);
}

bool HttpProtocol::ParseHeaderLines(const std::string& head, size_t position) {
    while (position < head.size() && head[position] != '\r') {
        size_t lineEnd = head.find("\r\n", position);
        // The last header line has no "\r\n", as the head was cut there; its position then moves
        // past the end and the loop stops.
        if (lineEnd == std::string::npos) lineEnd = head.size();
        // A colon followed by a space is required, so "Host:x" is malformed. The search may run
        // into a later line, hence the comparison with lineEnd.
        size_t separator = head.find(": ", position);
        if (separator == std::string::npos || separator >= lineEnd || separator == position) return false;
        std::string name = head.substr(position, separator - position);
        std::string value = head.substr(separator + 2, lineEnd - separator - 2);
        auto found = m_headers.find(name);
        // A repeated header keeps the first spelling of its name and takes the last value.
        if (found != m_headers.end()) found->second = value;
        else m_headers.emplace(name, value);
        position = lineEnd + 2;
    }
    return true;
}

// Works without the socket. Called on its own it adds to the headers and query already held, since
// only ProcessRequest empties them.
bool HttpProtocol::ParseRequestHead(const std::string& head) {
    const int line = JudgeRequestLine(head);
    m_headError = line == kHeadIncomplete ? 400 : line;
    if (line != kLineGood) return false;
    const size_t lineEnd = head.find("\r\n");
    ParseRequestLine(head.substr(0, lineEnd));
    // Set in advance, because every failure among the header lines is a 400; cleared once they
    // have all parsed.
    m_headError = 400;
    if (!ParseHeaderLines(head, lineEnd + 2)) return false;
    m_headError = 0;
    auto length = m_headers.find("Content-Length");
    if (length != m_headers.end()) {
        m_hasContentLength = true;
        m_contentLength = ParseLength(length->second);
    }
    return true;
}

bool HttpProtocol::ReadRequestBody() {
    char buffer[kReceiveBufferSize];
    // The conversion and the memory use rely on ProcessRequest having bounded the length to
    // between 1 byte and 8 MiB.
    const size_t wanted = static_cast<size_t>(m_contentLength);
    while (m_rawBody.size() < wanted) {
        // The time-out is for each receive, not for the body as a whole.
        ssize_t received = receive(m_socket, buffer, sizeof buffer, kReceiveTimeoutMs);
        if (received <= 0) return false;
        m_rawBody.append(buffer, static_cast<size_t>(received));
    }
    // Drops bytes received beyond the declared length.
    m_rawBody.resize(wanted);
    return true;
}

bool HttpProtocol::WriteResponse(int status, const std::string& body) {
    // An empty body adds no Content-Length. The value is kept among the response headers until the
    // next ProcessRequest.
    if (!body.empty()) m_responseHeaders["Content-Length"] = std::to_string(body.size());
    std::string text = HttpStatusLine(status);
    for (const auto& header : m_responseHeaders) text += header.first + ": " + header.second + "\r\n";
    text += "\r\n";
    text += body;
    return WriteText(text);
}

void HttpProtocol::DiscardUnreadInput() {
    ::shutdown(m_socket, SHUT_WR);
    char buffer[kReceiveBufferSize];
    size_t discarded = 0;
    const uint32_t start = Tarnwell::Time::GetTickMs();
    // Ends at whichever bound comes first, 1 MiB or 1000 ms. The count is tested before a receive,
    // so the last one may pass it by up to 10,239 bytes.
    while (discarded < kMaxDiscard) {
        const uint32_t spent = Tarnwell::Time::GetTickMs() - start;
        if (spent >= static_cast<uint32_t>(kDiscardDeadlineMs)) return;
        ssize_t received = receive(m_socket, buffer, sizeof buffer, kDiscardDeadlineMs - static_cast<int>(spent));
        if (received <= 0) return;
        discarded += static_cast<size_t>(received);
    }
}

bool HttpProtocol::WriteText(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t result = send(m_socket, text.data() + sent, text.size() - sent);
        // A send may take only part of the text, and the loop goes on from there. Zero counts as
        // failure, as it would otherwise repeat forever; an empty text succeeds without a send.
        if (result <= 0) return false;
        sent += static_cast<size_t>(result);
    }
    return true;
}

}  // namespace Agent
