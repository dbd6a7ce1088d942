/*
 * Accepts loopback connections and runs each on its own detached thread, which reads request heads
 * and passes them to the handler until one side ends the exchange. Since detached threads cannot
 * be joined, m_clients stands for them: a descriptor enters it before its thread starts and leaves
 * as the thread's last work on the server. The destructor relies on this, waiting until the set is
 * empty before the members go away. m_lock guards the set, while m_stop is atomic so that loops
 * can test it without the lock.
 */
#include "Agent/P2P/Gateway/GatewayServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace Shared {
namespace BitTorrent {

namespace {

constexpr int kSendSeconds = 60;
constexpr std::chrono::milliseconds kStopGrace{1000};

// An expired receive time-out makes recv fail, so ReadHead returns false and the idle connection
// closes. TCP_NODELAY sends small writes without waiting to fill a segment.
void SetTimeouts(int fd) {
    timeval receive{GatewayServer::kIdleSeconds, 0};
    timeval send{kSendSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

uint16_t GatewayClient::PeerPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return 0;
    return ntohs(address.sin_port);
}

bool GatewayClient::Send(const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that could end the process.
        ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool GatewayClient::ReadHead(RequestHead& head) {
    char buffer[4096];
    for (;;) {
        std::size_t end = m_pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string text = m_pending.substr(0, end + 4);
            // Only this head is removed; bytes behind it stay for the handler's next request on
            // the connection.
            m_pending.erase(0, end + 4);
            return ParseRequestHead(text, head);
        }
        // Tested before each recv, so the buffer holds at most 16384 + 4096 = 20480 bytes.
        if (m_pending.size() > GatewayServer::kMaxHeadBytes) return false;
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

GatewayServer::~GatewayServer() {
    // The flag must be set before the shutdown, because AcceptLoop reads it to tell a stop from a
    // passing accept error. Joining the acceptor before taking the clients ensures that no new one
    // is added below.
    m_stop.store(true);
    if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);  // ends the blocked accept
    if (m_acceptor.joinable()) m_acceptor.join();
    if (m_listen >= 0) ::close(m_listen);
    std::unique_lock<std::mutex> guard(m_lock);
    // Idle connections end at once; a request under way may still send its
    // answer for a moment before its connection is cut.
    for (int fd : m_clients) ::shutdown(fd, SHUT_RD);
    if (!m_idle.wait_for(guard, kStopGrace, [this] { return m_clients.empty(); }))
        for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
    // This wait has no limit: the handler must return once its socket is cut, or destruction
    // blocks here.
    m_idle.wait(guard, [this] { return m_clients.empty(); });
}

bool GatewayServer::Start() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left 0, so the system picks a free one, and getsockname reads it back for
    // Port().
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, kMaxConnections) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&GatewayServer::AcceptLoop, this);
    return true;
}

void GatewayServer::AcceptLoop() {
    while (!m_stop.load()) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (m_stop.load()) break;
            // Out of descriptors and the like: wait a little for some to free.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // The flag is read again under the lock, since a stop may have begun while accept was
        // returning.
        if (m_stop.load() || m_clients.size() >= static_cast<std::size_t>(kMaxConnections)) {
            ::close(fd);
            continue;
        }
        SetTimeouts(fd);
        m_clients.insert(fd);
        try {
            std::thread(&GatewayServer::Serve, this, fd).detach();
        } catch (const std::system_error&) {
            m_clients.erase(fd);
            ::close(fd);
        }
    }
}

// Runs on the detached thread. One head object serves all requests, as ParseRequestHead sets its
// fields anew each time.
void GatewayServer::Serve(int fd) {
    GatewayClient client(fd);
    RequestHead head;
    while (!m_stop.load() && client.ReadHead(head))
        if (!m_handler(head, client) || !head.keepAlive) break;
    ::shutdown(fd, SHUT_RDWR);
    // Closing and erasing under one lock keeps the set true: the system may reuse the number at
    // once, but AcceptLoop cannot insert it until the old entry is gone. Notifying while still
    // holding the lock keeps the destructor from finishing before this thread is done with the
    // members.
    std::lock_guard<std::mutex> guard(m_lock);
    ::close(fd);
    m_clients.erase(fd);
    m_idle.notify_all();
}

}  // namespace BitTorrent
}  // namespace Shared
