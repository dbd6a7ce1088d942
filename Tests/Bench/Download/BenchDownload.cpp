// Downloads one torrent with the Agent's download task on loopback and prints
// the seconds it took. Usage: bench_download TORRENT TARGET_FOLDER [NAME=VALUE...]
// (downloader settings by their names, e.g. EnableOutgoingUTP=0, and
// ListenInterface=ADDRESS, the loopback address to listen and connect from,
// 127.0.0.1 by default).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "Agent/Products/DownloadTasks.h"

namespace {

// Binds to port 0, left by the zeroed address, so that the kernel picks a port, which getsockname
// then writes back into the address. The socket is closed before returning, so nothing holds the
// port until the session listens on it.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A text as an XML attribute value.
std::string Attribute(const std::string& text) {
    // Builds a new string instead of replacing in place, so the & of an inserted entity is not
    // escaped again: a&b becomes a&amp;b.
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TORRENT TARGET_FOLDER [NAME=VALUE...]\n", argv[0]);
        return 2;
    }
    Downloader::ConfigurationRef config(new Downloader::Configuration());
    config->SetTargetPath(argv[2]);
    Downloader::NetworkFeatures network;
    network.listenInterface = "127.0.0.1";
    std::string settings = "<settings>";
    for (int i = 3; i < argc; ++i) {
        std::string setting = argv[i];
        // Splits at the first equals sign, so a value may contain more of them: A=b=c sets A to
        // b=c.
        std::size_t equals = setting.find('=');
        if (equals == std::string::npos) return 2;
        std::string name = setting.substr(0, equals);
        if (name == "ListenInterface") network.listenInterface = setting.substr(equals + 1);
        else
            settings +=
                "<setting name=\"" + Attribute(name) + "\" value=\"" + Attribute(setting.substr(equals + 1)) + "\"/>";
    }
    settings += "</settings>";
    if (!config->LoadSettingsXml(settings.data(), settings.size())) return 2;
    config->SetNetworkFeatures(network);
    int port = FreePort();
    config->SetListenPortRange({port, port});
    // Declared before the task, which gets its address, so that it is destroyed after the task.
    Agent::StatusInfo status;
    auto start = std::chrono::steady_clock::now();
    Agent::NodeRef<Agent::DownloaderObj> task(new Agent::DownloaderObj(argv[1], &status, config.Get()));
    task->OpenSession();
    if (!task->Start()) return 1;
    while (!task->HasFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above looks every 20 ms, so the time can come out that much too long.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A task also finishes when it fails, so only the end state decides whether the time counts.
    if (status.GetState() != Agent::kDownloadEnded) return 1;
    std::fprintf(stderr, "RESULT %.3f\n", seconds);
    return 0;
}
