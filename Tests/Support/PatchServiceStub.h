// Runs Tests/Tools/patchservice.py on 127.0.0.1 for one test: its replies
// are given as JSON, the requests it received are read back from its log
// folder.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "Support/TestSupport.h"

namespace TestSupport {

class PatchServiceStub {
public:
    explicit PatchServiceStub(const std::string& repliesJson) {
        const std::string replies = dir_ / "replies.json";
        std::ofstream(replies) << repliesJson;
        ::mkdir((dir_ / "log").c_str(), 0700);
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string tool = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/patchservice.py";
            ::execlp("python3", "python3", tool.c_str(), replies.c_str(), (dir_ / "log").c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::FILE* stream = ::fdopen(out[0], "r");
        if (stream && std::fscanf(stream, "%d", &port_) != 1) port_ = 0;
        if (stream) std::fclose(stream);
    }
    ~PatchServiceStub() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PatchServiceStub(const PatchServiceStub&) = delete;
    PatchServiceStub& operator=(const PatchServiceStub&) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/patch"; }
    // The requests received so far.
    int Requests() const {
        int count = 0;
        while (::access((dir_ / ("log/" + std::to_string(count) + ".head")).c_str(), F_OK) == 0) ++count;
        return count;
    }
    std::string Body(int index) const { return ReadText(dir_ / ("log/" + std::to_string(index) + ".body")); }
    // Method, path and content type, one per line.
    std::string Head(int index) const { return ReadText(dir_ / ("log/" + std::to_string(index) + ".head")); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace TestSupport
