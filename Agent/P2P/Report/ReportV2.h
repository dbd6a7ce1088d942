// The process-wide list of statistics report records that the download
// engine sends through its tracker. This build records what it is given and
// keeps every joined report it would send; the download engine completes it
// with the tracker transport.
#pragma once

#include <string>
#include <vector>

namespace ReportV2 {

// Stores the tag and version (at most 1023 characters each) and the locale,
// and switches reporting on.
void Init(const char* productTag, const char* version, const char* locale);
// Replaces the record of that name.
void SetInt(const char* name, long long value);
void Remove(const char* name);
// When reporting is on: joins every record with "," after the fixed prefix.
void Send();

// What this build would have sent, oldest first, and the records in place.
std::vector<std::string> SentReports();
bool HasRecord(const char* name);
bool IsReportingOn();
// Back to the state at process start (tests).
void Reset();

}  // namespace ReportV2
