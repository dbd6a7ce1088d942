// The reporter's one settings record: the report service, the internal-network
// probes, the internal team, the logs it extracts, the profiler it runs and
// its folders. Read once from the environment (TARNWELL_*), with defaults.
#pragma once

#include <string>

namespace FaultReporter {

struct ProbePair {
    std::string host;     // empty: no probe
    std::string address;  // the IPv4 address the host must resolve to
};

struct ReporterSettings {
    std::string reportServiceUrl;  // the default submission endpoint
    ProbePair probes[2];
    std::string team[4];  // T1, T2, T3, T4
    std::string teamAlias;
    std::string systemLogPath;
    std::string kernelLogPath;
    std::string journalTool;  // read when a log file does not exist
    std::string profilerPath;
    std::string preferencesFile;
};

const ReporterSettings& Settings();
// Reads the environment again (tests change it).
void ReloadSettings();

// The user's temporary folder with a trailing "/", made 0700 and checked to
// be ours and no link; empty when there is none.
std::string TemporaryFolder();

// The folder that holds the running program's bundle (no trailing "/"), and
// the bundle's Resources folder.
std::string BundlePath();
std::string BundleFolder();
std::string ResourcesFolder();

}  // namespace FaultReporter
