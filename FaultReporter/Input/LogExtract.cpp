/*
 * Collects recent log lines as text and writes such text into files. GetSystemLogData reads the
 * tail of a log file, or runs the journal tool when that file does not exist, and both sources go
 * through FilterLines. That function has ReadLine take each line apart and decides by age, process
 * and pid what to keep. Most failures there come back as readable text in place of the extract,
 * whereas the file writers return an empty path. WriteExtractFile uses the suggested name if it is
 * free and otherwise turns to WriteUniqueFile.
 */
#include "FaultReporter/Input/LogExtract.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FaultReporter/Report/Settings.h"

extern char** environ;

namespace FaultReporter {
namespace {

// Formats must take their arguments in the order string, string, int, text; a shorter format may
// stop early, since printf ignores surplus arguments. Results over 8191 bytes are cut.
std::string Line(const char* format, const std::string& a, const std::string& b = "", int n = 0,
                 const char* text = "") {
    char buffer[8192];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str(), n, text);
    return buffer;
}

bool ContainsNoCase(const std::string& text, const char* part) {
    std::size_t n = std::strlen(part);
    if (n == 0) return true;
    for (std::size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, part, n) == 0) return true;
    return false;
}

struct LineFacts {
    bool stamped = false;
    std::time_t when = 0;
    std::string process;
    unsigned long pid = 0;
};

// Splits "Mar  3 10:15:02 host sshd[812]: text" into time, process "sshd" and pid 812. Without a
// leading time stamp the facts stay unstamped, which FilterLines takes as a continuation line;
// without brackets the pid stays 0.
LineFacts ReadLine(const std::string& line, std::time_t now) {
    LineFacts facts;
    struct tm t;
    // The stamp has no year, so the struct is first filled from now and strptime overwrites only
    // the fields it parses.
    localtime_r(&now, &t);
    const char* rest = strptime(line.c_str(), "%b %e %H:%M:%S", &t);
    if (!rest) return facts;
    facts.stamped = true;
    // Lets mktime work out whether daylight saving applied at that time, instead of using the
    // setting that holds now.
    t.tm_isdst = -1;
    facts.when = mktime(&t);
    // A colon right after the time means that no host or process follows; the line still counts as
    // stamped.
    if (*rest == ':') return facts;
    while (*rest == ' ' || *rest == '\t') ++rest;
    const char* host = rest;
    while (*rest && *rest != ' ' && rest - host < 255) ++rest;
    while (*rest == ' ' || *rest == '\t') ++rest;
    const char* process = rest;
    while (*rest && *rest != ':' && rest - process < 255) ++rest;
    facts.process.assign(process, static_cast<std::size_t>(rest - process));
    // The last bracket is used, so an earlier one in the process name stays part of the name.
    std::size_t bracket = facts.process.rfind('[');
    if (bracket != std::string::npos) {
        facts.pid = std::strtoul(facts.process.c_str() + bracket + 1, nullptr, 10);
        facts.process.resize(bracket);
    }
    return facts;
}

constexpr int kJournalWaitMs = 10000;

std::string FilterLines(std::string data, const std::string& logPath, std::int64_t maxAgeSeconds, const char* filter,
                        std::uint32_t pid, std::time_t now);
// Bounds the total read from the tool, however much of it is discarded on the way.
constexpr std::size_t kMaxJournalRead = 64u << 20;

// The newest keep bytes the journal tool writes, in a bounded time; false
// when the tool cannot be started.
bool ReadJournal(Journal journal, std::size_t keep, std::string& data) {
    const std::string& tool = Settings().journalTool;
    if (tool.empty() || access(tool.c_str(), X_OK) != 0) return false;
    // The "short" output form has the same stamp, host and process layout as syslog, which
    // ReadLine depends on.
    std::vector<std::string> words = {tool, "-q", "--no-pager", "-o", "short", "-n", "20000"};
    if (journal == Journal::kKernel) words.push_back("-k");
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or go away before the spawn.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Runs after the two actions above, so the child keeps only its standard streams and inherits
    // no other open descriptor.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = -1;
    int started = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never report end of file once the child
    // exits.
    close(out[1]);
    if (started != 0) {
        close(out[0]);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJournalWaitMs);
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        // The deadline is fixed once and each poll gets only the time left, so a tool that
        // trickles output can't extend the wait.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd entry = {out[0], POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, left) <= 0) break;
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // Trimming waits until twice the wanted size is exceeded, which avoids moving the buffer
        // on each read. With keep at 1000, it may grow to 2000 bytes before being cut back to the
        // newest 1000.
        if (data.size() > 2 * keep) data.erase(0, data.size() - keep);
        total += static_cast<std::size_t>(n);
        if (total > kMaxJournalRead) break;
    }
    close(out[0]);
    kill(child, SIGKILL);  // done or out of time: it has nothing more to say
    // Reaps the child so that no zombie stays; after the kill this wait is short.
    waitpid(child, nullptr, 0);
    if (data.size() > keep) data.erase(0, data.size() - keep);
    return true;
}

}  // namespace

std::string GetSystemLogData(const std::string& logPath, std::int64_t maxAgeSeconds, const char* filter,
                             std::uint32_t pid, std::size_t maxCharacters, std::time_t now, Journal journal) {
    int fd = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::string data;
    if (fd < 0 && errno == ENOENT && journal != Journal::kNone && ReadJournal(journal, maxCharacters * 4, data))
        return FilterLines(data, logPath, maxAgeSeconds, filter, pid, now);
    if (fd < 0) {
        int error = errno;
        return Line("Error With %s: Failed to open \"%s\" (%d : %s)\n", logPath, logPath, error, std::strerror(error));
    }
    // Closes the descriptor on each of the returns below.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) return Line("Error With %s: Failed to seek to end of file\n", logPath);
    std::uint64_t want = static_cast<std::uint64_t>(maxCharacters) * 4;
    // A file smaller than the wanted tail is read whole, which also keeps the seek offset from
    // going negative.
    std::uint64_t take = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(size));
    if (lseek(fd, size - static_cast<off_t>(take), SEEK_SET) < 0)
        return Line("Error With %s: Failed to seek\n", logPath);
    data.assign(take, '\0');
    std::size_t got = 0;
    // read may return less than asked, so it repeats until the tail is complete. End of file
    // before that, as when the log shrinks meanwhile, counts as a read error.
    while (got < take) {
        ssize_t n = read(fd, &data[got], take - got);
        if (n <= 0) return "Error With System Log: Read error\n";
        got += static_cast<std::size_t>(n);
    }
    return FilterLines(data, logPath, maxAgeSeconds, filter, pid, now);
}

namespace {

// Keeps the recent lines that pass the filters, with their continuations.
std::string FilterLines(std::string data, const std::string& logPath, std::int64_t maxAgeSeconds, const char* filter,
                        std::uint32_t pid, std::time_t now) {
    // ReadLine works on C strings and would stop at an embedded NUL.
    data.erase(std::remove(data.begin(), data.end(), '\0'), data.end());

    std::string kept;
    // Starting at false drops leading unstamped text, such as the rest of a line that the tail cut
    // in the middle.
    bool previousKept = false;
    bool hasFilter = filter && *filter;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        LineFacts facts = ReadLine(line, now);
        bool keep;
        if (!facts.stamped) {
            keep = previousKept;
        } else {
            std::int64_t age = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(facts.when);
            if (age > maxAgeSeconds || age < 0) {
                keep = false;
            } else {
                bool decision = true;
                // A line without a pid passes whatever the filter; one with a pid passes here only
                // if neither filter nor pid was asked for. With filter "Tool" and pid 0, "Tool[5]"
                // is kept by the name test below, "cron[6]" is dropped and "kernel" is kept.
                if (facts.pid != 0) decision = !hasFilter && pid == 0;
                // A repeat notice belongs to the line before it and shares its fate.
                if (ContainsNoCase(line, "--- last message repeated")) decision = previousKept;
                keep =
                    (hasFilter && ContainsNoCase(facts.process, filter)) || decision || (pid != 0 && pid == facts.pid);
            }
        }
        previousKept = keep;
        if (keep) kept += line + "\n";
    }
    if (kept.empty()) return Line("%s: No recent entries.\n", logPath);
    return kept;
}

}  // namespace

// All eight X's are filled: two here, the last six by mkstemps.
std::string WriteUniqueFile(const std::string& folder, const std::string& stem, const std::string& extension,
                            const std::string& text) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[2] = {0, 0};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return "";
    std::string name = folder + stem + kLetters[random[0] % 62] + kLetters[random[1] % 62] + "XXXXXX" + extension;
    // mkstemps replaces the X's in place, so it needs a writable, terminated copy, which
    // afterwards holds the final path.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int fd = mkstemps(path.data(), static_cast<int>(extension.size()));
    if (fd < 0) return "";
    // A short write counts as failure and the partial file is removed, so a returned path always
    // holds the full text.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        unlink(path.data());
        return "";
    }
    return path.data();
}

std::string WriteExtractFile(const std::string& input, const std::string& suggestedName, std::size_t maxCharacters) {
    std::string text = input;
    if (text.size() > maxCharacters) {
        // Moves on to the next line start: for "aaaa\nbbbb\n" and a limit of 7 the cut is at 3,
        // the line feed at 4, and "bbbb\n" remains.
        std::size_t cut = text.size() - maxCharacters;
        std::size_t lineFeed = text.find('\n', cut);
        text = text.substr(lineFeed == std::string::npos ? cut : lineFeed + 1);
    }
    std::string folder = TemporaryFolder();
    if (folder.empty()) return "";
    // The parts are simply joined, so the folder must bring its own trailing slash.
    std::string path = folder + suggestedName;
    struct stat st;
    // lstat does not follow links, so even a dangling link makes the name count as taken.
    if (lstat(path.c_str(), &st) == 0) {
        std::size_t dot = suggestedName.rfind('.');
        std::string stem = dot == std::string::npos ? suggestedName : suggestedName.substr(0, dot);
        std::string extension = dot == std::string::npos ? "" : suggestedName.substr(dot);
        return WriteUniqueFile(folder, stem + "_", extension, text);
    }
    // O_EXCL makes the open fail if the name appeared after the check above, so no existing file
    // is overwritten. Mode 0600 limits access to the owner.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

}  // namespace FaultReporter
