// Runs Tests/Tools/rangeserver.py on 127.0.0.1 over a folder, with the
// fault flags a test asks for, and stops it again. The request log lives in
// the folder as ".requests.log".
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/Spawn.h"
#include "Support/TestSupport.h"

class RangeServer {
public:
    RangeServer(const std::string& root, const std::vector<std::string>& flags = {})
        : log_(root + "/.requests.log") {
        Tarnwell::Platform::SpawnRequest request;
        request.path = "/usr/bin/python3";
        request.argv = {"python3", std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/rangeserver.py",
                        "--port", "0", "--root", root, "--log", log_};
        request.argv.insert(request.argv.end(), flags.begin(), flags.end());
        request.captureStdout = true;
        Tarnwell::Platform::SpawnResult spawned;
        if (Tarnwell::Platform::Spawn(request, &spawned) != 0) return;
        pid_ = spawned.pid;
        FILE* out = fdopen(spawned.stdoutFd, "r");
        char line[32] = {0};
        if (out && std::fgets(line, sizeof line, out)) port_ = std::atoi(line);
        if (out) std::fclose(out);
    }
    ~RangeServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // One line per request: METHOD PATH RANGE STATUS COOKIE.
    std::string Log() const { return TestSupport::ReadText(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};
