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
        m_pid = spawned.pid;
        FILE* out = fdopen(spawned.stdoutFd, "r");
        char line[32] = {0};
        if (out && std::fgets(line, sizeof line, out)) m_port = std::atoi(line);
        if (out) std::fclose(out);
    }
    ~ScriptServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace TestSupport
