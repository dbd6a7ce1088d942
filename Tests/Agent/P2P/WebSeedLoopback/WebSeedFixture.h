// What the direct seed tests share: a torrent of the publisher's kind (an
// alignment file between two data files, "direct download" naming seeds),
// nginx and tinyproxy on 127.0.0.1 ports, and a notification sink.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/P2P/DownloaderDoubles.h"
#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/Products/Loopback/LoopbackPeers.h"
#include "Support/TestSupport.h"

namespace WebSeed {

// The file sizes below are built from this piece length: a file that ends off a piece boundary
// needs an alignment file after it for the next one to start on a boundary.
constexpr int kPiece = 65536;
// Each file: its path below the torrent's folder, its size, and whether it
// is an alignment file (zeros, on no server).
struct FileSpec {
    const char* path;
    int64_t size;
    bool alignment;
};
// Order matters: MakeTorrent matches this list by index with the file list of the finished
// torrent. base.kvr ends 1234 bytes into its 41st piece, the alignment file fills the other 64302,
// so setup.bin starts exactly at piece 41 counted from 0. In all that is 3211363 bytes in 50
// pieces, the last one 99 bytes long.
const std::vector<FileSpec> kFiles = {
    {"Data/base.kvr", 40 * kPiece + 1234, false},
    {"alignment", kPiece - 1234, true},
    {"setup.bin", 8 * kPiece + 99, false},
};

inline void MakeFolders(const std::string& path) { Loopback::Run("mkdir -p '" + path + "'"); }

// Writes the content below root/src/Game, the same without alignment files
// below root/www/content/Game, and root/game.torrent.
inline std::string MakeTorrent(const std::string& root, const std::string& direct, const std::string& announce) {
    // The content has to be on disk before the pieces are hashed, so the loop writes each file and
    // registers it in one pass. The www copy leaves out the alignment file, so a server asked for
    // it has nothing to give.
    lt::file_storage fs;
    for (const FileSpec& f : kFiles) {
        std::string src = root + "/src/Game/" + f.path;
        MakeFolders(src.substr(0, src.rfind('/')));
        if (f.alignment) std::ofstream(src, std::ios::binary) << std::string(static_cast<std::size_t>(f.size), '\0');
        else Loopback::WriteRandomFile(src, static_cast<std::size_t>(f.size));
        fs.add_file(std::string("Game/") + f.path, f.size);
        if (f.alignment) continue;
        std::string www = root + "/www/content/Game/" + f.path;
        MakeFolders(www.substr(0, www.rfind('/')));
        Loopback::Run("cp '" + src + "' '" + www + "'");
    }
    lt::create_torrent ct(fs, kPiece, lt::create_torrent::v1_only);
    if (!announce.empty()) ct.add_tracker(announce);
    // Reads the files back from root/src, since the paths in the storage already begin with
    // "Game/".
    lt::set_piece_hashes(ct, root + "/src");
    // The seeds and the alignment mark are put into the generated entry by hand, before it is
    // encoded. The mark lies inside "info" and so is part of the info hash, while "direct
    // download" lies outside it: a change of seeds alone leaves the hash as it is.
    lt::entry e = ct.generate();
    e["direct download"] = direct;
    auto& files = e["info"]["files"].list();
    for (std::size_t i = 0; i < files.size(); ++i)
        if (kFiles[i].alignment) files[i]["type"] = "alignment";
    std::string path = root + "/game.torrent";
    std::ofstream out(path, std::ios::binary);
    lt::bencode(std::ostream_iterator<char>(out), e);
    return path;
}

// Reads through standard input, so the output holds no file name and the results for two paths can
// be compared as strings.
inline std::string Sha(const std::string& path) { return Loopback::Run("sha1sum < '" + path + "'"); }

// nginx in the foreground, one process (no worker left behind should the
// test die), with its own configuration, serving `www`.
class Nginx {
public:
    // The port is chosen first because the configuration, the probe and Url() all need it. The URL
    // is therefore known before any content exists, and tests may fill `www` after the server has
    // started.
    Nginx(const std::string& dir, const std::string& www) : m_port(Loopback::FreePort()), m_dir(dir) {
        MakeFolders(dir);
        // Every path nginx writes to lies in `dir`, so servers side by side do not share files and
        // no system folder is needed. The user line is written only for root, as nginx ignores it
        // with a warning for anyone else.
        Loopback::WriteText(dir + "/nginx.conf",
                            std::string(::getuid() == 0 ? "user root;\n" : "") +
                                "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                                "/error.log;\nevents { worker_connections 64; }\n"
                                "http {\n  access_log " +
                                dir + "/access.log;\n  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " +
                                dir + "/proxy;\n  fastcgi_temp_path " + dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
                                "/uwsgi;\n  scgi_temp_path " + dir +
                                "/scgi;\n  default_type application/octet-stream;\n  server { listen 127.0.0.1:" +
                                std::to_string(m_port) + "; root " + www + "; }\n}\n");
        m_child = std::make_unique<Loopback::Child>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/start.log");
        // Waits for the port to accept a connection, so that the first real request is not
        // refused. The probe sends nothing and leaves no line in the access log.
        TestSupport::Eventually([&] {
            int fd = TestSupport::ConnectToLoopback(m_port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
    }
    uint16_t Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/content/"; }
    std::string AccessLog() const { return TestSupport::ReadText(m_dir + "/access.log"); }

private:
    uint16_t m_port;
    std::string m_dir;
    std::unique_ptr<Loopback::Child> m_child;
};

// Forward proxy on a loopback port, built in the same order as Nginx: port, configuration,
// process, wait. Its log names the requests it forwarded, which is how a test proves that traffic
// took this way.
class Tinyproxy {
public:
    explicit Tinyproxy(const std::string& dir) : m_port(Loopback::FreePort()), m_log(dir + "/tinyproxy.log") {
        MakeFolders(dir);
        Loopback::WriteText(dir + "/tinyproxy.conf", "Port " + std::to_string(m_port) +
                                                         "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" + m_log +
                                                         "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n");
        // Kept in the foreground by -d, so the child held here is the proxy itself.
        m_child = std::make_unique<Loopback::Child>(
            std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/stdout.log");
        TestSupport::Eventually([&] {
            int fd = TestSupport::ConnectToLoopback(m_port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
    }
    uint16_t Port() const { return m_port; }
    std::string Log() const { return TestSupport::ReadText(m_log); }

private:
    uint16_t m_port;
    std::string m_log;
    std::unique_ptr<Loopback::Child> m_child;
};

// Counts the events of a torrent's life; the pieces as they finish.
class Sink : public DownloaderDoubles::Sink {
public:
    void TorrentFinished(Entry*) override { finished++; }
    void DownloadStarted(Entry*) override { started++; }
    void TorrentPaused(Entry*) override { paused++; }
    void TorrentResumed(Entry*) override { resumed++; }
    void TorrentRemoved(Entry*) override { removed++; }
    void PieceFinished(Entry*, int32_t) override { pieces++; }
    // Atomic because the tests poll the counts while the downloader is still running.
    std::atomic<int> finished{0}, started{0}, paused{0}, resumed{0}, removed{0}, pieces{0};
};

class LoopbackConfig : public DownloaderDoubles::LoopbackConfig {
public:
    void Apply(lt::settings_pack& s) override {
        // The base goes first so that the two settings below have the last word; with uTP off both
        // ways, peer connections use TCP only.
        DownloaderDoubles::LoopbackConfig::Apply(s);
        s.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        s.set_bool(lt::settings_pack::enable_incoming_utp, false);
    }
};

// One GET to the gateway on a fresh connection; the whole answer.
inline std::string Get(uint16_t port, const std::string& path, const std::string& extra = "") {
    // An empty string means that no connection was made or that nothing came back; a caller that
    // expects a status line fails on either.
    int fd = TestSupport::ConnectToLoopback(port);
    if (fd < 0) return std::string();
    // `extra` must be whole header lines, each with its own line end, because the next header
    // follows directly. "Connection: close" makes the server end the connection, which is what
    // tells the reader below that the answer is complete.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Connection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = TestSupport::ReadUntilClosed(fd, 20000);
    ::close(fd);
    return answer;
}

}  // namespace WebSeed
