// Runs one of the tests' Python servers on 127.0.0.1 and stops it again. The
// server prints the port it listens on as the first line of its output. It
// dies with the test process, however that ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Support/TiedChild.h"

namespace TestSupport {

class ScriptServer {
public:
    // `script` is relative to the source tree; the port stays 0 when the
    // server could not be started.
    ScriptServer(const std::string& script, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(TARNWELL_SOURCE_DIR) + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        m_pid = StartTiedChild(argv, pipeFds[1], -1);
        ::close(pipeFds[1]);
        FILE* out = fdopen(pipeFds[0], "r");
        char line[32] = {0};
        if (out && m_pid > 0 && std::fgets(line, sizeof line, out)) m_port = std::atoi(line);
        if (out) std::fclose(out);
        else ::close(pipeFds[0]);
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
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace TestSupport
