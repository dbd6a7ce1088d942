// Facts about the machine: memory, processors, features, model texts, the
// system version and the open-file limit. Most are read once and kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace System {

enum CpuFeature {
    kCpuFeatureMMX = 0x2,
    kCpuFeatureSSE = 0x4,
    kCpuFeatureSSE2 = 0x10,
    kCpuFeatureAltiVec = 0x20,
    kCpuFeatureSSE3 = 0x80,
    kCpuFeatureSSE4 = 0x100,
};

struct OSVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patchLevel = 0;
    uint32_t reserved[2] = {0, 0};
    char build[32] = {};
    char productName[160] = {};
};

uint64_t GetPhysicalMemory();  // bytes, 0 when unknown
uint64_t GetCpuFrequency();    // hertz, 0 when unknown
int32_t GetCpuCount();         // physical cores, else logical processors
int32_t GetLogicalCpuCount();
int32_t GetCpuFeatures();  // CpuFeature bits

// Soft open-file limit up to the hard limit, never above 10240.
bool RaiseFileLimit();

void GetOSVersion(OSVersion* version);

}  // namespace System
}  // namespace Tarnwell
