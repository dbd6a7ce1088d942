// Starts the tests' HTTP server (http_test_server.py) on 127.0.0.1 and
// stops it again.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tarnwell/Sys/Platform/Spawn.h"

class TestHttpServer {
public:
    TestHttpServer() {
        Tarnwell::Platform::SpawnRequest request;
        request.path = "/usr/bin/python3";
        request.argv = {"python3", std::string(TARNWELL_SOURCE_DIR) + "/Tests/System/URL/http_test_server.py"};
        request.captureStdout = true;
        Tarnwell::Platform::SpawnResult spawned;
        if (Tarnwell::Platform::Spawn(request, &spawned) != 0) return;
        pid_ = spawned.pid;
        FILE* out = fdopen(spawned.stdoutFd, "r");
        char line[32] = {0};
        if (out && std::fgets(line, sizeof line, out)) port_ = std::atoi(line);
        if (out) std::fclose(out);
    }
    ~TestHttpServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path, const char* host = "127.0.0.1") const {
        return "http://" + std::string(host) + ":" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};
