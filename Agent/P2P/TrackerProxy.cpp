/*
 * Carries a client's tracker traffic upstream in two ways. Serve fetches an announce with added
 * parameters, lets the gateway learn from the answer and passes it on; Tunnel connects to an HTTPS
 * tracker and relays raw bytes both ways. Each asks the gateway about the target first and refuses
 * with a 403 when it is not accepted.
 */
#include "Agent/P2P/TrackerProxy.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Agent/P2P/GatewayUpstream.h"
#include "Agent/P2P/WebSeedGateway.h"

namespace Shared {
namespace BitTorrent {

namespace {

// Applies to each address in turn, so a host with three silent addresses can take 60 seconds.
constexpr int kConnectMs = 20000;
constexpr int kTunnelIdleMs = 120000;
constexpr std::size_t kTunnelBuffer = 64 * 1024;

// A TCP connection within the connect time-out; -1 on failure.
int ConnectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and poll can bound the wait.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        pollfd entry = {fd, POLLOUT, 0};
        // A socket turns writable when the attempt ends, whether it worked or not; SO_ERROR tells
        // which.
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
                  (errno == EINPROGRESS && ::poll(&entry, 1, kConnectMs) == 1 &&
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
        if (!ok) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    // Back to blocking mode, because SendAll takes a full send buffer (EAGAIN) for a failure.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies both ways until one side closes or both stay idle too long.
void Relay(int a, int b) {
    // One buffer serves both directions, since each chunk is sent on in full before the next is
    // received.
    std::string buffer(kTunnelBuffer, '\0');
    for (;;) {
        pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        int ready = ::poll(entries, 2, kTunnelIdleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors show up here too, though only POLLIN was asked for; recv then
            // drains what is left or ends the relay.
            if (!entries[i].revents) continue;
            ssize_t n = ::recv(entries[i].fd, &buffer[0], buffer.size(), 0);
            if (n <= 0 || !SendAll(i == 0 ? b : a, buffer.data(), static_cast<std::size_t>(n))) return;
        }
    }
}

bool Refuse(GatewayClient& client, const char* status) {
    client.Send(std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
}

}  // namespace

bool TrackerProxy::Serve(const RequestHead& head, GatewayClient& client, const std::function<bool()>& cancelled) {
    if (head.method != "GET") return Refuse(client, "405 Method Not Allowed");
    lt::sha1_hash hash;
    std::string tracker;
    AnnounceTotals totals;
    if (!m_gateway.AnnounceTotalsFor(head.target, hash, tracker, totals)) return Refuse(client, "403 Forbidden");

    UpstreamRequest request;
    request.url = AddAnnounceParameters(head.target, totals);
    request.maxBodyBytes = kMaxAnswerBytes;
    request.cancelled = cancelled;
    std::string body;
    UpstreamHead answer;
    std::string error;
    GatewayUpstream upstream;
    // The body is gathered whole, as it has to be parsed and its length must be known before the
    // client gets a head.
    bool ok = upstream.Fetch(
        request, [](const UpstreamHead&) { return true; },
        [&](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        },
        answer, error);
    // No answer reaches libtorrent as no answer: the tracker counts as unreachable.
    if (!ok) return false;
    DirectAnswer direct;
    // Only a 200 that parses reaches the gateway; the client gets the body and status either way.
    if (answer.status == 200 && ParseAnnounceAnswer(body, direct)) m_gateway.ApplyAnswer(hash, tracker, direct);
    client.Send("HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return false;
}

bool TrackerProxy::Tunnel(const RequestHead& head, GatewayClient& client) {
    // The last colon splits off the port, so "[::1]:443" gives "[::1]" and "443"; the brackets go
    // next, as getaddrinfo wants the bare address.
    std::size_t colon = head.target.rfind(':');
    if (colon == std::string::npos || !m_gateway.IsHttpsTracker(head.target)) return Refuse(client, "403 Forbidden");
    std::string host = head.target.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int upstream = ConnectTo(host, head.target.substr(colon + 1));
    if (upstream < 0) return false;
    // Bytes already taken from the client must go upstream before the relay starts, since Relay
    // reads only the socket and would miss them.
    std::string early = client.TakePending();
    if (client.Send("HTTP/1.1 200 Connection established\r\n\r\n") &&
        SendAll(upstream, early.data(), early.size()))
        Relay(client.Fd(), upstream);
    ::close(upstream);
    return false;
}

}  // namespace BitTorrent
}  // namespace Shared
