// The log of one setup run: "Setup-<local time>.log" in the log folder of
// the setup paths, one time-stamped line per message, the ten newest log
// files kept. A log that cannot be opened is off for the run.
#pragma once

#include <mutex>
#include <string>

#include "Tarnwell/Sys/File/File.h"

namespace Bootstrapper {

class SetupLog {
public:
    SetupLog() = default;
    ~SetupLog();
    SetupLog(const SetupLog&) = delete;
    SetupLog& operator=(const SetupLog&) = delete;

    // Opens the run's log in the setup paths' log folder.
    void Open();
    // The same in a given folder (made with its parents when missing).
    void OpenIn(const std::string& folder);
    int Write(const char* message);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Close(const char* message);
    // Deletes all but the newest `keep` files named "*.log" in the folder.
    void DeleteOldLogs(const std::string& folder, unsigned keep);

    bool IsOpen() const;

    // The process-wide log.
    static SetupLog& Get();

private:
    mutable std::mutex m_mutex;
    Tarnwell::File::FileHandle m_file = nullptr;
};

// Writes a message to the process-wide log (the form handed to the
// patch-service query).
void SetupLogCallback(const char* message);

}  // namespace Bootstrapper
