// Machine facts through the platform's query-by-name layer. The counts are
// cached in atomics: concurrent first calls compute and store the same value.
#include "Tarnwell/Sys/System/SystemInfo.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/resource.h>

#include "Tarnwell/Sys/Platform/Gestalt.h"
#include "Tarnwell/Sys/Platform/Sysctl.h"

namespace Tarnwell {
namespace System {

namespace {

// Ceiling for the target in RaiseFileLimit, which applies even where the hard limit is unlimited.
constexpr rlim_t kMaxFileLimit = 10240;

std::atomic<int32_t> g_cpuCount{0};
std::atomic<int32_t> g_logicalCpuCount{0};
// Starts at -1 because 0 is a valid answer here, meaning none of the features; the two counts
// above use 0 for not yet read.
std::atomic<int32_t> g_features{-1};

// size tells the query how much room answer has. The fallback covers names the machine does not
// know.
int32_t QueryIntOr(const char* name, int32_t fallback) {
    int32_t answer = 0;
    size_t size = sizeof(answer);
    return Platform::SysctlByName(name, &answer, &size) == 0 ? answer : fallback;
}

uint64_t QueryUInt64(const char* name) {
    uint64_t answer = 0;
    size_t size = sizeof(answer);
    // A failed query gives 0, so callers should read 0 as unknown.
    return Platform::SysctlByName(name, &answer, &size) == 0 ? answer : 0;
}

// A failed read stores 0, which is the not-yet-read mark, so the next call tries again. Relaxed
// order is enough because the number stands alone and publishes no other data.
int32_t Cached(std::atomic<int32_t>& cache, int32_t (*read)()) {
    int32_t value = cache.load(std::memory_order_relaxed);
    if (value == 0) {
        value = read();
        cache.store(value, std::memory_order_relaxed);
    }
    return value;
}

int32_t ReadCpuCount() {
    int32_t count = QueryIntOr("hw.physicalcpu", 0);
    // Without a physical count, the logical count stands in for it.
    return count != 0 ? count : QueryIntOr("hw.ncpu", 0);
}

int32_t ReadLogicalCpuCount() { return QueryIntOr("hw.ncpu", 0); }

int32_t ReadFeatures() {
    const struct {
        const char* name;
        int32_t bit;
    } table[] = {
        {"hw.optional.mmx", kCpuFeatureMMX},   {"hw.optional.sse", kCpuFeatureSSE},
        {"hw.optional.sse2", kCpuFeatureSSE2}, {"hw.optional.altivec", kCpuFeatureAltiVec},
        {"hw.optional.sse3", kCpuFeatureSSE3}, {"hw.optional.sse4", kCpuFeatureSSE4},
    };
    int32_t features = 0;
    // A name the query does not know counts as a missing feature.
    for (const auto& row : table)
        if (QueryIntOr(row.name, 0) != 0) features |= row.bit;
    return features;
}

// size must be at least 1. Clearing the whole target first supplies the terminator: with size 4,
// "abcd" is stored as "abc".
void CopyTruncated(char* target, size_t size, const std::string& text) {
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), text.size() < size ? text.size() : size - 1);
}

}  // namespace

uint64_t GetPhysicalMemory() { return QueryUInt64("hw.memsize"); }
uint64_t GetCpuFrequency() { return QueryUInt64("hw.cpufrequency"); }
int32_t GetCpuCount() { return Cached(g_cpuCount, &ReadCpuCount); }
int32_t GetLogicalCpuCount() { return Cached(g_logicalCpuCount, &ReadLogicalCpuCount); }

int32_t GetCpuFeatures() {
    int32_t features = g_features.load(std::memory_order_relaxed);
    if (features == -1) {
        features = ReadFeatures();
        g_features.store(features, std::memory_order_relaxed);
    }
    return features;
}

// Changes the soft limit and passes the hard limit back as it was read. Returns true also when no
// change was needed.
bool RaiseFileLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // The smaller of the hard limit and the ceiling: a hard limit of 4096 gives 4096, an unlimited
    // one 10240.
    rlim_t target =
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kMaxFileLimit) ? kMaxFileLimit : limit.rlim_max;
    // A soft limit that is already higher stays: raising never lowers it.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target) return true;
    limit.rlim_cur = target;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void GetOSVersion(OSVersion* version) {
    if (!version) return;
    *version = OSVersion();
    int32_t answer = 0;
    // Each part is asked for separately, so one failed query leaves its field at the default and
    // does not affect the others.
    if (Platform::Gestalt(Platform::FourCharCode("sys1"), &answer) == Platform::kGestaltNoError)
        version->major = answer;
    if (Platform::Gestalt(Platform::FourCharCode("sys2"), &answer) == Platform::kGestaltNoError)
        version->minor = answer;
    if (Platform::Gestalt(Platform::FourCharCode("sys3"), &answer) == Platform::kGestaltNoError)
        version->patchLevel = answer;

    Platform::OsRelease release;
    if (Platform::ReadSystemRelease(release)) {
        // Uses the codename when the release has no build id.
        CopyTruncated(version->build, sizeof(version->build),
                      release.buildId.empty() ? release.codename : release.buildId);
        CopyTruncated(version->productName, sizeof(version->productName), release.name);
    }
}

}  // namespace System
}  // namespace Tarnwell
