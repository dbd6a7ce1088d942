// Runs one of the tests' Python servers on 127.0.0.1 and stops it again. The
// server prints the port it listens on as the first line of its output.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/Spawn.h"

namespace TestSupport {

class ScriptServer {
public:
    // `script` is relative to the source tree; the port stays 0 when the
    // server could not be started.
    ScriptServer(const std::string& script, const std::vector<std::string>& args) {
        Tarnwell::Platform::SpawnRequest request;
        request.path = "/usr/bin/python3";
        request.argv = {"python3", std::string(TARNWELL_SOURCE_DIR) + "/" + script};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.captureStdout = true;
        Tarnwell::Platform::SpawnResult spawned;
        if (Tarnwell::Platform::Spawn(request, &spawned) != 0) return;
        pid_ = spawned.pid;
        FILE* out = fdopen(spawned.stdoutFd, "r");
        char line[32] = {0};
        if (out && std::fgets(line, sizeof line, out)) port_ = std::atoi(line);
        if (out) std::fclose(out);
    }
    ~ScriptServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace TestSupport
