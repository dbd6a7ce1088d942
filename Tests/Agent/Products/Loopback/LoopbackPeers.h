// The real peers of a loopback download: opentracker on 127.0.0.1, aria2c
// seeding from 127.0.0.2 and transmission-cli from 127.0.0.3, each with
// DHT, local discovery, peer exchange and port mapping off. Every process is
// ended by its own pid when the fixture goes, or when the test process dies.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Support/TestSupport.h"
#include "Support/TiedChild.h"

namespace Loopback {

class Child {
public:
    // Its output and errors go to the log; a crashed test leaves no peer behind.
    Child(const std::vector<std::string>& argv, const std::string& logPath) {
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_pid = TestSupport::StartTiedChild(argv, fd, fd);
        if (fd >= 0) ::close(fd);
    }
    ~Child() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
            ::usleep(100000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Started() const { return m_pid > 0; }
    // Whether it has ended (or never started); an ended one is reaped.
    bool Ended() {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_pid = -1;
        return m_pid <= 0;
    }

private:
    pid_t m_pid = -1;
};

// A free TCP port on 127.0.0.1.
inline uint16_t FreePort() {
    uint16_t port = 0;
    int fd = TestSupport::ListenOnLoopback(1, &port);
    if (fd >= 0) ::close(fd);
    return port;
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Random bytes of the given size.
inline void WriteRandomFile(const std::string& path, std::size_t size) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (size > 0) {
        std::size_t n = size < block.size() ? size : block.size();
        random.read(block.data(), static_cast<std::streamsize>(n));
        out.write(block.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

inline std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// mktorrent's root/game.torrent of root/Game, announced to the tracker on
// 127.0.0.1:trackerPort, with pieces of 2^pieceShift bytes; its path.
inline std::string MakeGameTorrent(const std::string& root, uint16_t trackerPort, int pieceShift = 18) {
    Run("cd '" + root + "' && mktorrent -a http://127.0.0.1:" + std::to_string(trackerPort) + "/announce -l " +
        std::to_string(pieceShift) + " -o game.torrent Game >/dev/null 2>&1");
    return root + "/game.torrent";
}

class Swarm {
public:
    // `root` holds the tracker's folder, the seeders' copies and logs;
    // `content` is the folder or file the torrent describes, below `root`;
    // With `utpSeeder` transmission seeds alone and speaks uTP as well as TCP.
    Swarm(const std::string& root, const std::string& contentName, const std::string& infoHashHex,
          const std::string& torrentPath, uint16_t trackerPort, bool utpSeeder = false)
        : m_root(root), m_torrentPath(torrentPath), m_utpSeeder(utpSeeder) {
        std::string trackerDir = root + "/tracker";
        ::mkdir(trackerDir.c_str(), 0755);
        ::chmod(root.c_str(), 0755);  // the tracker drops to "nobody"
        WriteText(trackerDir + "/whitelist", infoHashHex + "\n");
        ::chmod((trackerDir + "/whitelist").c_str(), 0644);
        std::string port = std::to_string(trackerPort);
        m_tracker =
            std::make_unique<Child>(std::vector<std::string>{"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", port,
                                                             "-P", port, "-d", trackerDir, "-w", "whitelist"},
                                    root + "/opentracker.log");
        Seed("seedB", contentName);
        if (!utpSeeder) StartAria(contentName, torrentPath);
        StartTransmission();
    }

    // Waits for transmission to say it seeds. transmission-cli quits by
    // itself when a look at its torrent finds it in the short stop before
    // the check of its files, a stop a loaded machine stretches; one that
    // quit is started again, on a fresh port and folder, a few times.
    bool WaitForSeeding(std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const bool settled = TestSupport::Eventually(
                [&] { return Seeding() || m_transmission->Ended(); },
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (Seeding()) return true;
            if (!settled || m_transmissionStarts >= kTransmissionStarts) return false;
            ::rename((m_root + "/transmission.log").c_str(),
                     (m_root + "/transmission-" + std::to_string(m_transmissionStarts) + ".log").c_str());
            StartTransmission();
        }
    }

private:
    void StartAria(const std::string& contentName, const std::string& torrentPath) {
        Seed("seedA", contentName);
        m_aria = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/aria2c", "--interface=127.0.0.2",
                                     "--listen-port=" + std::to_string(FreePort()), "--enable-dht=false",
                                     "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                     "--seed-ratio=0.0", "--check-integrity=true", "--dir=" + m_root + "/seedA",
                                     "--quiet=true", torrentPath},
            m_root + "/aria2c.log");
    }

    bool Seeding() const {
        return TestSupport::ReadText(m_root + "/transmission.log").find("Seeding") != std::string::npos;
    }

    void StartTransmission() {
        std::string config = m_root + "/transmission";
        if (m_transmissionStarts++ > 0) config += "-" + std::to_string(m_transmissionStarts);
        ::mkdir(config.c_str(), 0700);
        WriteText(config + "/settings.json",
                  "{\"bind-address-ipv4\": \"127.0.0.3\", \"bind-address-ipv6\": \"::1\", \"dht-enabled\": false,"
                  " \"lpd-enabled\": false, \"pex-enabled\": false, \"port-forwarding-enabled\": false,"
                  " \"utp-enabled\": " +
                      std::string(m_utpSeeder ? "true" : "false") + ", \"rpc-enabled\": false, \"peer-port\": " +
                      std::to_string(FreePort()) + ", \"download-dir\": \"" + m_root + "/seedB\"}");
        m_transmission = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/transmission-cli", "-g", config, "-w", m_root + "/seedB", m_torrentPath},
            m_root + "/transmission.log");
    }

    void Seed(const std::string& folder, const std::string& contentName) {
        std::string dir = m_root + "/" + folder;
        ::mkdir(dir.c_str(), 0755);
        Run("cp -a '" + m_root + "/" + contentName + "' '" + dir + "/'");
    }

    static constexpr int kTransmissionStarts = 4;
    std::string m_root;
    std::string m_torrentPath;
    bool m_utpSeeder;
    int m_transmissionStarts = 0;
    std::unique_ptr<Child> m_tracker;
    std::unique_ptr<Child> m_aria;
    std::unique_ptr<Child> m_transmission;
};

}  // namespace Loopback
