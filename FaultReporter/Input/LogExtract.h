// Extracts of recent system and kernel log lines, and the short system
// profile, that go with a report as automatic attachments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace FaultReporter {

// Where lines come from when the log file does not exist: the system's
// journal (all of it, or the kernel's part), in the same line form.
enum class Journal { kNone, kSystem, kKernel };

// The recent lines of a syslog-format log (newest limit*4 bytes read),
// filtered by process name and pid; problems become text in the extract.
std::string GetSystemLogData(const std::string& logPath, std::int64_t maxAgeSeconds, const char* filter,
                             std::uint32_t pid, std::size_t maxCharacters, std::time_t now = std::time(nullptr),
                             Journal journal = Journal::kNone);

// Writes text into the temporary folder as suggestedName (a unique name when
// it exists), cut to the last maxCharacters from a whole line on. The path,
// or empty.
std::string WriteExtractFile(const std::string& text, const std::string& suggestedName, std::size_t maxCharacters);

// A unique file "<folder><stem>XXXXXXXX<ext>" holding text; empty on failure.
std::string WriteUniqueFile(const std::string& folder, const std::string& stem, const std::string& extension,
                            const std::string& text);

}  // namespace FaultReporter
