// The application shell: the command line into the report, the application
// icon, the system profile started early, the automatic attachments and the
// clean-up of the temporary files at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FaultReporter/Input/LogExtract.h"

class QProcess;

namespace FaultReporter {

class CReport;

class AppDelegate {
public:
    explicit AppDelegate(CReport& report);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate();
    // The one delegate of the process, or null.
    static AppDelegate* Shared();

    void awakeFromNib(const std::vector<std::string>& arguments);
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    void addAutoAttachments(CReport& report);
    std::string getLogFile(const std::string& logPath, const std::string& suggestedName, std::int64_t maxAge,
                           const char* filter, std::uint32_t pid, std::size_t maxCharacters,
                           Journal journal = Journal::kNone);
    void startSystemProfile();
    std::string getSystemProfile();

private:
    void BuildIcon();

    CReport& m_report;
    QProcess* m_profile = nullptr;
    std::string m_systemLog, m_kernelLog, m_profilePath;
};

}  // namespace FaultReporter
