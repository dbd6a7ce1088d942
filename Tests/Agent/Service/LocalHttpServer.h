// A scripted HTTP server on 127.0.0.1 for client tests: each connection gets
// the next reply of the script (the last one repeats), after its delay.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support/TestSupport.h"

namespace TestResources {

struct ScriptedReply {
    int status = 200;
    std::string body;
    int delayMs = 0;  // before anything is sent
};

class LocalHttpServer {
public:
    explicit LocalHttpServer(std::vector<ScriptedReply> script) : m_script(std::move(script)) {
        m_listener = TestSupport::ListenOnLoopback(16, &m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LocalHttpServer() {
        m_stop = true;
        m_thread.join();
        for (std::thread& worker : m_workers) worker.join();
        ::close(m_listener);
    }

    std::string Url(const std::string& path = "/file") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Requests() const { return m_requests.load(); }

private:
    void Serve() {
        while (!m_stop) {
            pollfd entry = {m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) continue;
            int index = m_requests++;
            ScriptedReply reply = m_script[std::min<size_t>(index, m_script.size() - 1)];
            m_workers.emplace_back([this, fd, reply] { Answer(fd, reply); });
        }
    }

    void Answer(int fd, const ScriptedReply& reply) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd entry = {fd, POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string text = "HTTP/1.1 " + std::to_string(reply.status) +
                           " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply.body;
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        DrainUntilClosed(fd);
        ::close(fd);
    }

    // Closing with unread bytes (a body that came in a later segment) would
    // reset the connection and could cost the client the answer, so read on
    // until the client closes its side.
    void DrainUntilClosed(int fd) {
        char buffer[4096];
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            pollfd entry = {fd, POLLIN, 0};
            int ready = ::poll(&entry, 1, 50);
            if (ready < 0) return;
            if (ready == 0) {
                if (m_stop) return;
                continue;
            }
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    std::vector<ScriptedReply> m_script;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// A port on 127.0.0.1 that nobody serves while this lives: it is bound but
// not listening, so connections are refused and no other socket can take it
// (a port freed by a closed server could be bound again by a parallel test).
class ClosedPort {
public:
    ClosedPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace TestResources
