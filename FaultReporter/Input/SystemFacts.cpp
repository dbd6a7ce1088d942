/*
 * Gathers facts about the machine and adds them to a report. AddSystemFacts drives most of it: it
 * reads the system version and memory size, has them formatted by OSVersionString and
 * MemoryGroupText, and adds each result under its own key. Memory is given both exactly and as a
 * band, whose two ends GroupingThresholdStr writes. ProcessStartTime and GetOsUserName stand apart
 * and serve other callers. Facts that can't be read mostly fall back to defaults, such as 0 or an
 * empty string.
 */
#include "FaultReporter/Input/SystemFacts.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FaultReporter/Locale/Preferences.h"
#include "FaultReporter/Report/Report.h"

namespace FaultReporter {
namespace {

// Strips one pair of quotes only when both ends match; the size test keeps a lone quote from
// counting as both.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// Reads one number and the dot after it, advancing p. "22.04" yields 22, then 4, then 0, since at
// the end or at any other character the result is 0 and p stays put.
unsigned NextNumber(const char*& p) {
    unsigned n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<unsigned>(*p++ - '0');
    if (*p == '.') ++p;
    return n;
}

}  // namespace

OsVersion ReadOsVersion(const char* osReleasePath) {
    OsVersion v;
    v.productName = "Linux";
    // The first file that opens is the only one used, even if it lacks a name or version; what is
    // missing keeps its default.
    const char* paths[] = {osReleasePath ? osReleasePath : "/etc/os-release", "/usr/lib/os-release"};
    for (const char* path : paths) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 5, "NAME=") == 0 && !Unquote(line.substr(5)).empty())
                v.productName = Unquote(line.substr(5));
            if (line.compare(0, 11, "VERSION_ID=") == 0) {
                std::string id = Unquote(line.substr(11));
                const char* p = id.c_str();
                v.major = NextNumber(p);
                v.minor = NextNumber(p);
                v.bugfix = NextNumber(p);
            }
        }
        break;
    }
    struct utsname name;
    if (uname(&name) == 0) v.build = std::string(name.release).substr(0, 127);
    return v;
}

void OSVersionString(CStr& out, bool withBuild, const OsVersion& v) {
    if (withBuild) out.Printf("%s %u.%u.%u (%s)", v.productName.c_str(), v.major, v.minor, v.bugfix, v.build.c_str());
    else out.Printf("%s %u.%u", v.productName.c_str(), v.major, v.minor);
}

// sysconf gives -1 for an unknown value, which becomes 0 here.
std::uint64_t GetPhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

void GroupingThresholdStr(CStr& out, std::uint64_t value, bool smallGroup, bool upper) {
    static const char* const kUnits[] = {" B", "KB", "MB", "GB", "TB", "PB", "EB"};
    // Stopping at unit 6 also keeps the shift at 60 bits or less; the next step would exceed the
    // 64-bit type.
    int unit = 0;
    while (unit < 6 && value >= (std::uint64_t{1} << (10 * (unit + 1)))) ++unit;
    std::uint64_t one = std::uint64_t{1} << (10 * unit);
    unsigned whole = 0, fraction = 0;
    const char* name = kUnits[unit];
    if (value == 0) {
        name = "  ";
    } else if (smallGroup && unit < 6 && (value == 512 * one || value == 768 * one)) {
        fraction = value == 512 * one ? (upper ? 49 : 5) : (upper ? 74 : 75);
        name = kUnits[unit + 1];
    } else if (value == one + one / 2) {
        whole = 1;
        fraction = upper ? 49 : 5;
    } else {
        whole = static_cast<unsigned>(value >> (10 * unit));
        if (upper) {
            whole -= 1;
            fraction = 99;
        }
    }
    out.Printf(upper ? "%3u.%-3u%s" : "%3u.%-2u%s", whole, fraction, name);
}

// Picks the band that holds the memory size, lower bound included and upper excluded. 7.7 GiB
// falls between 6 and 8 GiB and reads "6.0 GB - 7.99 GB", apart from padding.
void MemoryGroupText(CStr& out, std::uint64_t memory) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    std::uint64_t bounds[24];
    int count = 0;
    bounds[count++] = 0;
    bounds[count++] = kGiB / 2;
    // Adds each power of two and one and a half times it: 1, 1.5, 2, 3, 4, 6 and so on up to 512
    // and 768 GiB. That makes 22 bounds in all, so a wider range needs a larger array.
    for (int p = 30; p < 40; ++p) {
        bounds[count++] = std::uint64_t{1} << p;
        bounds[count++] = std::uint64_t{3} << (p - 1);
    }
    const std::uint64_t open = std::uint64_t{1} << 40;
    CStrT<32> lower, upperText;
    if (memory >= open) {
        GroupingThresholdStr(lower, open, false, false);
        out.Printf("%s +", lower.c_str());
        return;
    }
    int i = 0;
    while (i + 1 < count && memory >= bounds[i + 1]) ++i;
    // The last band has no following bound and ends at 1 TiB, where the open band begins.
    std::uint64_t high = i + 1 < count ? bounds[i + 1] : open;
    bool small = high >= (std::uint64_t{1} << 20) + 1 && high <= kGiB;
    GroupingThresholdStr(lower, bounds[i], small, false);
    GroupingThresholdStr(upperText, high, small, true);
    out.Printf("%s - %s", lower.c_str(), upperText.c_str());
}

bool ProcessStartTime(std::uint32_t pid, std::int64_t* seconds) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last closing one.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    // The first field after the name is number 3; number 22 is the start time in clock ticks since
    // boot.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
    std::ifstream procStat("/proc/stat");
    std::string key;
    long long boot = -1;
    // The btime entry is the boot time in seconds since the epoch. Adding the ticks divided by the
    // tick rate gives the start: 250000 ticks at 100 per second is 2500 seconds after boot.
    while (procStat >> key)
        if (key == "btime") {
            procStat >> boot;
            break;
        }
    long hz = sysconf(_SC_CLK_TCK);
    if (boot < 0 || hz <= 0 || ticks == 0) return false;
    *seconds = boot + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(hz));
    return true;
}

std::string GetOsUserName() {
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    // The found name points into the local buffer, so it has to be copied into the returned string
    // before the function ends.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "";
}

void AddSystemFacts(CReport& report) {
    CStrT<64> text;
    text.Printf("%u.%u.%u", 1u, 2u, 1u);
    report.AddKeyValuePair("TarnwellError.Version", text.c_str());
    // A platform that the report already names is kept.
    if (!report.FindKeyValuePair("OS.Platform")) report.AddKeyValuePair("OS.Platform", "Mac");
    OsVersion version = ReadOsVersion();
    OSVersionString(text, false, version);
    report.AddKeyValuePair("OS.Family", text.c_str());
    OSVersionString(text, true, version);
    report.AddKeyValuePair("OS.Build", text.c_str());
    report.AddKeyValuePair("OS.Bits", "64");
    std::uint64_t memory = GetPhysicalMemory();
    text.Printf("%llu", static_cast<unsigned long long>(memory));
    report.AddKeyValuePair("Mem.Physical", text.c_str());
    MemoryGroupText(text, memory);
    report.AddKeyValuePair("Mem.Grouping", text.c_str());
    char uuid[64];
    std::size_t length = sizeof uuid;
    // The user's id is created and stored only when none can be retrieved, so later reports can
    // carry the same one; the report's id below is generated anew each time.
    if (!RegistryRetrieveString("UserUUID", uuid, &length, 0)) {
        GenerateUUIDString(uuid, sizeof uuid);
        RegistryStoreString("UserUUID", uuid, 0);
    }
    report.AddKeyValuePair("User.UUID", uuid);
    GenerateUUIDString(uuid, sizeof uuid);
    report.AddKeyValuePair("Report.UUID", uuid);
}

}  // namespace FaultReporter
