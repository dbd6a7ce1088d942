/*
 * Gathers the reporter's configuration from environment variables and works out its folders.
 * Settings loads one record on first use and hands out the same one until ReloadSettings replaces
 * it. The temporary folder and the bundle paths are not part of that record: they are worked out
 * afresh on each call. A folder or path that cannot be had is reported as an empty string by
 * TemporaryFolder and BundlePath.
 */
#include "FaultReporter/Report/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace FaultReporter {
namespace {

// A variable set to an empty text counts as unset and gives the fallback.
std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Splits at the first "=", so "a=b=c" gives host "a" and address "b=c". Without "=" both stay
// empty, which means no probe.
ProbePair Probe(const char* name) {
    std::string text = Env(name, "");
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) return {};
    return {text.substr(0, equals), text.substr(equals + 1)};
}

std::unique_ptr<ReporterSettings> Load() {
    auto s = std::make_unique<ReporterSettings>();
    s->reportServiceUrl = Env("TARNWELL_REPORT_SERVICE_URL", "https://reports.tarnwell.com:3724/submit");
    s->probes[0] = Probe("TARNWELL_REPORTER_PROBE1");
    s->probes[1] = Probe("TARNWELL_REPORTER_PROBE2");
    std::string team = Env("TARNWELL_REPORTER_TEAM", "qa.lead,qa.mac,qa.tools,qa.build");
    // Takes at most four names and ignores the rest; with fewer, the remaining slots stay empty.
    // In the default list the first comma is at 7, so the first name is characters 0 to 6 and the
    // next starts at 8.
    for (int i = 0, start = 0; i < 4; ++i) {
        std::size_t comma = team.find(',', static_cast<std::size_t>(start));
        s->team[i] =
            team.substr(static_cast<std::size_t>(start),
                        comma == std::string::npos ? std::string::npos : comma - static_cast<std::size_t>(start));
        if (comma == std::string::npos) break;
        start = static_cast<int>(comma) + 1;
    }
    s->teamAlias = Env("TARNWELL_REPORTER_TEAM_ALIAS", "qa.team");
    s->systemLogPath = Env("TARNWELL_SYSTEM_LOG", "/var/log/syslog");
    s->kernelLogPath = Env("TARNWELL_KERNEL_LOG", "/var/log/kern.log");
    s->journalTool = Env("TARNWELL_JOURNAL_TOOL", "/usr/bin/journalctl");
    s->profilerPath = Env("TARNWELL_SYSTEM_PROFILER", "/usr/bin/lscpu");
    std::string config = Env("XDG_CONFIG_HOME", "");
    if (config.empty()) config = Env("HOME", "/") + "/.config";
    s->preferencesFile = config + "/Tarnwell/com.tarnwell.faultreporter.ini";
    return s;
}

std::unique_ptr<ReporterSettings>& Current() {
    static std::unique_ptr<ReporterSettings> settings;
    return settings;
}

// Ours, a folder, no link, owner-only; made when missing.
bool PrivateFolder(const std::string& path) {
    // The result is ignored because the folder may exist already; the lstat checks below decide.
    // Only the last level is made, so the parent must exist.
    mkdir(path.c_str(), 0700);
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

const ReporterSettings& Settings() {
    if (!Current()) Current() = Load();
    return *Current();
}

// Destroys the old record, so references taken from Settings before this call must not be used
// after it.
void ReloadSettings() { Current() = Load(); }

std::string TemporaryFolder() {
    std::string folder = Env("TARNWELL_TMP_DIR", "");
    if (folder.empty()) {
        std::string runtime = Env("XDG_RUNTIME_DIR", "");
        folder = runtime.empty() ? "/tmp/tarnwell-" + std::to_string(geteuid()) : runtime + "/tarnwell";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The trailing slashes had to go first, because lstat on a path ending in "/" would follow a
    // link and hide it from the check.
    if (!PrivateFolder(folder)) return "";
    return folder + "/";
}

std::string BundlePath() {
    char buffer[4096];
    // readlink writes no terminator, so the string is built from the count n.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string exe(buffer, static_cast<std::size_t>(n));
    // X.app/Contents/MacOS/<exe>: the bundle is X.app; otherwise the folder.
    std::size_t macos = exe.rfind("/Contents/MacOS/");
    // The 16 is the length of "/Contents/MacOS/". For "/a/X.app/Contents/MacOS/x" the marker is at
    // 8, ".app" stands just before it and no slash follows, so the answer is "/a/X.app".
    // "/usr/bin/x" falls through and gives "/usr/bin".
    if (macos != std::string::npos && exe.find('/', macos + 16) == std::string::npos && macos >= 4 &&
        exe.compare(macos - 4, 4, ".app") == 0)
        return exe.substr(0, macos);
    return exe.substr(0, exe.rfind('/'));
}

std::string BundleFolder() {
    std::string bundle = BundlePath();
    std::size_t slash = bundle.rfind('/');
    // A bundle directly under the root, or an unknown one, gives "/".
    return slash == std::string::npos || slash == 0 ? "/" : bundle.substr(0, slash);
}

std::string ResourcesFolder() { return BundlePath() + "/Contents/Resources"; }

}  // namespace FaultReporter
