/*
 * Answers a fixed set of macOS sysctl names on Linux, reading /proc, /sys, sysconf and CPUID
 * afresh on each call. SysctlByName tries the two 64-bit quantities first, then the 32-bit
 * numbers, then the texts; a name that none of these resolves fails with ENOENT. Results are
 * copied out through StoreBytes, so the caller's buffer has to fit the kind of value the name
 * stands for.
 */
#include "Tarnwell/Sys/Platform/Sysctl.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TARNWELL_HAVE_CPUID 1
#endif

namespace Tarnwell {
namespace Platform {

namespace {

bool ReadFirstLine(const std::string& path, std::string& line) {
    std::ifstream file(path);
    if (!file || !std::getline(file, line)) return false;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

// The value after "key" and a colon in /proc/meminfo or /proc/cpuinfo.
bool ProcField(const char* path, const std::string& key, std::string& value) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        size_t colon = line.find(':', key.size());
        // Only blanks may stand between the key and the colon, so asking for "model" would pass
        // over a "model name" line.
        if (colon == std::string::npos || line.find_first_not_of(" \t", key.size()) != colon) continue;
        size_t start = line.find_first_not_of(" \t", colon + 1);
        value = start == std::string::npos ? std::string() : line.substr(start);
        return true;
    }
    return false;
}

bool PhysicalMemory(uint64_t& bytes) {
    std::string text;
    if (ProcField("/proc/meminfo", "MemTotal", text)) {
        bytes = std::stoull(text) * 1024;  // "<n> kB"
        return true;
    }
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return false;
    // Widening both factors first keeps the product from overflowing where long has 32 bits.
    bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    return true;
}

bool CpuFrequency(uint64_t& hertz) {
    std::string text;
    if (ReadFirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", text) && !text.empty()) {
        // 3600000 kHz becomes 3600000000 Hz, which is already more than an int32_t holds.
        hertz = std::stoull(text) * 1000;  // kHz
        return hertz != 0;
    }
    if (ProcField("/proc/cpuinfo", "cpu MHz", text) && !text.empty()) {
        hertz = static_cast<uint64_t>(std::stod(text) * 1000000.0);
        return hertz != 0;
    }
    return false;
}

// The processors this process may run on, as nproc counts them.
int32_t LogicalProcessors() {
    cpu_set_t set;
    // The call fails when the kernel's cpu mask is larger than cpu_set_t; the online count then
    // stands in, without regard to affinity.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(online) : 0;
}

// Distinct packages and distinct (package, core) pairs of the cpus in /sys.
bool Topology(int32_t& packages, int32_t& cores) {
    DIR* folder = opendir("/sys/devices/system/cpu");
    if (!folder) return false;
    std::set<std::string> packageIds;
    std::set<std::pair<std::string, std::string>> coreIds;
    while (dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        // The digit test drops neighbours such as "cpufreq" and "cpuidle", which share the prefix.
        if (std::strncmp(name, "cpu", 3) != 0 || name[3] < '0' || name[3] > '9') continue;
        std::string base = std::string("/sys/devices/system/cpu/") + name + "/topology/";
        std::string package, core;
        // A cpu without readable topology, as when it is offline, is left out of both counts.
        if (!ReadFirstLine(base + "physical_package_id", package) || !ReadFirstLine(base + "core_id", core)) continue;
        packageIds.insert(package);
        // Core ids can repeat from package to package, so the package is part of the pair: two
        // packages with cores 0 to 3 and two threads per core give 16 cpus, 2 packages and 8
        // cores.
        coreIds.insert(std::make_pair(package, core));
    }
    closedir(folder);
    packages = static_cast<int32_t>(packageIds.size());
    cores = static_cast<int32_t>(coreIds.size());
    return packages > 0;
}

#ifdef TARNWELL_HAVE_CPUID
struct CpuidRegisters {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
};

bool Cpuid(unsigned int leaf, CpuidRegisters& r) { return __get_cpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx) != 0; }

bool CpuVendor(std::string& text) {
    CpuidRegisters r;
    if (!Cpuid(0, r)) return false;
    char vendor[13];
    // CPUID leaf 0 spreads the twelve characters over ebx, edx and ecx in that order; copying ecx
    // before edx would scramble the text.
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    vendor[12] = '\0';
    text = vendor;
    return true;
}

bool CpuBrand(std::string& text) {
    CpuidRegisters r;
    // Leaf 0x80000000 reports the highest extended leaf in eax. The loop needs 0x80000002 to
    // 0x80000004 and ignores Cpuid's result, so it relies on this check.
    if (!Cpuid(0x80000000u, r) || r.eax < 0x80000004u) return false;
    // Three leaves of 16 bytes fill 48; the 49th byte stays zero and ends the string.
    char brand[49] = {};
    for (unsigned int i = 0; i < 3; ++i) {
        Cpuid(0x80000002u + i, r);
        std::memcpy(brand + 16 * i, &r.eax, 4);
        std::memcpy(brand + 16 * i + 4, &r.ebx, 4);
        std::memcpy(brand + 16 * i + 8, &r.ecx, 4);
        std::memcpy(brand + 16 * i + 12, &r.edx, 4);
    }
    text = brand;
    size_t start = text.find_first_not_of(' ');
    text = start == std::string::npos ? std::string() : text.substr(start);
    return !text.empty();
}

// "hw.optional.*" and "machdep.cpu.*" numbers from CPUID leaf 1.
bool CpuNumber(const std::string& name, int32_t& value) {
    CpuidRegisters r;
    if (!Cpuid(1, r)) return false;
    const struct {
        const char* name;
        unsigned int word;
        int shift;
        unsigned int mask;
    } table[] = {
        {"hw.optional.mmx", r.edx, 23, 1},          {"hw.optional.sse", r.edx, 25, 1},
        {"hw.optional.sse2", r.edx, 26, 1},         {"hw.optional.sse3", r.ecx, 0, 1},
        {"hw.optional.sse4", r.ecx, 19, 1},         {"hw.optional.altivec", 0, 0, 0},
        {"machdep.cpu.stepping", r.eax, 0, 0xf},    {"machdep.cpu.model", r.eax, 4, 0xf},
        {"machdep.cpu.family", r.eax, 8, 0xf},      {"machdep.cpu.extmodel", r.eax, 16, 0xf},
        {"machdep.cpu.extfamily", r.eax, 20, 0xff}, {"machdep.cpu.signature", r.eax, 0, 0xffffffffu},
    };
    for (const auto& row : table) {
        if (name != row.name) continue;
        // With eax 0x000906EA, stepping is 10, model 14, family 6, extmodel 9 and extfamily 0. The
        // extended fields are reported apart, not merged into model or family.
        value = static_cast<int32_t>((row.word >> row.shift) & row.mask);
        return true;
    }
    return false;
}
#else
// Without CPUID, vendor and brand come from /proc/cpuinfo through CpuText, and the numeric CPU
// names end in ENOENT.
bool CpuVendor(std::string&) { return false; }
bool CpuBrand(std::string&) { return false; }
bool CpuNumber(const std::string&, int32_t&) { return false; }
#endif

bool CpuText(const std::string& name, std::string& text) {
    if (name == "machdep.cpu.vendor") return CpuVendor(text) || ProcField("/proc/cpuinfo", "vendor_id", text);
    if (name == "machdep.cpu.brand_string") return CpuBrand(text) || ProcField("/proc/cpuinfo", "model name", text);
    if (name == "hw.model")
        return (ReadFirstLine("/sys/devices/virtual/dmi/id/product_name", text) ||
                ReadFirstLine("/sys/class/dmi/id/product_name", text)) &&
               !text.empty();
    return false;
}

int StoreBytes(const void* bytes, size_t count, void* value, size_t* size) {
    // On entry *size is the buffer's capacity, on success the bytes written. A short buffer gives
    // ENOMEM and leaves both value and *size untouched.
    if (*size < count) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(value, bytes, count);
    *size = count;
    return 0;
}

int Fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

int SysctlByName(const char* name, void* value, size_t* size) {
    if (!name || !value || !size) return Fail(EINVAL);
    std::string key(name);

    if (key == "hw.memsize" || key == "hw.cpufrequency") {
        uint64_t number = 0;
        bool known = key == "hw.memsize" ? PhysicalMemory(number) : CpuFrequency(number);
        return known ? StoreBytes(&number, sizeof(number), value, size) : Fail(ENOENT);
    }

    int32_t number = 0;
    bool known = false;
    if (key == "hw.ncpu") {
        number = LogicalProcessors();
        known = number > 0;
    } else if (key == "hw.physicalcpu" || key == "hw.packages") {
        int32_t packages = 0, cores = 0;
        known = Topology(packages, cores);
        // Cores beyond the processors this process may use do not count.
        int32_t usable = LogicalProcessors();
        // Eight cores with the process limited to two processors give 2; if the usable count is
        // unknown (0), the cores stand as found.
        number = key == "hw.packages" ? packages : (usable > 0 && cores > usable ? usable : cores);
    } else {
        known = CpuNumber(key, number);
    }
    if (known) return StoreBytes(&number, sizeof(number), value, size);

    std::string text;
    // The terminator is counted, so a 12-character vendor needs 13 bytes.
    if (CpuText(key, text)) return StoreBytes(text.c_str(), text.size() + 1, value, size);
    return Fail(ENOENT);
}

}  // namespace Platform
}  // namespace Tarnwell
