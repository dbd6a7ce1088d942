// Runs a command and writes "user system peak" to a file: its user and
// system seconds, it and every process it waited for, to the microsecond
// (wait4), and the largest resident set among them in KiB. /usr/bin/time
// rounds to 10 ms, too coarse for runs of a few tens of milliseconds; a
// small program forks it so that the child's resident set before its exec,
// which counts toward the peak, stays small. Exits with the command's status.
// Usage: bench_rusage OUT COMMAND [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    pid_t child = ::fork();
    if (child < 0) return 126;
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return 126;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 126;
    std::fprintf(out, "%.6f %.6f %ld\n", Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss);
    if (std::fclose(out) != 0) return 126;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
