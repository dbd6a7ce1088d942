// Starts a server process for a test that dies with the test: the kernel
// kills it when its parent goes, so a test that aborts (a sanitizer halt, a
// crash) leaves no server behind holding the test's output open.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace TestSupport {

// fork() whose child is killed when its parent ends, on the child's side
// before it returns (a parent that ended before the mark was set has already
// gone, which the child sees and ends). The mark follows the thread that
// forked: start long-lived servers from a thread that outlives them.
inline pid_t ForkTiedToParent() {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    }
    return pid;
}

// Runs argv (argv[0] the program's path) in a tied child with no descriptor
// beyond standard input, output and error; `stdoutFd` (when >= 0) becomes its
// standard output. The child's pid, or -1.
inline pid_t StartTiedChild(const std::vector<std::string>& argv, int stdoutFd, int stderrFd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ForkTiedToParent();
    if (pid != 0) return pid;
    if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
    if (stderrFd >= 0) ::dup2(stderrFd, 2);
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
}

}  // namespace TestSupport
