// The loopback gateway's listener: 127.0.0.1 only, a bounded number of
// connections with one thread each, bounded request heads and time-outs on
// every socket. Each request head goes to the handler, which answers on the
// connection and says whether it stays open.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Agent/P2P/Gateway/GatewayHttp.h"

namespace Shared {
namespace BitTorrent {

// One accepted connection; writes wait at most the send time-out.
class GatewayClient {
public:
    explicit GatewayClient(int fd) : m_fd(fd) {}
    bool Send(const char* data, std::size_t size);
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }
    // Reads one request head; false on time-out, close, or a head over the bound.
    bool ReadHead(RequestHead& head);
    // The port the client sends from; 0 when the socket cannot tell.
    uint16_t PeerPort() const;

private:
    int m_fd;
    std::string m_pending;  // bytes read past the last head (pipelined requests)
};

class GatewayServer {
public:
    using Handler = std::function<bool(const RequestHead& head, GatewayClient& client)>;

    static constexpr int kMaxConnections = 32;
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    static constexpr int kIdleSeconds = 60;

    explicit GatewayServer(Handler handler) : m_handler(std::move(handler)) {}
    ~GatewayServer();
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;

    bool Start();
    uint16_t Port() const { return m_port; }
    bool Stopping() const { return m_stop.load(); }

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler m_handler;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_idle;
    std::set<int> m_clients;
};

}  // namespace BitTorrent
}  // namespace Shared
