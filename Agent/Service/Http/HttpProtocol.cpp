#include "Agent/Service/Http/HttpProtocol.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "Agent/Service/Http/HttpStatusLine.h"
#include "Tarnwell/Sys/Net/Socket.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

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
    if (timeoutMs <= 0) return -2;
    timeval wait{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return -1;
    received = ReceiveOnce(socket, buffer, size, 0);
    if (received >= 0) return received;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
}

ssize_t DefaultSend(int socket, const char* data, size_t size) {
    return Tarnwell::Net::Send(socket, data, size);
}

// The decimal number at the start of `text`, with an optional sign; values
// beyond 64 bits saturate. 0 when the text does not start with a number.
int64_t ParseLength(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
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

}  // namespace

bool CaselessLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

void ParseParameters(const std::string& text, ParameterMap& out) {
    enum { kStart, kName, kValue } state = kStart;
    std::string name, value;
    for (char c : text) {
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
    if (state == kValue) out[name] = value;
}

HttpProtocol::HttpProtocol(int socket) : receive(&DefaultReceive), send(&DefaultSend), m_socket(socket) {}

HttpProtocol::Outcome HttpProtocol::ProcessRequest(const HeadCheck& headCheck) {
    m_method = kMethodNone;
    m_hasContentLength = false;
    m_contentLength = 0;
    m_path.clear();
    m_target.clear();
    m_query.clear();
    m_headers.clear();
    m_rawBody.clear();
    m_responseHeaders.clear();

    std::string head;
    if (!ReadRequestHeaders(head) || !ParseRequestHead(head)) return kFailed;
    bool needsLength = m_method == kMethodPost || m_method == kMethodPut;
    if (needsLength && (!m_hasContentLength || m_contentLength < 0)) {
        WriteText(HttpStatusLine(411) + "\r\n");
        return kLengthRequired;
    }
    if (m_contentLength > kMaxBodySize) {
        WriteText(HttpStatusLine(413) + "\r\n");
        return kTooLarge;
    }
    if (headCheck && !headCheck()) return kRefusedByHead;
    if (m_contentLength > 0 && !ReadRequestBody()) return kFailed;
    return kParsed;
}

bool HttpProtocol::ReadRequestHeaders(std::string& head) {
    static const std::string kEnd = "\r\n\r\n";
    std::string text;
    char buffer[kReceiveBufferSize];
    size_t end = std::string::npos;
    const uint32_t start = Tarnwell::Time::GetTickMs();
    while (end == std::string::npos) {
        // The head may not grow beyond its cap or take longer than its
        // deadline; a client that goes on sending without an empty line, or
        // sends a byte now and then, is cut off.
        if (text.size() > kMaxHeadSize + kEnd.size()) return false;
        const uint32_t spent = Tarnwell::Time::GetTickMs() - start;
        if (spent >= static_cast<uint32_t>(kHeadDeadlineMs)) return false;
        ssize_t received = receive(m_socket, buffer, sizeof buffer, kHeadDeadlineMs - static_cast<int>(spent));
        if (received <= 0) return false;
        size_t searchFrom = text.size() >= kEnd.size() ? text.size() - (kEnd.size() - 1) : 0;
        text.append(buffer, static_cast<size_t>(received));
        end = text.find(kEnd, searchFrom);
    }
    if (end > kMaxHeadSize) return false;
    size_t firstLineEnd = text.find("\r\n");
    head = text.substr(0, firstLineEnd == end ? end + 2 : end);
    m_rawBody = text.substr(end + kEnd.size());
    return true;
}

bool HttpProtocol::ParseRequestLine(const std::string& line) {
    size_t methodEnd = line.find(' ');
    if (methodEnd == std::string::npos) return false;
    m_method = MethodFromWord(line.substr(0, methodEnd));
    if (m_method == kMethodNone) return false;
    size_t targetEnd = line.find(' ', methodEnd + 1);
    if (targetEnd == std::string::npos || targetEnd == methodEnd + 1) return false;
    std::string version = line.substr(targetEnd + 1);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return false;
    m_target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    // A NUL would end the path early for every reader of its C text.
    if (m_target.find('\0') != std::string::npos) return false;
    size_t question = m_target.find('?');
    m_path = m_target.substr(0, question);
    if (question != std::string::npos) ParseParameters(m_target.substr(question + 1), m_query);
    return true;
}

bool HttpProtocol::ParseHeaderLines(const std::string& head, size_t position) {
    while (position < head.size() && head[position] != '\r') {
        size_t lineEnd = head.find("\r\n", position);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        size_t separator = head.find(": ", position);
        if (separator == std::string::npos || separator >= lineEnd || separator == position) return false;
        std::string name = head.substr(position, separator - position);
        std::string value = head.substr(separator + 2, lineEnd - separator - 2);
        auto found = m_headers.find(name);
        if (found != m_headers.end()) found->second = value;
        else m_headers.emplace(name, value);
        position = lineEnd + 2;
    }
    return true;
}

bool HttpProtocol::ParseRequestHead(const std::string& head) {
    size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string::npos) return false;
    if (!ParseRequestLine(head.substr(0, lineEnd))) return false;
    if (!ParseHeaderLines(head, lineEnd + 2)) return false;
    auto length = m_headers.find("Content-Length");
    if (length != m_headers.end()) {
        m_hasContentLength = true;
        m_contentLength = ParseLength(length->second);
    }
    return true;
}

bool HttpProtocol::ReadRequestBody() {
    char buffer[kReceiveBufferSize];
    const size_t wanted = static_cast<size_t>(m_contentLength);
    while (m_rawBody.size() < wanted) {
        ssize_t received = receive(m_socket, buffer, sizeof buffer, kReceiveTimeoutMs);
        if (received <= 0) return false;
        m_rawBody.append(buffer, static_cast<size_t>(received));
    }
    m_rawBody.resize(wanted);
    return true;
}

bool HttpProtocol::WriteResponse(int status, const std::string& body) {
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
        if (result <= 0) return false;
        sent += static_cast<size_t>(result);
    }
    return true;
}

}  // namespace Agent
