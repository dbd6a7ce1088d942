// The Agent's log files. Each run writes its own set: the file name gets the
// run's time stamp ("Logs/Agent.log" -> "Logs/Agent-<stamp>.log"), and every
// line is echoed to standard output. What a run writes to one log is bounded
// (the settings' logRunBytes), keeping its first lines and its last; what it
// echoes has the same bound and keeps its first lines.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Agent {

// A line for "Logs/Agent.log" (the REST framework and the Agent's own steps).
void AgentLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line for the Agent's error log, "Logs/AgentErrors.log".
void AgentErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes out the lines echoed to standard output that still wait in its
// buffer (a file or a pipe gets them in batches; a terminal at once).
void FlushEchoedLines();

// While one lives, the lines this thread echoes to a standard output that is
// no terminal are gathered and written together by FlushEchoedLines or at
// its end (a thread serving one request). Nested ones leave the first in charge.
class EchoedLineBatch {
public:
    EchoedLineBatch();
    ~EchoedLineBatch();
    EchoedLineBatch(const EchoedLineBatch&) = delete;
    EchoedLineBatch& operator=(const EchoedLineBatch&) = delete;

private:
    bool m_owner;
};

// The hook the Agent gives the JSON documents: a failure line goes to
// "Logs/AgentErrors.log" and to standard output.
void AgentJsonLogHook(const char* line);

// Removes the oldest logs of earlier runs until those left hold at most
// `totalBytes` (each run's own logs are bounded as they are written).
void BoundEarlierRunLogs(uint64_t totalBytes);
// The same in `folder` (ending in '/') rather than the bundle's "Logs/".
void BoundEarlierRunLogs(const std::string& folder, uint64_t totalBytes);

// The log of the Agent's shutdown steps.
constexpr const char* kShutdownLog = "Shutdown.log";

// `format` with its arguments into `out`, as printf writes them. The
// conversions the Agent's lines use most are written without the C
// library's formatter, which costs more than the rest of a line. False when
// the format cannot be written.
bool FormatLogText(std::string& out, const char* format, va_list args);

// "Logs/Agent.log" -> "Logs/Agent-<stamp>.log"; no "." -> name "-" stamp.
// Bounded to `size` (at most 1024) bytes with the NUL.
void MakeLogFileName(const char* baseName, char* out, size_t size);
// "%04d%02d%02d-%02d%02d%02d%03d" of the local time of the first call.
const char* GetRunTimeStamp();
void LogLine(const char* baseName, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Agent
