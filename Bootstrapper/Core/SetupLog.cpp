/*
 * Writes time-stamped lines to one log file per run and removes older logs from the same folder.
 * Printf formats its text and passes it to Write, which adds the local time and does the file
 * output under the mutex. A null file handle means logging is off, so callers may log before Open,
 * after Close or after a failed open without testing first. The mutex is not recursive: no method
 * may call Write, Printf or IsOpen while holding it.
 */
#include "Bootstrapper/Core/SetupLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Bootstrapper/Core/CoreBuild.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Bootstrapper {
namespace {

Tarnwell::Time::Calendar LocalNow() {
    Tarnwell::Time::Calendar calendar{};
    Tarnwell::Time::ToCalendar(Tarnwell::Time::ToLocal(Tarnwell::Time::Now()), &calendar);
    return calendar;
}

// Called for each folder entry with the name list of DeleteOldLogs as user data. Only the text
// after the last dot counts, so "a.log.txt" is not collected.
bool CollectLogName(Tarnwell::File::DirEntry* entry) {
    if (entry->isDirectory) return true;
    const char* dot = std::strrchr(entry->name, '.');
    if (dot && std::strcmp(dot + 1, "log") == 0)
        static_cast<std::vector<std::string>*>(entry->userData)->push_back(entry->name);
    return true;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

SetupLog::~SetupLog() { Close("Closing logs."); }

SetupLog& SetupLog::Get() {
    static SetupLog log;
    return log;
}

void SetupLog::Open() { OpenIn(SetupPaths::Get().GetLogFolder()); }

void SetupLog::OpenIn(const std::string& folder) {
    const Tarnwell::Time::Calendar now = LocalNow();
    char name[64];
    // Zero-padded fields from year down to milliseconds make name order the same as time order,
    // which DeleteOldLogs relies on. The nanoseconds are cut to milliseconds: 42500000 gives 042.
    std::snprintf(name, sizeof name, "Setup-%04d%02d%02d-%02d%02d%02d%03d.log", now.year, now.month, now.day, now.hour,
                  now.minute, now.second, now.nanosecond / 1000000);
    if (!Tarnwell::File::IsDirectory(folder.c_str())) MakeDirectories(folder.c_str());
    const std::string path = Join(folder, name);
    Tarnwell::File::FileHandle file = nullptr;
    const Tarnwell::File::Mode mode = Tarnwell::File::kModeRead | Tarnwell::File::kModeWrite |
                                      Tarnwell::File::kModeShareRead | Tarnwell::File::kModeShareWrite |
                                      Tarnwell::File::kModeCreateOrTruncate | Tarnwell::File::kModeCreateNew;
    const bool opened = Tarnwell::File::OpenFile(path.c_str(), mode, &file);
    {
        // A log opened again closes the file it had.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file) (void)Tarnwell::File::CloseFile(m_file);  // a log has nobody to tell
        // A failed open also gives up the earlier file and leaves the handle null. The lock ends
        // with this block because the Printf below takes it again.
        m_file = opened ? file : nullptr;
    }
    if (opened) {
        SetupPaths& paths = SetupPaths::Get();
        Printf("Tarnwell Setup v%d at '%s' for %s %s reporting for duty!", paths.GetOwnBuild(),
               paths.bundlePath.c_str(), paths.GetProductLocaleName().c_str(), paths.GetLocale().c_str());
    } else {
        std::printf("Could not open log file at '%s'. Disabling logging.\n", path.c_str());
        std::fflush(stdout);
    }
    // The new file already exists here, so it is one of the ten that are kept.
    DeleteOldLogs(folder, 10);
}

int SetupLog::Write(const char* message) {
    const Tarnwell::Time::Calendar now = LocalNow();
    char line[1024];
    const int head = std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d.%03d - ", now.year, now.month,
                                   now.day, now.hour, now.minute, now.second, now.nanosecond / 1000000);
    std::snprintf(line + head, sizeof line - std::size_t(head), "%s\n", message ? message : "");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The length is measured with strlen because snprintf returns the length before cutting, which
    // for a long message would exceed the 1024-byte buffer.
    if (m_file)
        (void)Tarnwell::File::WriteFile(m_file, line, std::uint32_t(std::strlen(line)));  // a log has nobody to tell
    return 0;
}

void SetupLog::Printf(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The finished text goes through "%s" in Write, so percent signs in it are not read as formats
    // again.
    Write(message);
}

void SetupLog::Close(const char* message) {
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    if (!IsOpen()) return;
    Write(message);
    std::lock_guard<std::mutex> lock(m_mutex);
    (void)Tarnwell::File::CloseFile(m_file);  // a log has nobody to tell
    m_file = nullptr;
}

void SetupLog::DeleteOldLogs(const std::string& folder, unsigned keep) {
    std::vector<std::string> names;
    // A folder that cannot be read lists no old logs: none is deleted.
    (void)Tarnwell::File::ProcessDir(folder.c_str(), &names, &CollectLogName, true);
    if (names.size() <= keep) return;
    std::sort(names.begin(), names.end());
    // With 12 names and keep at 10, indexes 0 and 1 are deleted, the two earliest by name. Every
    // "*.log" file in the folder counts, whatever its name begins with.
    for (std::size_t i = 0; i + keep < names.size(); ++i) {
        Printf("Deleting old log file '%s'", names[i].c_str());
        (void)Tarnwell::File::DeleteFile(Join(folder, names[i]).c_str());  // tried again next start
    }
}

bool SetupLog::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr;
}

void SetupLogCallback(const char* message) { SetupLog::Get().Write(message); }

}  // namespace Bootstrapper
