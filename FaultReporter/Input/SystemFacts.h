// Facts about the machine that every report carries: the system's name and
// version, its build, its memory and the memory group.
#pragma once

#include <cstdint>
#include <string>

#include "FaultReporter/Report/Str.h"

namespace FaultReporter {

class CReport;

struct OsVersion {
    std::string productName;  // the distribution's NAME, "Linux" when unknown
    unsigned major = 0, minor = 0, bugfix = 0;
    std::string build;  // the kernel's release, at most 127 characters
};

OsVersion ReadOsVersion(const char* osReleasePath = nullptr);
// "%s %u.%u" without, "%s %u.%u.%u (%s)" with the build.
void OSVersionString(CStr& out, bool withBuild, const OsVersion& version);

std::uint64_t GetPhysicalMemory();
// One bound of a memory group.
void GroupingThresholdStr(CStr& out, std::uint64_t value, bool smallGroup, bool upper);
// The group text of a memory size ("lower - upper", or "lower +").
void MemoryGroupText(CStr& out, std::uint64_t memory);

// The start time of a process in seconds since the epoch; false when unknown.
bool ProcessStartTime(std::uint32_t pid, std::int64_t* seconds);

// The login name of the current user.
std::string GetOsUserName();

// Adds the system-fact pairs (the version of the reporter through Report.UUID).
void AddSystemFacts(CReport& report);

}  // namespace FaultReporter
