#include "Agent/Service/App/AgentLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/App/PathLimits.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {

namespace {

constexpr const char* kAgentLog = "Logs/Agent.log";
constexpr const char* kErrorLog = "Logs/AgentErrors.log";
constexpr size_t kLongestLogName = kMaxPathLength + 1;  // with the NUL

// How long echoed lines may wait in standard output's buffer when it is a
// file or a pipe.
constexpr auto kStdoutFlushDelay = std::chrono::milliseconds(50);

// Every echoed line reaches a terminal at once. A file or a pipe gets its
// lines in batches: at the end of each request (its lines are out before
// its answer) and otherwise a moment later from a helper thread that sleeps
// until a line is waiting. A busy Agent pays no write per line and an idle
// one leaves nothing unwritten.
class StdoutFlusher {
public:
    void LineWritten() {
        if (m_terminal) {
            std::fflush(stdout);
            return;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_pending) return;
        m_pending = true;
        if (!m_started) {
            m_started = true;
            std::thread(&StdoutFlusher::Run, this).detach();
        }
        m_wake.notify_one();
    }

    void FlushPending() {
        if (m_terminal || !TakePending()) return;
        std::fflush(stdout);
    }

    bool Terminal() const { return m_terminal; }

private:
    // Lines written from here on ask for another flush.
    bool TakePending() {
        std::lock_guard<std::mutex> hold(m_lock);
        const bool pending = m_pending;
        m_pending = false;
        return pending;
    }

    void Run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_pending; });
            }
            std::this_thread::sleep_for(kStdoutFlushDelay);  // lets a burst gather
            FlushPending();
        }
    }

    const bool m_terminal = isatty(STDOUT_FILENO) == 1;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_started = false;
};

// Never destroyed: its thread may be flushing while the process exits.
StdoutFlusher& Flusher() {
    static auto* flusher = new StdoutFlusher;
    return *flusher;
}

// The log layer's time stamp before every line.
constexpr uint64_t kStampBytes = 14;

// The folder the log layer writes relative names under.
const std::string& LogRoot() {
    static const std::string root = [] {
        char folder[kLongestLogName] = "";
        return Tarnwell::Process::GetBundleDirectory(folder, sizeof folder) ? std::string(folder) : std::string();
    }();
    return root;
}

// "Logs/Agent-<stamp>.log" -> "Logs/Agent-<stamp>.last1.log".
std::string TailName(const std::string& name, int number) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const std::string tail = ".last" + std::to_string(number);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tail;
    return name.substr(0, dot) + tail + name.substr(dot);
}

// One log of this run within its bound: the first half of the bound keeps
// the run's first lines in the log itself; after that the lines go to two
// files of a quarter each in turn, the older emptied when the newer is
// full, so the run's last lines are kept too.
class BoundedLog {
public:
    explicit BoundedLog(std::string name)
        : m_name(std::move(name)), m_tails{TailName(m_name, 1), TailName(m_name, 2)} {}

    void Write(const char* text, size_t length, uint64_t runBytes) {
        const uint64_t headBytes = runBytes / 2, tailBytes = runBytes / 4;
        const uint64_t cost = length + kStampBytes;
        const uint64_t before = m_headWritten.fetch_add(cost);
        if (before + cost <= headBytes) {
            Tarnwell::Log::WriteText(0, m_name.c_str(), text, length);
            return;
        }
        if (before <= headBytes) {
            const std::string notice =
                "The log reached its limit: the run's last lines are in " + m_tails[0] + " and " + m_tails[1] + ".\n";
            Tarnwell::Log::WriteText(0, m_name.c_str(), notice.data(), notice.size());
        }
        WriteTail(text, std::min<uint64_t>(length, tailBytes - kStampBytes), tailBytes);
    }

private:
    void WriteTail(const char* text, size_t length, uint64_t tailBytes) {
        std::lock_guard<std::mutex> hold(m_tailLock);
        if (m_tailWritten + length + kStampBytes > tailBytes) {
            m_current = 1 - m_current;
            m_tailWritten = 0;
            // Appends go on at its new end.
            if (::truncate((LogRoot() + m_tails[m_current]).c_str(), 0) != 0 && errno != ENOENT) return;
        }
        m_tailWritten += length + kStampBytes;
        Tarnwell::Log::WriteText(0, m_tails[m_current].c_str(), text, length);
    }

    const std::string m_name;
    const std::string m_tails[2];
    std::atomic<uint64_t> m_headWritten{0};
    std::mutex m_tailLock;  // which tail file, and what it holds
    int m_current = 0;
    uint64_t m_tailWritten = 0;
};

// This run's log of a file name; made on first use and kept for the run.
BoundedLog& BoundedLogNamed(const std::string& name) {
    static auto* lock = new std::mutex;
    static auto* logs = new std::map<std::string, std::unique_ptr<BoundedLog>>;
    std::lock_guard<std::mutex> hold(*lock);
    std::unique_ptr<BoundedLog>& log = (*logs)[name];
    if (!log) log.reset(new BoundedLog(name));
    return *log;
}

// The bounded log of a base name, kept per thread for the last base name
// asked: a thread mostly writes one log after another.
BoundedLog& StampedLog(const char* baseName) {
    thread_local std::string base;
    thread_local BoundedLog* log = nullptr;
    if (!log || base != baseName) {
        char name[kLongestLogName] = "";
        MakeLogFileName(baseName, name, sizeof name);
        log = &BoundedLogNamed(name);
        base = baseName;
    }
    return *log;
}

void WriteBounded(BoundedLog& log, const std::string& text) {
    log.Write(text.data(), text.size(), GetAgentSettings().logRunBytes);
}

// The lines a thread serving a request echoes, written with one call when
// the request is answered: no lock of standard output per line and no wake
// of the flushing thread. A batch that grows large is written at once.
constexpr size_t kLargestEchoBatch = 64 * 1024;

struct EchoBatch {
    bool active = false;
    std::string text;
};
thread_local EchoBatch t_echoBatch;

// With any other lines waiting in the buffer; no flush is left pending for
// the helper thread.
void WriteEchoBatch(EchoBatch& batch) {
    if (batch.text.empty()) return;
    flockfile(stdout);
    fwrite_unlocked(batch.text.data(), 1, batch.text.size(), stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
    batch.text.clear();
}

// Standard output keeps a run's first lines up to the bound of one log; a
// line past it is dropped, and the first one dropped leaves a note saying
// where the rest goes (standard output is often a file nobody rotates).
std::atomic<uint64_t> g_echoedBytes{0};
constexpr char kEchoEndNote[] = "(Standard output ends here: it holds as much as one log; the rest is in the logs.)\n";

bool WithinEchoBound(const char*& text, size_t& length) {
    const uint64_t bound = GetAgentSettings().logRunBytes;
    const uint64_t before = g_echoedBytes.fetch_add(length, std::memory_order_relaxed);
    if (before + length <= bound) return true;
    if (before > bound) return false;
    text = kEchoEndNote;
    length = sizeof kEchoEndNote - 1;
    return true;
}

void Echo(const char* text, size_t length) {
    if (!WithinEchoBound(text, length)) return;
    EchoBatch& batch = t_echoBatch;
    if (!batch.active) {
        std::fwrite(text, 1, length, stdout);
        Flusher().LineWritten();
        return;
    }
    batch.text.append(text, length);
    if (batch.text.size() >= kLargestEchoBatch) WriteEchoBatch(batch);
}

void AppendUnsigned(std::string& out, unsigned long long value) {
    char digits[20];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    out.append(digits + at, sizeof digits - at);
}

void AppendSigned(std::string& out, long long value) {
    if (value >= 0) return AppendUnsigned(out, static_cast<unsigned long long>(value));
    out += '-';
    AppendUnsigned(out, 0ull - static_cast<unsigned long long>(value));
}

// The conversions the Agent's lines use (%s %c %d %i %u %%, the numbers
// with an l, ll or z size); false at anything else (a flag, a width, a
// precision, another conversion), which the C library then formats.
bool AppendPlain(std::string& out, const char* format, va_list args) {
    for (const char* at = format; *at; ++at) {
        const char* next = std::strchr(at, '%');
        if (!next) {
            out.append(at);
            return true;
        }
        out.append(at, static_cast<size_t>(next - at));
        at = next + 1;
        int size = 0;  // int, long, long long, size_t
        if (at[0] == 'l') size = at[1] == 'l' ? 2 : 1;
        else if (at[0] == 'z') size = 3;
        at += size == 2 ? 2 : size ? 1 : 0;
        switch (*at) {
            case '%':
            case 's':
            case 'c':
                if (size) return false;
                if (*at == '%') out += '%';
                else if (*at == 'c') out += static_cast<char>(va_arg(args, int));
                else if (const char* text = va_arg(args, const char*)) out.append(text);
                else out.append("(null)");
                break;
            case 'd':
            case 'i':
                AppendSigned(out, size == 0   ? va_arg(args, int)
                                  : size == 1 ? va_arg(args, long)
                                  : size == 2 ? va_arg(args, long long)
                                              : va_arg(args, ssize_t));
                break;
            case 'u':
                AppendUnsigned(out, size == 0   ? va_arg(args, unsigned)
                                    : size == 1 ? va_arg(args, unsigned long)
                                    : size == 2 ? va_arg(args, unsigned long long)
                                                : va_arg(args, size_t));
                break;
            default: return false;
        }
    }
    return true;
}

// A log a run wrote: "<name>-<8 digits>-<9 digits>" then its extension or
// a tail's (see MakeLogFileName and TailName).
bool IsRunLogName(const std::string& name) {
    for (size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1)) {
        if (name.size() < dash + 19 || name[dash + 9] != '-') continue;
        bool digits = true;
        for (size_t at = dash + 1; at < dash + 19 && digits; ++at) digits = at == dash + 9 || std::isdigit(name[at]);
        if (digits) return true;
    }
    return false;
}

// Formatted once, for the file and for standard output.
void VLogLine(const char* baseName, const char* format, va_list args) {
    std::string text;
    if (!FormatLogText(text, format, args)) return;
    WriteBounded(StampedLog(baseName ? baseName : ""), text);
    Echo(text.data(), text.size());
}

}  // namespace

bool FormatLogText(std::string& out, const char* format, va_list args) {
    out.clear();
    if (!format) return false;
    va_list plain;
    va_copy(plain, args);
    const bool done = AppendPlain(out, format, plain);
    va_end(plain);
    if (done) return true;
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    out.clear();
    if (length <= 0) return length == 0;
    out.resize(static_cast<size_t>(length) + 1);
    va_list again;
    va_copy(again, args);
    std::vsnprintf(&out[0], out.size(), format, again);
    va_end(again);
    out.resize(static_cast<size_t>(length));
    return true;
}

const char* GetRunTimeStamp() {
    static char stamp[96];  // room for any int the calendar fields may hold
    static std::once_flag once;
    std::call_once(once, [] {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    });
    return stamp;
}

void MakeLogFileName(const char* baseName, char* out, size_t size) {
    if (!out || size == 0) return;
    if (size > kLongestLogName) size = kLongestLogName;
    std::string name = baseName ? baseName : "";
    size_t dot = name.rfind('.');
    std::string made = dot == std::string::npos ? name + "-" + GetRunTimeStamp()
                                                : name.substr(0, dot) + "-" + GetRunTimeStamp() + name.substr(dot);
    std::snprintf(out, size, "%s", made.c_str());
}

void LogLine(const char* baseName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogLine(baseName, format, args);
    va_end(args);
}

void AgentLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogLine(kAgentLog, format, args);
    va_end(args);
}

void AgentErrorLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogLine(kErrorLog, format, args);
    va_end(args);
}

EchoedLineBatch::EchoedLineBatch() {
    EchoBatch& batch = t_echoBatch;
    m_owner = !batch.active && !Flusher().Terminal();
    if (m_owner) batch.active = true;
}

EchoedLineBatch::~EchoedLineBatch() {
    if (!m_owner) return;
    EchoBatch& batch = t_echoBatch;
    WriteEchoBatch(batch);
    batch.active = false;
}

// Lines other threads wrote for this request go out with its own.
void FlushEchoedLines() {
    EchoBatch& batch = t_echoBatch;
    if (batch.active) WriteEchoBatch(batch);
    Flusher().FlushPending();
}

void AgentJsonLogHook(const char* line) {
    WriteBounded(BoundedLogNamed(kErrorLog), line);
    Echo(line, std::strlen(line));
}

void BoundEarlierRunLogs(uint64_t totalBytes) { BoundEarlierRunLogs(LogRoot() + "Logs/", totalBytes); }

void BoundEarlierRunLogs(const std::string& folder, uint64_t totalBytes) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    struct Earlier {
        time_t modified;
        std::string path;
        uint64_t size;
    };
    std::vector<Earlier> logs;
    uint64_t total = 0;
    const std::string current = std::string("-") + GetRunTimeStamp();
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (!IsRunLogName(name) || name.find(current) != std::string::npos) continue;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        logs.push_back({info.st_mtime, folder + name, static_cast<uint64_t>(info.st_size)});
        total += static_cast<uint64_t>(info.st_size);
    }
    ::closedir(dir);
    std::sort(logs.begin(), logs.end(), [](const Earlier& a, const Earlier& b) { return a.modified < b.modified; });
    for (const Earlier& log : logs) {
        if (total <= totalBytes) break;
        if (::unlink(log.path.c_str()) == 0) total -= log.size;
    }
}

}  // namespace Agent
