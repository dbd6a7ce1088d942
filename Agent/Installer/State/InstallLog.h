// The HTML install log in the install folder (one section per run, newest
// first) and the plain-text message log named by argument 6.
#pragma once

#include <mutex>
#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

class InstallLog {
public:
    // A previous log this large or larger is started afresh.
    static constexpr std::int64_t kMaxPreviousLog = 0x3FFFF;

    // Escaped for XML and ended with CR LF; any thread.
    void AddEntry(const std::string& text);
    void LogStatus(const InstallerStatus& status);
    bool IsEmpty() const;
    InstallerStatus Prepare(const std::string& path);
    InstallerStatus Write(const std::string& path);
    void Clear();

    std::string Entries() const;

private:
    void UseBuiltInTemplates();
    void LoadTemplates();

    mutable std::mutex m_mutex;
    std::string m_entries;
    bool m_templatesLoaded = false;
    std::string m_previous;
    std::string m_header, m_entryStart, m_titleToContent, m_contentToEnd, m_footer;
};

// The log file's path in slash form, or "" without a "LogFileName".
std::string InstallLogPath();
// Appends an empty line, a time-stamped heading and the text to the file of
// argument 6; every failure is ignored.
void InstallerWriteMessageLog(const std::string& text);
// The status's report line to the message log and the board's error text.
void InstallerReportStatus(const InstallerStatus& status);
// The report text of the list (one line per status) to the message log and
// the board's error text; the board's error code stays.
void InstallerReportResults(const StatusList& statuses);

}  // namespace Installer
}  // namespace Agent
