// The report flow, from the network check to the follow-up command.
#pragma once

#include <string>
#include <vector>

namespace FaultReporter {

class CReport;

// Internal when a probe host resolves to its probe address; any failure of
// resolution counts as external.
bool IsComputerOnInternalNetwork();
// 0 when the flow ended normally, -1 when there was nothing to report.
int TarnwellError(CReport& report);
// The report text up to one byte past what the reader takes
// (kMaxReportTextBytes), so that it can tell the text was longer; false
// when it cannot be opened, is empty or cannot be read.
bool ReadReportText(const char* path, std::string& text);
// The words of a command (blanks separate outside quotes; quotes dropped;
// a backslash takes the next character).
std::vector<std::string> SplitCommandWords(const std::string& command);
// Starts the command's first word (an application bundle or a program) with
// the other words as its arguments; false when nothing was started.
bool LaunchApplication(const char* command);

}  // namespace FaultReporter
