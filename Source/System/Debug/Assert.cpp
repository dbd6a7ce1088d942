// Failed assertions: one replaceable handler; the default writes one line to
// standard error and to "Errors/Assert.log" beside the application bundle,
// then stops in a debugger (when attached) and aborts.
#include "Tarnwell/Sys/Debug/Assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tarnwell/Sys/Platform/FileIO.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace Debug {
namespace {

constexpr std::size_t kPathBound = 255;  // bytes of the source path a line keeps

std::atomic<AssertHandler> g_handler{&WriteAssertion};
std::atomic<std::int32_t> g_reporting{0};

// Decrements the report counter also when the handler unwinds.
struct ReportGuard {
    ~ReportGuard() { g_reporting.fetch_sub(1, std::memory_order_acq_rel); }
};

// The "Errors" folder beside the bundle. When the bundle's folder is shared
// by other users (world-writable), the folder is made shared too, with the
// sticky bit, so one user's files cannot be replaced by another.
std::string ErrorsFolder() {
    char bundleFolder[1024] = "";
    if (!Process::GetBundleDirectory(bundleFolder, sizeof bundleFolder)) return "";
    std::string parent(bundleFolder, strnlen(bundleFolder, 511));
    if (!parent.empty() && parent.back() != '/') parent += '/';
    std::string folder = parent + "Errors";
    struct stat st;
    bool shared = stat(parent.c_str(), &st) == 0 && (st.st_mode & S_IWOTH);
    if (mkdir(folder.c_str(), shared ? 01777 : 0755) == 0 && shared) chmod(folder.c_str(), 01777);
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return folder;
}

void AppendToAssertLog(const char* line) {
    std::string folder = ErrorsFolder();
    if (folder.empty()) return;
    std::string path = folder + "/Assert.log";
    String::ToForwardSlashes(path);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    Platform::WriteAll(fd, line, std::strlen(line));
    close(fd);
}

}  // namespace

void AssertFailed(const char* expression, const char* message, const char* file, int line) {
    bool first = g_reporting.fetch_add(1, std::memory_order_acq_rel) == 0;
    ReportGuard guard;
    AssertHandler handler = g_handler.load(std::memory_order_acquire);
    if (first && handler) handler(expression, message, file, line);
}

void AssertFailed(const char* expression, const char* file, int line) { AssertFailed(expression, "", file, line); }

AssertHandler SetAssertHandler(AssertHandler handler) {
    g_handler.store(handler, std::memory_order_release);
    return handler;
}

void WriteAssertion(const char* expression, const char* message, const char* file, int line) {
    Time::Calendar now;
    Time::ToCalendar(Time::Now(), &now);
    std::string path = file ? std::string(file, strnlen(file, kPathBound)) : std::string();
    String::ToForwardSlashes(path);
    char text[2048];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d  %s(%d) : Assertion failed: %s  \"%s\"\n", now.year,
                  now.month, now.day, now.hour, now.minute, now.second, path.c_str(), line,
                  expression ? expression : "", message ? message : "");
    WriteStderr(text);
    AppendToAssertLog(text);
    Debugger();
    std::abort();
}

void WriteStderr(const char* text) {
    if (text) Platform::WriteAll(STDERR_FILENO, text, std::strlen(text));
}

void Fatal(const char* text) {
    WriteStderr(text);
    Debugger();
    std::abort();
}

void Debugger() { Platform::BreakIntoDebugger(); }

}  // namespace Debug
}  // namespace Tarnwell
