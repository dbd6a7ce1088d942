/*
 * Starts a program on a pseudo-terminal and exchanges single lines of text with it.
 * CreatePseudoTTY hands back the master descriptor and the child's process id, and WriteLine and
 * ReadLine then work on that descriptor. The caller owns both results and has to close the one and
 * reap the other. Failures are told on standard error and by a false return.
 */
#include "Source/System/Debug/StackCrawl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "Tarnwell/Sys/Platform/FileIO.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace System_StackCrawl {
namespace {

// c++filt answers at once; a silent one is treated as broken.
constexpr int kAnswerBoundMs = 5000;

void Complain(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void CannotStart(const char* program) {
    char text[1200];
    std::snprintf(text, sizeof text, "System_StackCrawl::CreatePseudoTTY: *** unable to fork for %s\n", program);
    Complain(text);
}

}  // namespace

bool CreatePseudoTTY(const char* program, int* fd, pid_t* pid) {
    struct termios settings;
    std::memset(&settings, 0, sizeof settings);
    cfmakeraw(&settings);  // no echo, no output newline translation
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &settings, nullptr) != 0) {
        CannotStart(program);
        return false;
    }
    // Keeps the master side out of the programs this process starts, the child below included.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // Not forked: fork takes the allocator's locks, which a thread stopped by
    // a crash may hold.
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t child = -1;
    int rc = Tarnwell::Platform::SpawnPlain(program, argv, environ, slave, true, &child);
    // The parent gives up its slave side, as holding it would keep the terminal open after the
    // child has ended.
    close(slave);
    if (rc != 0) {
        close(master);
        CannotStart(program);
        return false;
    }
    *fd = master;
    *pid = child;
    return true;
}

bool WriteLine(int fd, const char* text) {
    char line[8200];
    int n = std::snprintf(line, sizeof line, "%s\n", text);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof line) n = static_cast<int>(sizeof line) - 1;
    if (Tarnwell::Platform::WriteAll(fd, line, static_cast<std::size_t>(n))) return true;
    Complain("System_StackCrawl::WriteLine: *** unable to write to file descriptor\n");
    return false;
}

bool ReadLine(int fd, char* line, std::size_t size) {
    std::size_t length = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, kAnswerBoundMs);
        if (ready < 0 && errno == EINTR) continue;
        char c;
        ssize_t got = ready > 0 ? read(fd, &c, 1) : -1;
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) {
            Complain("System_StackCrawl::ReadLine: *** unable to read from file descriptor\n");
            return false;
        }
        if (c == '\n') break;
        // Characters beyond the room are still read but dropped, so the next call begins at the
        // next line. With size 4, "abcdef" gives "abc", and the last byte is left for the
        // terminator.
        if (length + 1 < size) line[length++] = c;
    }
    if (length > 0 && line[length - 1] == '\r') --length;
    line[length] = '\0';
    return true;
}

}  // namespace System_StackCrawl
